// The wineserver's own lock of a Wine prefix, in five sections: the server
// folder that holds it, who holds it, the servers seen, the wait for them,
// and the lock, taken by vesk while it writes.
//
// A wineserver reads a prefix's registry files once when it starts, and saves
// over them every 30 seconds and when it ends: a change made by another
// program meanwhile is lost, and a read can be stale. For its whole life the
// server holds a write lock (fcntl, byte 0) on the file `lock` in its folder.
// A vesk that writes takes the same lock, in every place where a Wine of its
// own could look, for as long as it works on the files, so that no wineserver
// serves the prefix meanwhile; a Wine started then waits for it (its client
// tries again for about five seconds) and starts normally. A vesk that reads
// makes and takes nothing: it reads once no wineserver serves the prefix.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/posix/trusted_files.h"
#include "platform/win32.h"

// ---- The server folder ----------------------------------------------------------

// Where Debian's build of Wine (8.0, whose server folder depends on the
// run-time folder, TMPDIR and the prefix's file `wineserver`) keeps a
// prefix's wineserver folder, which holds the server's lock and socket:
//   /run/user/UID/wine/server-DEV-INO      when /run/user/UID opens as a folder;
//   TMP/NAME/server-DEV-INO                else, TMP being $TMPDIR (as it is
//                                          set; relative to the prefix, the
//                                          empty one too) or /tmp, and NAME
//                                          read from the prefix's file
//                                          `wineserver`.
// DEV and INO are the prefix folder's device and inode number. Upstream's
// Wine, and Proton's, use /tmp/.wine-UID/server-DEV-INO instead, and never
// look where Debian's does: vesk holds both locks (CServerLock).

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

// ---- Servers seen ---------------------------------------------------------------

/// Looks, making nothing, for a wineserver of this user that serves the
/// prefix folder `prefixFd` (at `prefixPath`, as `prefixInfo` describes it):
/// a process other than a vesk holding the lock in any place where a Wine of
/// this user could keep the server folder (the run-time folder's, the
/// folder named by the prefix's file below TMPDIR and below /tmp, and
/// upstream's /tmp/.wine-UID); or a process of this user working in a folder
/// named as the prefix's server folder, wherever that is (a wineserver of any
/// Wine, or a Wine program waiting there to start one, which must not be kept
/// out), or named as a wineserver and working in the prefix folder (where it
/// loads and saves the files). Where there is no server folder, no server
/// runs. Returns whether one was seen, with its pid in `pid` (-1 when it is
/// out of sight).
bool FindServingWineserver(int prefixFd, const std::string& prefixPath,
                           const struct stat& prefixInfo, const ServerFolderPlaces& places,
                           pid_t& pid);

// ---- The wait -------------------------------------------------------------------

/// Where the lock is looked for, and how long a vesk waits for a
/// wineserver to end or for other vesks to have their turns.
struct ServerLockSettings {
    ServerFolderPlaces places;
    int waitMilliseconds = 10000;   ///< as long as the store waits for another writer
    int noticeMilliseconds = 1000;  ///< when the wait for a wineserver is told on standard error
};

/// The settings of this process: its own places (ServerFolderPlacesOfThisProcess).
ServerLockSettings ServerLockSettingsOfThisProcess();

/// Waits, for as long as `settings` say, until no wineserver holds the lock
/// in any place where a Wine of this user could keep the server folder of
/// the prefix (FindServingWineserver's places; what a read needs, at the
/// cost of a few files), making and taking nothing; once the wait passes the
/// notice, says on standard error that it waits for that wineserver (pid) of
/// that prefix. Returns 0, or ERROR_REGISTRY_IO_FAILED with the detail
/// (failure_detail.h) naming the prefix, the server's pid and what to do
/// (`WINEPREFIX=... wineserver -k`).
LONG AwaitNoWineserver(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo,
                       const ServerLockSettings& settings);

// ---- The lock -------------------------------------------------------------------

/// The wineserver's locks of one prefix, held by a vesk while it writes its
/// files and let go at once after, so that a Wine that starts between two
/// runs of vesk, or during one, is never turned away for long.
class CServerLock {
  public:
    CServerLock() = default;
    ~CServerLock() { Release(); }
    CServerLock(const CServerLock&) = delete;
    CServerLock& operator=(const CServerLock&) = delete;

    /// Takes the locks of the prefix folder `prefixFd`, which the caller
    /// opened and checked, at `prefixPath`, as fstat describes it in
    /// `prefixInfo`: first waits while a wineserver holds a lock of it
    /// (AwaitNoWineserver); then takes upstream's and Proton's lock
    /// (`/tmp/.wine-UID/server-DEV-INO/lock`) and the one where the Wine
    /// installed here looks (OpenServerFolder), each made as its Wine makes
    /// it when missing, so that such a server that starts meanwhile waits.
    /// Vesks take their turns in the order they came, in the kernel's queue
    /// on a byte of upstream's lock file that no Wine uses. Once the locks
    /// are held, a wineserver or Wine program that FindServingWineserver sees
    /// anywhere (its processes too) is let in first and waited for. Every wait ends with the one of
    /// `settings`. Returns 0 with the locks held; ERROR_REGISTRY_IO_FAILED
    /// with the detail (failure_detail.h) naming the prefix, the holder's
    /// pid and what to do; ERROR_ACCESS_DENIED for a folder or file on the
    /// way that may not be trusted, or no permission; ERROR_REGISTRY_IO_FAILED
    /// when a part cannot be read or made; each with its detail. A failure
    /// holds nothing.
    LONG Take(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo,
              const ServerLockSettings& settings);

    /// Whether the locks are held.
    bool Held() const;

    /// Lets go of the locks, if held: a wineserver may start from now on.
    void Release();

  private:
    /// The lock files, upstream's first, open for as long as they are held.
    std::vector<CDescriptor> files_;
};
