// What the engines over registry files make of UTF-8 and UTF-16 on their
// way in and out: a write's name and data in the files' UTF-16, a link's
// target as names, and the failure (1113) of what one of the two cannot hold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"

/// Says that `what` (a name or text) cannot pass between UTF-8 and UTF-16:
/// ERROR_NO_UNICODE_TRANSLATION, with its detail.
LONG Untranslatable(const std::string& what);

/// The value name `name` and the `size` bytes of `data` (null for none) of a
/// write of type `type` as the files hold them, into `wideName` and `bytes`:
/// text types' data as UTF-16 too. Returns ERROR_SUCCESS, or 1113 (with its
/// detail) for a name or text that is not valid UTF-8.
LONG WideWriteArguments(const std::string& name, DWORD type, const BYTE* data, DWORD size,
                        std::u16string& wideName, std::string& bytes);

/// The names of the path that a link's SymbolicLinkValue holds, as
/// little-endian UTF-16 data ("\Registry\Machine\..."), its empty parts left
/// out.
std::vector<std::u16string> LinkTargetNames(std::string_view data);
