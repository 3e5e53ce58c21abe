// The wineserver's own lock of a Wine prefix, taken by vesk for its whole run.
//
// A wineserver reads a prefix's registry files once when it starts, and saves
// over them every 30 seconds and when it ends: a change made by another
// program meanwhile is lost, and a read can be stale. For its whole life the
// server holds a write lock (fcntl, byte 0) on the file `lock` in its folder
// (server_folder.h says where). vesk takes the same lock before it touches
// the files, so that no wineserver serves the prefix while it works, and a
// Wine started meanwhile waits for it: the Wine client retries for about five
// seconds, and then starts normally.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/posix/wine_prefix/server_folder.h"
#include "platform/win32.h"

/// The code of a refusal because a wineserver, or another vesk for too long,
/// holds the lock.
constexpr LONG kServerLockHeld = ERROR_REGISTRY_IO_FAILED;

/// Where the lock is looked for, and how long another vesk may hold it.
struct ServerLockSettings {
    ServerFolderPlaces places;
    int veskWaitMilliseconds = 3000;  ///< a vesk's run takes milliseconds
};

/// The settings of this process: its own places (ServerFolderPlacesOfThisProcess).
ServerLockSettings ServerLockSettingsOfThisProcess();

/// Takes the lock of the prefix folder `prefixFd`, which the caller opened
/// and checked, at `prefixPath`, as fstat describes it in `prefixInfo`:
/// finds the server folder where Wine looks for it and makes whatever is
/// missing as Wine would, so that Wine starts normally afterwards. The lock
/// is then held until this process ends: its descriptor stays open, and the
/// file is never opened again by this process (closing any descriptor of it
/// would let go of the lock), so taking it again answers 0 at once. When
/// another vesk holds it, waits for it for up to `veskWaitMilliseconds`.
/// Then looks for a wineserver of another build of Wine (upstream's,
/// Proton's), whose lock is in /tmp/.wine-UID and cannot be held, and
/// refuses while one holds it. Returns 0; kServerLockHeld with the detail
/// (failure_detail.h) naming the prefix, the holder's pid and what to do;
/// ERROR_ACCESS_DENIED for a folder or file on the way that may not be
/// trusted, or no permission; ERROR_REGISTRY_IO_FAILED when a part cannot be
/// read or made; each with its detail.
LONG TakeServerLock(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo,
                    const ServerLockSettings& settings);

/// TakeServerLock with this process's settings.
LONG TakeServerLock(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo);
