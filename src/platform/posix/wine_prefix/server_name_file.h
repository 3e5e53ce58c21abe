// The file `wineserver` in a prefix, which names the folder below the
// temporary folder where Wine keeps the prefix's wineserver folder when the
// user has no /run/user/UID.
#pragma once

#include <string>

#include "platform/win32.h"

/// The name of the file in the prefix folder.
extern const char kServerNameFile[];

/// Reads the name from the file `wineserver` in the prefix folder `prefixFd`
/// (at `prefixPath`), byte for byte as Wine reads it. When there is no such
/// file, makes what Wine makes: a new folder `wine-XXXXXX` (six random letters
/// and digits, mode 0700) in the temporary folder `tmpFd` (at `tmpShown`), then
/// the file, mode 0400, holding that bare name. Refuses a file that Wine would
/// throw away and replace (a mode other than 0400, no name in it), since a
/// wineserver may still serve the prefix from the folder it names; a file
/// that names anything but one folder; a link, another kind of file, or
/// another user's file. Returns 0 with `name`; ERROR_ACCESS_DENIED or
/// ERROR_REGISTRY_IO_FAILED with its detail (failure_detail.h).
LONG FindServerName(int prefixFd, const std::string& prefixPath, int tmpFd,
                    const std::string& tmpShown, std::string& name);
