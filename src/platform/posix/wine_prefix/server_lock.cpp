// The wineserver's lock in two sections:
//   The wait           until no wineserver serves the prefix
//   The lock           taken in turn while a vesk writes, in every Wine's place
#include "platform/posix/wine_prefix/server_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/posix/failure_detail.h"
#include "platform/posix/files/file_checks.h"
#include "platform/posix/files/process_name.h"
#include "platform/posix/trusted_files.h"
#include "platform/posix/wine_prefix/flatpak_folders.h"
#include "platform/posix/wine_prefix/lock_file.h"
#include "platform/posix/wine_prefix/server_folder.h"
#include "platform/posix/wine_prefix/serving_wineserver.h"

// ---- The wait -------------------------------------------------------------------

namespace {

/// How often a wait looks again whether a wineserver is gone.
constexpr long kServerPollNanoseconds = 20000000;

/// Milliseconds on a clock that only goes forward.
long long NowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

/// `text` as one word of a shell's command line: in single quotes unless
/// it needs none.
std::string ShellWord(const std::string& text) {
    if (!text.empty() &&
        text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789/._-+,:@%=") == std::string::npos) {
        return text;
    }
    std::string word = "'";
    for (const char c : text) {
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

/// The server that `pid` names, for messages: a wineserver, or the Wine
/// program that waits to start one.
std::string ServerShown(pid_t pid) {
    if (pid <= 0) {
        return "a wineserver (its pid cannot be seen from here)";
    }
    const std::string shown = " (pid " + std::to_string(pid) + ")";
    return NamedAsWineserver("/proc/" + std::to_string(pid)) ||
                   CommandNameAt("/proc/" + std::to_string(pid)).empty()
               ? "the wineserver" + shown
               : "the Wine program" + shown + " that starts the wineserver";
}

/// Where the server that `server` names runs, for messages: ", in the
/// Flatpak APP," for one in a Flatpak sandbox, else "".
std::string SandboxShown(const SeenServer& server) {
    return server.flatpakApp.empty() ? "" : ", in the Flatpak " + server.flatpakApp + ",";
}

/// The refusal while a wineserver (or anything but a vesk) `server` still
/// serves the prefix at `prefixPath` after the wait, with what ends it: the
/// host's wineserver -k for a server of the host's Wine; for one in a
/// Flatpak sandbox, which the host's Wine cannot reach, closing the program.
LONG RefuseServer(const std::string& prefixPath, const SeenServer& server, int waitMilliseconds) {
    const std::string wine = "`WINEPREFIX=" + ShellWord(prefixPath) + " wineserver";
    const std::string advice = server.flatpakApp.empty()
                                   ? "Stop it with " + wine + " -k`, wait for its end with " +
                                         wine + " -w`, or run vesk.exe through Wine."
                                   : "Close the program that runs in the Flatpak " +
                                         server.flatpakApp +
                                         " (the game, or the app itself), then run vesk again.";
    return FailWith(ERROR_REGISTRY_IO_FAILED,
                    "The Wine prefix " + prefixPath + " is in use: " + ServerShown(server.pid) +
                        SandboxShown(server) + " serves it, still after " +
                        std::to_string(waitMilliseconds / 1000) +
                        " seconds, and would save over any change. " + advice);
}

/// The refusal when another vesk with `pid` still has its turn after the wait.
LONG RefuseVesk(const std::string& prefixPath, pid_t pid, int waitMilliseconds) {
    char waited[32];
    std::snprintf(waited, sizeof(waited), "%.1f", waitMilliseconds / 1000.0);
    return FailWith(ERROR_REGISTRY_IO_FAILED,
                    "The Wine prefix " + prefixPath + " is in use by another vesk (pid " +
                        std::to_string(pid) + "), still at work after " + waited + " seconds.");
}

/// A wait of `settings` that began at `start`, for messages and its end.
struct Wait {
    const ServerLockSettings& settings;
    long long start;
    bool told = false;  ///< whether the notice went out

    long long Deadline() const { return start + settings.waitMilliseconds; }
};

/// Waits while a wineserver serves the prefix, until `wait` ends; says so
/// once on standard error when the wait passes its notice. Without
/// `everywhere`, looks in the lock places alone (LockPlaceServed).
LONG WaitWhileServed(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo,
                     Wait& wait, bool everywhere) {
    SeenServer server;
    while (
        everywhere
            ? FindServingWineserver(prefixFd, prefixPath, prefixInfo, wait.settings.places, server)
            : LockPlaceServed(prefixFd, prefixPath, prefixInfo, wait.settings.places, server)) {
        const long long now = NowMilliseconds();
        if (now >= wait.Deadline()) {
            return RefuseServer(prefixPath, server, wait.settings.waitMilliseconds);
        }
        if (!wait.told && now - wait.start >= wait.settings.noticeMilliseconds) {
            wait.told = true;
            std::cerr << "Waiting for " << ServerShown(server.pid) << " of the Wine prefix "
                      << prefixPath << SandboxShown(server) << " to end..." << std::endl;
        }
        const timespec pause{0, kServerPollNanoseconds};
        nanosleep(&pause, nullptr);
    }
    return ERROR_SUCCESS;
}

}  // namespace

ServerLockSettings ServerLockSettingsOfThisProcess() {
    ServerLockSettings settings;
    settings.places = ServerFolderPlacesOfThisProcess();
    return settings;
}

LONG AwaitNoWineserver(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo,
                       const ServerLockSettings& settings) {
    Wait wait{settings, NowMilliseconds()};
    return WaitWhileServed(prefixFd, prefixPath, prefixInfo, wait, false);
}

// ---- The lock -------------------------------------------------------------------

namespace {

/// Opens the lock file at `path` in the server folder `folderFd` for writing,
/// making it as Wine does (mode 0600), and checks it: a file of this user's
/// that nobody else may write, whose lock this process does not hold yet.
LONG OpenLockFile(int folderFd, const std::string& path, CDescriptor& file) {
    struct stat info;
    if (fstatat(folderFd, kLockFile, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        HeldDescriptor(info) >= 0) {
        return FailWith(ERROR_REGISTRY_IO_FAILED,
                        "The wineserver's lock " + path + " is held by this process already.");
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
    switch (FaultOfFile(info, OwnFileRule())) {
        case FileFault::kNone:
        case FileFault::kSecondName:
            return ERROR_SUCCESS;
        case FileFault::kNotAFile:
            return FailWith(ERROR_ACCESS_DENIED,
                            "The wineserver's lock " + path + " is not a file.");
        case FileFault::kOtherOwner:
            return FailWith(ERROR_ACCESS_DENIED,
                            "The wineserver's lock " + path + " belongs to another user.");
        case FileFault::kWritableByOthers:
            break;
    }
    return FailWith(ERROR_ACCESS_DENIED, "The wineserver's lock " + path +
                                             " can be written by other users (mode " +
                                             OctalMode(info.st_mode) + ").");
}

/// How often the signal that ends a wait for the turn comes again once its
/// deadline has passed, in case the first came before fcntl blocked.
constexpr suseconds_t kWaitEndAgainMicroseconds = 10000;

/// The signal that ends a wait for the turn; it does nothing else.
void OnWaitEnd(int) {}

/// Waits for the lock `range` of `fd` until `deadline` (NowMilliseconds), in
/// the kernel's queue of waiters, so that vesks take their turns in the order
/// they came; a signal ends the wait at the deadline, or one period
/// (kWaitEndAgainMicroseconds) later when the first came before fcntl
/// blocked. Returns 0, or errno (EINTR when the wait ended).
int LockInTurn(int fd, struct flock range, long long deadline) {
    if (fcntl(fd, F_SETLK, &range) == 0) {
        return 0;
    }
    if (errno != EAGAIN && errno != EACCES) {
        return errno;
    }
    const long long left = deadline - NowMilliseconds();
    if (left <= 0) {
        return EINTR;
    }
    struct sigaction action {};
    action.sa_handler = OnWaitEnd;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(SIGALRM, &action, &previous);
    // The timer fires at the deadline and again and again after it, so that
    // one that fires before fcntl blocks is followed by one that ends it.
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(left / 1000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(left % 1000 * 1000);
    timer.it_interval.tv_usec = kWaitEndAgainMicroseconds;
    setitimer(ITIMER_REAL, &timer, nullptr);
    int error = 0;
    do {
        error = fcntl(fd, F_SETLKW, &range) == 0 ? 0 : errno;
        // A signal before the deadline, this one or another, ends nothing.
    } while (error == EINTR && NowMilliseconds() < deadline);
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    return error;
}

/// The pid that holds the lock `range` of `fd` against this process, or 0.
pid_t HolderOf(int fd, off_t byte) {
    struct flock holder = LockRange(F_WRLCK, byte);
    return fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK ? holder.l_pid : 0;
}

}  // namespace

LONG CServerLock::Take(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo,
                       const ServerLockSettings& settings) {
    Release();
    Wait wait{settings, NowMilliseconds()};
    // The processes are looked at once the locks are held.
    LONG result = WaitWhileServed(prefixFd, prefixPath, prefixInfo, wait, false);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // Upstream's lock first: it is where every vesk of this user queues,
    // whatever its TMPDIR. Then the lock of the Wine installed here, and
    // upstream's in each Flatpak app's sandbox /tmp, in the order of their
    // names: every vesk takes them in one order.
    std::vector<ServerFolder> folders(2);
    result = OpenUpstreamServerFolder(prefixInfo, settings.places, folders[0]);
    if (result == ERROR_SUCCESS) {
        result = OpenServerFolder(prefixFd, prefixPath, prefixInfo, settings.places, folders[1]);
    }
    if (result == ERROR_SUCCESS) {
        result = OpenFlatpakServerFolders(prefixInfo, settings.places, folders);
    }
    for (size_t i = 0; i < folders.size() && result == ERROR_SUCCESS; ++i) {
        struct stat info;
        if (i > 0 && fstatat(folders[i].fd.Get(), kLockFile, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            HeldDescriptor(info) >= 0) {
            continue;  // the same file as one before, held already
        }
        files_.emplace_back();
        result =
            OpenLockFile(folders[i].fd.Get(), folders[i].path + "/" + kLockFile, files_.back());
        if (result == ERROR_SUCCESS) {
            fstat(files_.back().Get(), &info);
            HeldLocks().push_back({info.st_dev, info.st_ino, files_.back().Get()});
        }
        if (i == 0 && result == ERROR_SUCCESS) {
            const int error = LockInTurn(files_[0].Get(), LockRange(F_WRLCK, 1), wait.Deadline());
            if (error == EINTR) {
                const pid_t holder = HolderOf(files_[0].Get(), 1);
                result = RefuseVesk(prefixPath, holder, settings.waitMilliseconds);
            } else if (error != 0) {
                result =
                    FailWithErrno(error, "Could not lock " + folders[0].path + "/" + kLockFile);
            }
        }
    }
    // Then byte 0 of each, the wineserver's own, while no wineserver serves
    // the prefix anywhere else; one that starts meanwhile is waited for.
    // Byte 0 is only tried, never waited for: no vesk waits for one of them
    // while it holds another.
    while (result == ERROR_SUCCESS) {
        size_t taken = 0;
        for (; taken < files_.size(); ++taken) {
            struct flock range = LockRange(F_WRLCK, 0);
            if (fcntl(files_[taken].Get(), F_SETLK, &range) != 0) {
                if (errno != EAGAIN && errno != EACCES) {
                    result = FailWithErrno(errno,
                                           "Could not lock the wineserver's lock of " + prefixPath);
                }
                break;
            }
        }
        SeenServer server;
        if (taken == files_.size() &&
            !FindServingWineserver(prefixFd, prefixPath, prefixInfo, settings.places, server)) {
            return ERROR_SUCCESS;
        }
        for (const CDescriptor& file : files_) {
            struct flock range = LockRange(F_UNLCK, 0);
            fcntl(file.Get(), F_SETLK, &range);
        }
        if (result == ERROR_SUCCESS) {
            result = WaitWhileServed(prefixFd, prefixPath, prefixInfo, wait, true);
        }
        if (result == ERROR_SUCCESS) {
            // Byte 0 held by another vesk that takes no turn: a moment.
            if (NowMilliseconds() >= wait.Deadline()) {
                const CDescriptor& held = files_[taken < files_.size() ? taken : 0];
                result = RefuseVesk(prefixPath, HolderOf(held.Get(), 0), settings.waitMilliseconds);
            }
            const timespec pause{0, 2000000};
            nanosleep(&pause, nullptr);
        }
    }
    Release();
    return result;
}

bool CServerLock::Held() const {
    return !files_.empty();
}

void CServerLock::Release() {
    // Byte 0 first, so that a wineserver may start from now on; the turn
    // goes with the descriptors.
    for (CDescriptor& file : files_) {
        struct flock range = LockRange(F_UNLCK, 0);
        fcntl(file.Get(), F_SETLK, &range);
    }
    for (CDescriptor& file : files_) {
        const int fd = file.Get();
        HeldLocks().erase(std::remove_if(HeldLocks().begin(), HeldLocks().end(),
                                         [&](const HeldLock& lock) { return lock.fd == fd; }),
                          HeldLocks().end());
        file.Reset();
    }
    files_.clear();
}
