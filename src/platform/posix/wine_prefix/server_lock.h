// The wineserver's own lock of a Wine prefix, in two sections: the wait for
// the wineserver that serves it (serving_wineserver.h), and the lock, taken
// by vesk while it writes, in the server folder (server_folder.h).
//
// A wineserver reads a prefix's registry files once when it starts, and saves
// over them every 30 seconds and when it ends: a change made by another
// program meanwhile is lost, and a read can be stale. For its whole life the
// server holds a write lock (fcntl, byte 0) on the file `lock` in its folder.
// A vesk that writes takes the same lock, in every place where a Wine of this
// user could look (in a Flatpak sandbox too), for as long as it works on the
// files, so that no wineserver serves the prefix meanwhile; a Wine started
// then waits for it (its client tries again for about five seconds) and
// starts normally. A vesk that reads makes and takes nothing: it reads once no
// wineserver serves the prefix.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/posix/trusted_files.h"
#include "platform/posix/wine_prefix/server_folder.h"
#include "platform/win32.h"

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
/// (`WINEPREFIX=... wineserver -k`; for a server in a Flatpak sandbox,
/// which the host's Wine cannot reach, closing what runs in that Flatpak).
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
    /// (`/tmp/.wine-UID/server-DEV-INO/lock`), the one where the Wine
    /// installed here looks (OpenServerFolder), and upstream's in the /tmp
    /// of each Flatpak app's sandboxes that has one, in the order of their
    /// names (OpenFlatpakServerFolders), each made as its Wine makes it when
    /// missing, so that such a server that starts meanwhile waits.
    /// Vesks take their turns in the order they came, in the kernel's queue
    /// on a byte of upstream's lock file that no Wine uses. Once the locks
    /// are held, a wineserver or Wine program that FindServingWineserver sees
    /// anywhere (its processes too) is let in first and waited for. Every
    /// wait ends with the one of `settings`. Returns 0 with the locks held;
    /// ERROR_REGISTRY_IO_FAILED with the detail (failure_detail.h) naming the prefix, the holder's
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
    /// The lock files, upstream's first, then the installed Wine's and the
    /// Flatpak apps', open for as long as they are held.
    std::vector<CDescriptor> files_;
};
