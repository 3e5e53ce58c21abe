// Whom the folders on the way to a wineserver's lock may be trusted from.
//
// They live in /tmp or /run/user, where another local user may have put
// something first. Wine's own folders there (the one named in the prefix's
// file `wineserver`, or `wine` in /run/user/UID, and the server's folder in it)
// must be folders of this user that nobody else can enter, as Wine requires;
// the folder they are made in must not let others rename what lies in it.
// Every part is opened below the descriptor of the part above, never through
// a symbolic link, and checked through its own descriptor.
#pragma once

#include <string>

#include "platform/posix/trusted_files.h"
#include "platform/win32.h"

/// Checks the open folder `fd` (at `shown`, for messages) in which Wine's
/// folders are made, /run/user/UID or the temporary folder, by the trust rule
/// for folders above a file of this user's (trusted_files.h): it must belong
/// to root or this user, and nobody else may write it unless it is sticky, as
/// /tmp is. Returns 0, or ERROR_ACCESS_DENIED or ERROR_REGISTRY_IO_FAILED
/// with its detail (failure_detail.h).
LONG CheckBaseFolder(int fd, const std::string& shown);

/// Opens Wine's folder `name` below `parentFd` (at `shown`, for messages),
/// making it with mode 0700 when it is missing, as Wine makes it. Refuses, as
/// Wine does, anything but a folder of this user without any permission for
/// its group or others: a symbolic link, a file, another user's folder.
/// Returns 0 with `folder`; ERROR_ACCESS_DENIED or ERROR_REGISTRY_IO_FAILED
/// with its detail (failure_detail.h).
LONG OpenPrivateFolder(int parentFd, const std::string& name, const std::string& shown,
                       CDescriptor& folder);
