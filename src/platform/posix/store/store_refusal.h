// Why the store was refused: the detail that the message of a refusal's code
// carries after the code's own description.
#pragma once

#include <string>

#include "platform/win32.h"

/// Remembers `detail` (one line, no line break) as the reason for the refusal
/// `code` and returns `code`, so that a refusal reads `return RefuseStore(...)`.
LONG RefuseStore(LONG code, std::string detail);

/// The detail of the last refusal when it was answered with `code`, else null.
const char* StoreRefusalDetail(DWORD code);

/// Forgets the last refusal: each registry call starts afresh, so a detail
/// only ever describes the call that returned its code.
void ForgetStoreRefusal();
