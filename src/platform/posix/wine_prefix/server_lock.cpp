#include "platform/posix/wine_prefix/server_lock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/posix/failure_detail.h"
#include "platform/posix/trusted_files.h"
#include "platform/posix/wine_prefix/lock_holder.h"
#include "platform/posix/wine_prefix/lock_refusal.h"

namespace {

/// The lock file's name in the server folder.
constexpr char kLockFile[] = "lock";
/// The first and the longest pause between two tries while another vesk holds it.
constexpr long kFirstPauseNanoseconds = 1000000;
constexpr long kLongestPauseNanoseconds = 20000000;

/// A lock file whose lock this process holds, by its device and inode.
struct HeldLock {
    dev_t device;
    ino_t inode;
};

/// Every lock file this process holds the lock of; their descriptors stay
/// open until it ends.
std::vector<HeldLock>& HeldLocks() {
    static std::vector<HeldLock> held;
    return held;
}

/// Whether this process holds the lock of the file that `info` describes.
bool Holds(const struct stat& info) {
    return std::any_of(HeldLocks().begin(), HeldLocks().end(), [&](const HeldLock& lock) {
        return lock.device == info.st_dev && lock.inode == info.st_ino;
    });
}

/// The write lock on byte 0 that a wineserver holds.
struct flock ServerLockRange() {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return range;
}

/// Opens the lock file at `path` in the server folder `folderFd` for writing,
/// making it as Wine does (mode 0600), and checks it: a file of this user's
/// that nobody else may write. Sets `held` instead when this process already
/// holds its lock, without opening it again.
LONG OpenLockFile(int folderFd, const std::string& path, CDescriptor& file, bool& held) {
    struct stat info;
    held = fstatat(folderFd, kLockFile, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           Holds(info);
    if (held) {
        return ERROR_SUCCESS;
    }
    file.Reset(openat(folderFd, kLockFile,
                      O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!file.IsOpen()) {
        if (errno == ELOOP) {
            return FailWith(ERROR_ACCESS_DENIED,
                            "The wineserver's lock " + path + " is a symbolic link.");
        }
        if (errno == EISDIR || errno == ENXIO) {
            return FailWith(ERROR_ACCESS_DENIED,
                            "The wineserver's lock " + path + " is not a file.");
        }
        return FailWithErrno(errno, "Could not open " + path);
    }
    if (fstat(file.Get(), &info) != 0) {
        return FailWithErrno(errno, "Could not look at " + path);
    }
    if (!S_ISREG(info.st_mode)) {
        return FailWith(ERROR_ACCESS_DENIED, "The wineserver's lock " + path + " is not a file.");
    }
    if (info.st_uid != geteuid()) {
        return FailWith(ERROR_ACCESS_DENIED,
                        "The wineserver's lock " + path + " belongs to another user.");
    }
    if ((info.st_mode & kWritableByOthers) != 0) {
        return FailWith(ERROR_ACCESS_DENIED, "The wineserver's lock " + path +
                                                 " can be written by other users (mode " +
                                                 OctalMode(info.st_mode) + ").");
    }
    return ERROR_SUCCESS;
}

/// The refusal while a wineserver (or anything but a vesk) with `pid` holds
/// the lock of the prefix at `prefixPath`.
LONG RefuseServer(const std::string& prefixPath, pid_t pid) {
    const std::string server = pid > 0 ? "a wineserver (pid " + std::to_string(pid) + ")"
                                       : "a wineserver (its pid cannot be seen from here)";
    return FailWith(kServerLockHeld,
                    "The Wine prefix " + prefixPath + " is in use: " + server +
                        " serves it, and would save over any change. Stop it with "
                        "`wineserver -k`, wait for its end with `wineserver -w`, or run "
                        "vesk.exe through Wine.");
}

/// The refusal when another vesk with `pid` still holds the lock after the wait.
LONG RefuseVesk(const std::string& prefixPath, pid_t pid, int waitMilliseconds) {
    char waited[32];
    std::snprintf(waited, sizeof(waited), "%.1f", waitMilliseconds / 1000.0);
    return FailWith(kServerLockHeld, "The Wine prefix " + prefixPath +
                                         " is in use by another vesk (pid " + std::to_string(pid) +
                                         "), still at work after " + waited + " seconds.");
}

/// Milliseconds on a clock that only goes forward.
long long NowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

/// Takes the lock of the open lock file `fd` at `path`, without waiting for a
/// wineserver, and for another vesk as `settings` says.
LONG LockFile(int fd, const std::string& path, const std::string& prefixPath,
              const ServerLockSettings& settings) {
    const long long deadline = NowMilliseconds() + settings.veskWaitMilliseconds;
    long pause = kFirstPauseNanoseconds;
    for (;;) {
        struct flock range = ServerLockRange();
        if (fcntl(fd, F_SETLK, &range) == 0) {
            return ERROR_SUCCESS;
        }
        if (errno != EAGAIN && errno != EACCES) {
            return FailWithErrno(errno, "Could not lock " + path);
        }
        struct flock holder = ServerLockRange();
        if (fcntl(fd, F_GETLK, &holder) != 0) {
            return FailWithErrno(errno, "Could not ask who locks " + path);
        }
        if (holder.l_type == F_UNLCK) {
            continue;  // let go in between
        }
        if (IdentifyLockHolder(holder.l_pid) == LockHolder::kServer) {
            return RefuseServer(prefixPath, holder.l_pid);
        }
        if (NowMilliseconds() >= deadline) {
            return RefuseVesk(prefixPath, holder.l_pid, settings.veskWaitMilliseconds);
        }
        const timespec wait{0, pause};
        nanosleep(&wait, nullptr);
        pause = std::min(pause * 2, kLongestPauseNanoseconds);
    }
}

/// Looks, without making or taking anything, for a wineserver of another
/// build of Wine (upstream's, Proton's) serving the prefix: those keep their
/// folder in `tmp`/.wine-UID/server-DEV-INO. A file there that may not be
/// trusted, or is gone, says nothing. Returns 0, or the refusal when
/// another process holds that lock.
LONG ProbeUpstreamServer(const std::string& prefixPath, const struct stat& prefixInfo,
                         const ServerLockSettings& settings) {
    const std::string path = settings.places.defaultTmp + "/.wine-" +
                             std::to_string(settings.places.uid) + "/" +
                             ServerFolderName(prefixInfo) + "/" + kLockFile;
    CDescriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (!file.IsOpen() || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != geteuid()) {
        return ERROR_SUCCESS;
    }
    struct flock holder = ServerLockRange();
    if (fcntl(file.Get(), F_GETLK, &holder) != 0 || holder.l_type == F_UNLCK) {
        return ERROR_SUCCESS;
    }
    return RefuseServer(prefixPath, holder.l_pid);
}

}  // namespace

ServerLockSettings ServerLockSettingsOfThisProcess() {
    ServerLockSettings settings;
    settings.places = ServerFolderPlacesOfThisProcess();
    return settings;
}

LONG TakeServerLock(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo,
                    const ServerLockSettings& settings) {
    ServerFolder folder;
    LONG result = OpenServerFolder(prefixFd, prefixPath, prefixInfo, settings.places, folder);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const std::string path = folder.path + "/" + kLockFile;
    CDescriptor file;
    bool held = false;
    result = OpenLockFile(folder.fd.Get(), path, file, held);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (held) {
        return ProbeUpstreamServer(prefixPath, prefixInfo, settings);
    }
    result = LockFile(file.Get(), path, prefixPath, settings);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    struct stat info;
    if (fstat(file.Get(), &info) != 0) {
        return FailWithErrno(errno, "Could not look at " + path);
    }
    HeldLocks().push_back({info.st_dev, info.st_ino});
    file.Release();  // open until the process ends, and with it the lock
    // A wineserver of another Wine (Proton's) keeps its lock elsewhere: that
    // one cannot be held, but it is seen.
    return ProbeUpstreamServer(prefixPath, prefixInfo, settings);
}

LONG TakeServerLock(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo) {
    return TakeServerLock(prefixFd, prefixPath, prefixInfo, ServerLockSettingsOfThisProcess());
}
