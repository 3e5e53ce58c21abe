// The wineserver's own lock of a Wine prefix, taken by vesk for its whole run,
// in three sections: the server folder that holds it, who holds it, and
// taking it.
//
// A wineserver reads a prefix's registry files once when it starts, and saves
// over them every 30 seconds and when it ends: a change made by another
// program meanwhile is lost, and a read can be stale. For its whole life the
// server holds a write lock (fcntl, byte 0) on the file `lock` in its folder.
// vesk takes the same lock before it touches the files, so that no wineserver
// serves the prefix while it works, and a Wine started meanwhile waits for it:
// the Wine client retries for about five seconds, and then starts normally.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/posix/trusted_files.h"
#include "platform/win32.h"

// ---- The server folder ----------------------------------------------------------

// Where the Wine installed here (Debian's Wine 8) keeps a prefix's wineserver
// folder, which holds the server's lock and socket:
//   /run/user/UID/wine/server-DEV-INO      when /run/user/UID opens as a folder;
//   TMP/NAME/server-DEV-INO                else, TMP being $TMPDIR (as it is
//                                          set; relative to the prefix, the
//                                          empty one too) or /tmp, and NAME
//                                          read from the prefix's file
//                                          `wineserver`.
// DEV and INO are the prefix folder's device and inode number. (Upstream's
// Wine, and Proton's, use /tmp/.wine-UID/server-DEV-INO instead; this one never
// looks there, and vesk only looks for a server there, TakeServerLock.)

/// Where Wine looks for the folder: from the process's environment, or a
/// private folder of a test's.
struct ServerFolderPlaces {
    std::string runUser = "/run/user";  ///< holds a run-time folder for each user
    uid_t uid = 0;                      ///< whose run-time folder: the real user's, as Wine's
    bool tmpdirSet = false;             ///< whether TMPDIR is set, even to nothing
    std::string tmpdir;                 ///< TMPDIR, when set
    std::string defaultTmp = "/tmp";    ///< the temporary folder when TMPDIR is not set
};

/// The places of this process: /run/user, its real user, its TMPDIR.
ServerFolderPlaces ServerFolderPlacesOfThisProcess();

/// The server folder's name for the prefix folder that `prefixInfo` describes:
/// `server-DEV-INO`, both in lower-case hex without leading zeros.
std::string ServerFolderName(const struct stat& prefixInfo);

/// An open server folder.
struct ServerFolder {
    CDescriptor fd;
    std::string path;  ///< for messages
};

/// Opens the server folder of the prefix folder `prefixFd` (at `prefixPath`,
/// as `prefixInfo` describes it) where Wine looks for it from `places`,
/// making whatever is missing on the way as Wine makes it (each folder 0700;
/// the file `wineserver` and its folder as FindServerName makes them), each
/// part checked as the section Wine's folders of server_lock.cpp says.
/// Returns 0 with `folder`; ERROR_ACCESS_DENIED or ERROR_REGISTRY_IO_FAILED
/// with its detail (failure_detail.h).
LONG OpenServerFolder(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo,
                      const ServerFolderPlaces& places, ServerFolder& folder);

// ---- The lock's holder ----------------------------------------------------------

// Who holds a wineserver's lock: a wineserver, or another vesk that will be
// done in a moment.

/// What the holder of the lock is taken for.
enum class LockHolder {
    kServer,  ///< a wineserver, or anything that is not a vesk
    kVesk,    ///< another run of this program
};

/// Tells, as far as /proc shows it, what the process `pid` is: a command
/// name that begins with "wineserver" is a server; the same executable or
/// command name as this process's is another vesk; anything else, and a
/// process out of sight (pid 0: the holder is in another pid namespace),
/// counts as a server, since only a vesk is sure to let go soon.
LockHolder IdentifyLockHolder(pid_t pid);

// ---- The lock -------------------------------------------------------------------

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
