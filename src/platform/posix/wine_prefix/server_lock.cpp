// The wineserver's lock in five sections:
//   Wine's folders     whom the folders on the way may be trusted from
//   The name file      the prefix's file `wineserver`, read or made
//   The server folder  where Wine keeps it, found and made as Wine makes it
//   The lock's holder  a wineserver, or another vesk
//   The lock           taken and held, and looked for where other Wines keep it
#include "platform/posix/wine_prefix/server_lock.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/failure_detail.h"
#include "platform/posix/trusted_files.h"

// ---- Wine's folders -------------------------------------------------------------

// Whom the folders on the way to a wineserver's lock may be trusted from.
//
// They live in /tmp or /run/user, where another local user may have put
// something first. Wine's own folders there (the one named in the prefix's
// file `wineserver`, or `wine` in /run/user/UID, and the server's folder in it)
// must be folders of this user that nobody else can enter, as Wine requires;
// the folder they are made in must not let others rename what lies in it.
// Every part is opened below the descriptor of the part above, never through
// a symbolic link, and checked through its own descriptor.

namespace {

/// The permission bits of `mode` as four octal digits, such as "0755".
std::string OctalMode(unsigned mode) {
    char digits[8];
    std::snprintf(digits, sizeof(digits), "%04o", mode & 07777u);
    return digits;
}

/// Permission bits for anyone but a file's owner.
constexpr mode_t kGroupAndOthers = S_IRWXG | S_IRWXO;

/// How a folder of Wine's is opened: itself, never a link in its place.
constexpr int kPrivateFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// Refuses what stands at `name` below `parentFd` in place of a folder, after
/// opening it failed with `error`: a link, another kind of file, or a failure.
LONG RefuseNotAFolder(int parentFd, const std::string& name, const std::string& shown, int error) {
    if (error != ELOOP && error != ENOTDIR) {
        return FailWithErrno(error, "Could not open the folder " + shown);
    }
    struct stat info;
    const bool link =
        fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    return FailWith(ERROR_ACCESS_DENIED, "The wineserver's folder " + shown +
                                             (link ? " is a symbolic link." : " is not a folder."));
}

/// Checks the open folder `fd` (at `shown`, for messages) in which Wine's
/// folders are made, /run/user/UID or the temporary folder, by the trust rule
/// for folders above a file of this user's (trusted_files.h): it must belong
/// to root or this user, and nobody else may write it unless it is sticky, as
/// /tmp is. Returns 0, or ERROR_ACCESS_DENIED or ERROR_REGISTRY_IO_FAILED
/// with its detail (failure_detail.h).
LONG CheckBaseFolder(int fd, const std::string& shown) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return FailWithErrno(errno, "Could not look at the folder " + shown);
    }
    // The trust rule for the folders above a file of this user's.
    switch (FaultOfFolderAbove(info, geteuid())) {
        case FolderAboveFault::kNone:
            break;
        case FolderAboveFault::kOwner:
            return FailWith(ERROR_ACCESS_DENIED,
                            "The folder " + shown +
                                ", which holds the wineserver's folder, belongs to another user.");
        case FolderAboveFault::kWritable:
            return FailWith(ERROR_ACCESS_DENIED,
                            "The folder " + shown +
                                ", which holds the wineserver's folder, can be written by other "
                                "users (mode " +
                                OctalMode(info.st_mode) + ").");
    }
    return ERROR_SUCCESS;
}

/// Opens Wine's folder `name` below `parentFd` (at `shown`, for messages),
/// making it with mode 0700 when it is missing, as Wine makes it. Refuses, as
/// Wine does, anything but a folder of this user without any permission for
/// its group or others: a symbolic link, a file, another user's folder.
/// Returns 0 with `folder`; ERROR_ACCESS_DENIED or ERROR_REGISTRY_IO_FAILED
/// with its detail (failure_detail.h).
LONG OpenPrivateFolder(int parentFd, const std::string& name, const std::string& shown,
                       CDescriptor& folder) {
    folder.Reset(openat(parentFd, name.c_str(), kPrivateFolderFlags));
    if (!folder.IsOpen() && errno == ENOENT) {
        // Made as Wine makes it; one that another process made meanwhile is
        // checked as any other.
        if (mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST) {
            return FailWithErrno(errno, "Could not make the folder " + shown);
        }
        folder.Reset(openat(parentFd, name.c_str(), kPrivateFolderFlags));
    }
    if (!folder.IsOpen()) {
        return RefuseNotAFolder(parentFd, name, shown, errno);
    }
    struct stat info;
    if (fstat(folder.Get(), &info) != 0) {
        return FailWithErrno(errno, "Could not look at the folder " + shown);
    }
    if (info.st_uid != geteuid()) {
        return FailWith(ERROR_ACCESS_DENIED,
                        "The wineserver's folder " + shown + " belongs to another user.");
    }
    if ((info.st_mode & kGroupAndOthers) != 0) {
        return FailWith(ERROR_ACCESS_DENIED,
                        "The wineserver's folder " + shown + " is open to other users (mode " +
                            OctalMode(info.st_mode) + "), which Wine refuses too.");
    }
    return ERROR_SUCCESS;
}

}  // namespace

// ---- The name file --------------------------------------------------------------

// The file `wineserver` in a prefix, which names the folder below the
// temporary folder where Wine keeps the prefix's wineserver folder when the
// user has no /run/user/UID.

namespace {

/// The name of the file in the prefix folder.
constexpr char kServerNameFile[] = "wineserver";

/// The mode Wine gives the file, and the only one it keeps.
constexpr mode_t kNameFileMode = 0400;
/// As much of the file as Wine reads.
constexpr size_t kMostRead = 4096;
/// The longest name of one folder.
constexpr size_t kLongestName = 255;
/// The characters of the random part of a new folder's name, as mkdtemp has them.
constexpr char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
/// How many random names are tried before giving up.
constexpr int kNameTries = 100;

/// A new random folder name, `wine-` and six letters and digits.
std::string RandomFolderName() {
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof(bytes), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(bytes))) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                                 (static_cast<unsigned long long>(getpid()) << 20);
        for (unsigned char& byte : bytes) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            byte = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string name = "wine-";
    for (const unsigned char byte : bytes) {
        name += kNameCharacters[byte % (sizeof(kNameCharacters) - 1)];
    }
    return name;
}

/// Whether `name` names one folder: not empty, no slash or zero byte, not
/// "." or "..". (Wine takes any bytes, a line end too, as part of a path.)
bool IsOneFolderName(const std::string& name) {
    return !name.empty() && name.size() <= kLongestName &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos && name != "." &&
           name != "..";
}

/// Reads the name from the open file `fd` at `path`, as `info` describes it.
LONG ReadServerName(int fd, const struct stat& info, const std::string& path, std::string& name) {
    if (!S_ISREG(info.st_mode)) {
        return FailWith(ERROR_ACCESS_DENIED, "The file " + path + " is not a file.");
    }
    if (info.st_uid != geteuid()) {
        return FailWith(ERROR_ACCESS_DENIED, "The file " + path + " belongs to another user.");
    }
    if ((info.st_mode & 0777) != kNameFileMode) {
        return FailWith(ERROR_ACCESS_DENIED,
                        "The file " + path + " has mode " + OctalMode(info.st_mode) +
                            ", not 0400: Wine would replace it, and a wineserver may serve the "
                            "prefix from the folder it names. Run Wine once in this prefix.");
    }
    char bytes[kMostRead];
    ssize_t got;
    do {
        got = pread(fd, bytes, sizeof(bytes), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return FailWithErrno(errno, "Could not read " + path);
    }
    name.assign(bytes, static_cast<size_t>(got));
    if (name.empty()) {
        return FailWith(
            ERROR_ACCESS_DENIED,
            "The file " + path + " is empty: Wine would remove it. Run Wine once in this prefix.");
    }
    if (!IsOneFolderName(name)) {
        return FailWith(ERROR_ACCESS_DENIED,
                        "The file " + path + " does not hold the name of one folder.");
    }
    return ERROR_SUCCESS;
}

/// Makes a new folder with a random name in `tmpFd`, as mkdtemp does.
LONG MakeRandomFolder(int tmpFd, const std::string& tmpShown, std::string& name) {
    for (int tries = 0; tries < kNameTries; ++tries) {
        name = RandomFolderName();
        if (mkdirat(tmpFd, name.c_str(), 0700) == 0) {
            return ERROR_SUCCESS;
        }
        if (errno != EEXIST) {
            return FailWithErrno(errno, "Could not make a folder in " + tmpShown);
        }
    }
    return FailWithErrno(EEXIST, "Could not make a folder in " + tmpShown);
}

/// Writes `name` into the new file `fd` at `path`, with Wine's mode whatever
/// the umask.
LONG WriteServerName(int fd, const std::string& path, const std::string& name) {
    ssize_t written;
    do {
        written = write(fd, name.data(), name.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(name.size())) {
        return FailWithErrno(written < 0 ? errno : ENOSPC, "Could not write " + path);
    }
    if (fchmod(fd, kNameFileMode) != 0) {
        return FailWithErrno(errno, "Could not set the mode of " + path);
    }
    return ERROR_SUCCESS;
}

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
                    const std::string& tmpShown, std::string& name) {
    const std::string path = prefixPath + "/" + kServerNameFile;
    // Twice at most: when another process makes the file first, its name is read.
    for (int round = 0; round < 2; ++round) {
        CDescriptor file(openat(prefixFd, kServerNameFile,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.IsOpen()) {
            struct stat info;
            if (fstat(file.Get(), &info) != 0) {
                return FailWithErrno(errno, "Could not look at " + path);
            }
            return ReadServerName(file.Get(), info, path, name);
        }
        if (errno == ELOOP) {
            return FailWith(ERROR_ACCESS_DENIED, "The file " + path + " is a symbolic link.");
        }
        if (errno != ENOENT) {
            return FailWithErrno(errno, "Could not open " + path);
        }
        LONG result = MakeRandomFolder(tmpFd, tmpShown, name);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        file.Reset(openat(prefixFd, kServerNameFile,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                          kNameFileMode));
        if (!file.IsOpen()) {
            const int error = errno;
            unlinkat(tmpFd, name.c_str(), AT_REMOVEDIR);
            if (error == EEXIST) {
                continue;
            }
            return FailWithErrno(error, "Could not make the file " + path);
        }
        result = WriteServerName(file.Get(), path, name);
        if (result != ERROR_SUCCESS) {
            unlinkat(prefixFd, kServerNameFile, 0);
            unlinkat(tmpFd, name.c_str(), AT_REMOVEDIR);
        }
        return result;
    }
    return FailWith(ERROR_REGISTRY_IO_FAILED,
                    "The file " + path + " kept changing while it was read.");
}

}  // namespace

// ---- The server folder ----------------------------------------------------------

namespace {

/// The folder that Wine makes in /run/user/UID.
constexpr char kRunUserFolder[] = "wine";

/// `name` in the folder at `folder`, joined as Wine joins them: with no
/// second slash after one that ends the folder.
std::string JoinAsWine(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

/// Opens and checks the temporary folder of `places`, in which Wine's folder
/// is the one named by the file `wineserver`, with its path for messages in
/// `shown`.
LONG OpenTemporaryFolder(int prefixFd, const std::string& prefixPath,
                         const ServerFolderPlaces& places, CDescriptor& folder,
                         std::string& shown) {
    const std::string path = places.tmpdirSet ? places.tmpdir : places.defaultTmp;
    // Wine works in the prefix folder, so a relative TMPDIR lies below it.
    if (path.empty()) {
        shown = prefixPath;
    } else {
        shown = path.front() == '/' ? path : JoinAsWine(prefixPath, path);
    }
    folder.Reset(
        openat(prefixFd, path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen()) {
        return FailWithErrno(errno, "Could not open the temporary folder " + shown);
    }
    return CheckBaseFolder(folder.Get(), shown);
}

/// Opens Wine's own folder, in which the server folder lies: `wine` in the
/// run-time folder when it opens, else the one the prefix's file names.
LONG OpenWineFolder(int prefixFd, const std::string& prefixPath, const ServerFolderPlaces& places,
                    CDescriptor& folder, std::string& shown) {
    const std::string runtime = JoinAsWine(places.runUser, std::to_string(places.uid));
    CDescriptor base(open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string name;
    std::string baseShown;
    LONG result;
    if (base.IsOpen()) {
        baseShown = runtime;
        name = kRunUserFolder;
        result = CheckBaseFolder(base.Get(), baseShown);
    } else {
        result = OpenTemporaryFolder(prefixFd, prefixPath, places, base, baseShown);
        if (result == ERROR_SUCCESS) {
            result = FindServerName(prefixFd, prefixPath, base.Get(), baseShown, name);
        }
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    shown = JoinAsWine(baseShown, name);
    return OpenPrivateFolder(base.Get(), name, shown, folder);
}

}  // namespace

ServerFolderPlaces ServerFolderPlacesOfThisProcess() {
    ServerFolderPlaces places;
    places.uid = getuid();
    if (const char* tmpdir = std::getenv("TMPDIR")) {
        places.tmpdirSet = true;
        places.tmpdir = tmpdir;
    }
    return places;
}

std::string ServerFolderName(const struct stat& prefixInfo) {
    char name[64];
    std::snprintf(name, sizeof(name), "server-%llx-%llx",
                  static_cast<unsigned long long>(prefixInfo.st_dev),
                  static_cast<unsigned long long>(prefixInfo.st_ino));
    return name;
}

LONG OpenServerFolder(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo,
                      const ServerFolderPlaces& places, ServerFolder& folder) {
    CDescriptor wine;
    std::string wineShown;
    const LONG result = OpenWineFolder(prefixFd, prefixPath, places, wine, wineShown);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const std::string name = ServerFolderName(prefixInfo);
    folder.path = JoinAsWine(wineShown, name);
    return OpenPrivateFolder(wine.Get(), name, folder.path, folder.fd);
}

// ---- The lock's holder ----------------------------------------------------------

namespace {

/// The command name of the process at `proc` ("/proc/PID" or "/proc/self"),
/// or "" when it cannot be read.
std::string CommandName(const std::string& proc) {
    const CDescriptor file(open((proc + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
    char bytes[64];
    const ssize_t got = file.IsOpen() ? read(file.Get(), bytes, sizeof(bytes)) : -1;
    if (got <= 0) {
        return "";
    }
    std::string name(bytes, static_cast<size_t>(got));
    if (name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

/// The executable of the process at `proc`, or "" when it cannot be read.
std::string Executable(const std::string& proc) {
    char path[4096];
    const ssize_t got = readlink((proc + "/exe").c_str(), path, sizeof(path));
    return got > 0 && static_cast<size_t>(got) < sizeof(path)
               ? std::string(path, static_cast<size_t>(got))
               : std::string();
}

}  // namespace

LockHolder IdentifyLockHolder(pid_t pid) {
    if (pid <= 0) {
        return LockHolder::kServer;
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string command = CommandName(proc);
    if (command.rfind("wineserver", 0) == 0) {
        return LockHolder::kServer;
    }
    const std::string executable = Executable(proc);
    if ((!executable.empty() && executable == Executable("/proc/self")) ||
        (!command.empty() && command == CommandName("/proc/self"))) {
        return LockHolder::kVesk;
    }
    return LockHolder::kServer;
}

// ---- The lock -------------------------------------------------------------------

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
