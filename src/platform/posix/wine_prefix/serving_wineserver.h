// Finding the wineserver that serves a Wine prefix, making nothing: who
// holds a wineserver's lock (a wineserver, or another vesk that will be done
// in a moment), the lock files in every place where a Wine of this user could
// keep the server folder, and the processes that work in such a folder.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/posix/wine_prefix/server_folder.h"

// ---- The lock's holder ----------------------------------------------------------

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

/// Whether the process at `proc` ("/proc/PID") is named as a wineserver.
bool NamedAsWineserver(const std::string& proc);

// ---- Servers seen ---------------------------------------------------------------

/// A wineserver seen serving a prefix.
struct SeenServer {
    pid_t pid = 0;           ///< its pid, or -1 when it is out of sight
    std::string flatpakApp;  ///< the Flatpak app in whose sandbox's /tmp its lock lies, or ""
};

/// Looks, making nothing, for a wineserver of this user that serves the
/// prefix folder `prefixFd` (at `prefixPath`, as `prefixInfo` describes it):
/// a process other than a vesk holding the lock in any place where a Wine of
/// this user could keep the server folder (the run-time folder's, the
/// folder named by the prefix's file below TMPDIR and below /tmp,
/// upstream's /tmp/.wine-UID, and that of a Wine in a Flatpak sandbox in the
/// sandbox's /tmp, flatpak_folders.h); or a process of this user working in
/// a folder named as the prefix's server folder, wherever that is (a
/// wineserver of any Wine, or a Wine program waiting there to start one,
/// which must not be kept out), or named as a wineserver and working in the
/// prefix folder (where it loads and saves the files). Where there is no
/// server folder, no server runs. Returns whether one was seen, with it in
/// `server`.
bool FindServingWineserver(int prefixFd, const std::string& prefixPath,
                           const struct stat& prefixInfo, const ServerFolderPlaces& places,
                           SeenServer& server);

/// FindServingWineserver by the lock places alone, without a look at the
/// processes: what a vesk that is about to take the locks asks first.
bool LockPlaceServed(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo,
                     const ServerFolderPlaces& places, SeenServer& server);
