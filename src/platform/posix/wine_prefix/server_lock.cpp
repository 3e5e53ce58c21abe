// The wineserver's lock in seven sections:
//   Wine's folders     whom the folders on the way may be trusted from
//   The name file      the prefix's file `wineserver`, read or made
//   The server folder  where Wine keeps it, found and made as Wine makes it
//   The lock's holder  a wineserver, or another vesk
//   Servers seen       a wineserver serving the prefix, wherever its Wine looks
//   The wait           until no wineserver serves the prefix
//   The lock           taken in turn while a vesk writes, in every Wine's place
#include "platform/posix/wine_prefix/server_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/failure_detail.h"
#include "platform/posix/files/file_checks.h"
#include "platform/posix/files/process_name.h"
#include "platform/posix/files/whole_file_io.h"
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
    const int error = OpenOrMakeFolder(parentFd, name, folder);
    if (error != 0) {
        return error == ELOOP || error == ENOTDIR
                   ? RefuseNotAFolder(parentFd, name, shown, error)
                   : FailWithErrno(error, "Could not open the folder " + shown);
    }
    struct stat info;
    if (fstat(folder.Get(), &info) != 0) {
        return FailWithErrno(errno, "Could not look at the folder " + shown);
    }
    switch (FaultOfPrivateFolder(info)) {
        case FolderFault::kNone:
            return ERROR_SUCCESS;
        case FolderFault::kOtherOwner:
            return FailWith(ERROR_ACCESS_DENIED,
                            "The wineserver's folder " + shown + " belongs to another user.");
        case FolderFault::kOpenToOthers:
            break;
    }
    return FailWith(ERROR_ACCESS_DENIED,
                    "The wineserver's folder " + shown + " is open to other users (mode " +
                        OctalMode(info.st_mode) + "), which Wine refuses too.");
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
    const FileFault fault = FaultOfFile(info, OwnFileRule());
    if (fault == FileFault::kNotAFile) {
        return FailWith(ERROR_ACCESS_DENIED, "The file " + path + " is not a file.");
    }
    if (fault == FileFault::kOtherOwner) {
        return FailWith(ERROR_ACCESS_DENIED, "The file " + path + " belongs to another user.");
    }
    if ((info.st_mode & 0777) != kNameFileMode) {
        return FailWith(ERROR_ACCESS_DENIED,
                        "The file " + path + " has mode " + OctalMode(info.st_mode) +
                            ", not 0400: Wine would replace it, and a wineserver may serve the "
                            "prefix from the folder it names. Run Wine once in this prefix.");
    }
    char bytes[kMostRead];
    size_t got = 0;
    const int error = ReadAt(fd, bytes, sizeof(bytes), 0, got);
    if (error != 0) {
        return FailWithErrno(error, "Could not read " + path);
    }
    name.assign(bytes, got);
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
    const int error = WriteAt(fd, name.data(), name.size(), 0);
    if (error != 0) {
        return FailWithErrno(error, "Could not write " + path);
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
    const std::string command = CommandNameAt(proc);
    if (command.rfind("wineserver", 0) == 0) {
        return LockHolder::kServer;
    }
    const std::string executable = Executable(proc);
    if ((!executable.empty() && executable == Executable("/proc/self")) ||
        (!command.empty() && command == CommandNameAt("/proc/self"))) {
        return LockHolder::kVesk;
    }
    return LockHolder::kServer;
}

// ---- Servers seen ---------------------------------------------------------------

namespace {

/// The lock file's name in the server folder.
constexpr char kLockFile[] = "lock";
/// The folder that upstream's Wine (and Proton's) makes in the temporary folder, for `uid`.
std::string UpstreamFolderName(uid_t uid) {
    return ".wine-" + std::to_string(uid);
}

/// A lock file that this process has open to lock, by its device and inode,
/// with its descriptor.
struct HeldLock {
    dev_t device;
    ino_t inode;
    int fd;
};

/// Every lock file this process has open to lock. None of them may be opened
/// again meanwhile: closing that descriptor would let go of the lock.
std::vector<HeldLock>& HeldLocks() {
    static std::vector<HeldLock> held;
    return held;
}

/// This process's descriptor of the lock file that `info` describes, or -1.
int HeldDescriptor(const struct stat& info) {
    for (const HeldLock& lock : HeldLocks()) {
        if (lock.device == info.st_dev && lock.inode == info.st_ino) {
            return lock.fd;
        }
    }
    return -1;
}

/// The write lock on byte `byte` of a lock file: byte 0 is the one a
/// wineserver holds for its whole life; byte 1, which no Wine uses, is the
/// turn that writing vesks queue for.
struct flock LockRange(short type, off_t byte) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    return range;
}

/// Reads, as it is, the name in the prefix's file `wineserver` below
/// `prefixFd`, making nothing: a regular file of this user's naming one
/// folder. Returns false when there is none such.
bool ReadNameAsItIs(int prefixFd, std::string& name) {
    const CDescriptor file(openat(prefixFd, kServerNameFile,
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (!file.IsOpen() || fstat(file.Get(), &info) != 0) {
        return false;
    }
    const FileFault fault = FaultOfFile(info, OwnFileRule());
    if (fault == FileFault::kNotAFile || fault == FileFault::kOtherOwner) {
        return false;
    }
    char bytes[kMostRead];
    size_t got = 0;
    if (ReadAt(file.Get(), bytes, sizeof(bytes), 0, got) != 0) {
        return false;
    }
    name.assign(bytes, got);
    return IsOneFolderName(name);
}

/// The lock files where a wineserver of this user could serve the prefix
/// folder `prefixFd`: Debian's Wine's in the run-time folder, and below the
/// temporary folder (TMPDIR's, and /tmp's for a Wine started without one)
/// in the folder the prefix's file names; upstream's and Proton's in
/// /tmp/.wine-UID.
std::vector<std::string> LockPlaces(int prefixFd, const std::string& prefixPath,
                                    const struct stat& prefixInfo,
                                    const ServerFolderPlaces& places) {
    const std::string server = ServerFolderName(prefixInfo);
    std::vector<std::string> found = {
        JoinAsWine(JoinAsWine(places.runUser, std::to_string(places.uid)), kRunUserFolder) + "/" +
            server + "/" + kLockFile,
        JoinAsWine(places.defaultTmp, UpstreamFolderName(places.uid)) + "/" + server + "/" +
            kLockFile,
    };
    std::string name;
    if (ReadNameAsItIs(prefixFd, name)) {
        std::vector<std::string> tmps = {places.defaultTmp};
        if (places.tmpdirSet && places.tmpdir != places.defaultTmp) {
            // Wine works in the prefix folder, so a relative TMPDIR lies below it.
            tmps.push_back(places.tmpdir.empty()          ? prefixPath
                           : places.tmpdir.front() == '/' ? places.tmpdir
                                                          : JoinAsWine(prefixPath, places.tmpdir));
        }
        for (const std::string& tmp : tmps) {
            found.push_back(JoinAsWine(tmp, name) + "/" + server + "/" + kLockFile);
        }
    }
    return found;
}

/// The pid of a wineserver (anything but a vesk) that holds the lock of the
/// lock file at `path`: 0 when none does, or the file is missing or is not a
/// file of this user's; -1 for a holder out of sight (another pid namespace).
/// A file this process has open to lock is asked through that descriptor.
pid_t ServerHolding(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        return 0;
    }
    const int held = HeldDescriptor(info);
    const CDescriptor file(
        held >= 0 ? -1
                  : open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct flock holder = LockRange(F_WRLCK, 0);
    if ((held < 0 && !file.IsOpen()) ||
        fcntl(held >= 0 ? held : file.Get(), F_GETLK, &holder) != 0 || holder.l_type == F_UNLCK) {
        return 0;
    }
    if (IdentifyLockHolder(holder.l_pid) == LockHolder::kVesk) {
        return 0;
    }
    return holder.l_pid > 0 ? holder.l_pid : -1;
}

/// Whether the process at `proc` is named as a wineserver.
bool NamedAsWineserver(const std::string& proc) {
    return CommandNameAt(proc).rfind("wineserver", 0) == 0;
}

/// The pid of a process of this user's that works in the server folder
/// `server` of the prefix folder at `prefixPath`, wherever that lies, or of
/// one named as a wineserver that works in the prefix folder itself (where a
/// wineserver loads and saves the files); or 0. The first is a wineserver of
/// any Wine, or a Wine program that waits there to start one (its client
/// tries again for seconds while the lock is held); neither may be kept out.
/// Another vesk is none. Each process costs one look at its working folder.
pid_t WineWorkingIn(const std::string& server, const std::string& prefixPath) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    const pid_t self = getpid();
    const std::string tail = "/" + server;
    pid_t found = 0;
    while (const dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9') {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::atoi(name));
        char path[4096];
        const ssize_t got =
            pid == self
                ? -1
                : readlinkat(dirfd(proc), (std::string(name) + "/cwd").c_str(), path, sizeof(path));
        if (got <= 0) {
            continue;  // gone, or another user's
        }
        const std::string_view folder(path, static_cast<size_t>(got));
        const bool inServerFolder =
            folder.size() > tail.size() && folder.substr(folder.size() - tail.size()) == tail;
        struct stat info;
        if ((!inServerFolder && folder != prefixPath) ||
            fstatat(dirfd(proc), name, &info, 0) != 0 || info.st_uid != getuid()) {
            continue;
        }
        if (inServerFolder ? IdentifyLockHolder(pid) != LockHolder::kVesk
                           : NamedAsWineserver(std::string("/proc/") + name)) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

/// FindServingWineserver by the lock places alone, without a look at the
/// processes: what a vesk that is about to take the locks asks first.
bool LockPlaceServed(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo,
                     const ServerFolderPlaces& places, pid_t& pid) {
    for (const std::string& lock : LockPlaces(prefixFd, prefixPath, prefixInfo, places)) {
        pid = ServerHolding(lock);
        if (pid != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool FindServingWineserver(int prefixFd, const std::string& prefixPath,
                           const struct stat& prefixInfo, const ServerFolderPlaces& places,
                           pid_t& pid) {
    if (LockPlaceServed(prefixFd, prefixPath, prefixInfo, places, pid)) {
        return true;
    }
    pid = WineWorkingIn(ServerFolderName(prefixInfo), prefixPath);
    return pid != 0;
}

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

/// The refusal while a wineserver (or anything but a vesk) with `pid` still
/// serves the prefix at `prefixPath` after the wait.
LONG RefuseServer(const std::string& prefixPath, pid_t pid, int waitMilliseconds) {
    const std::string server = ServerShown(pid);
    const std::string wine = "`WINEPREFIX=" + ShellWord(prefixPath) + " wineserver";
    return FailWith(ERROR_REGISTRY_IO_FAILED,
                    "The Wine prefix " + prefixPath + " is in use: " + server +
                        " serves it, still after " + std::to_string(waitMilliseconds / 1000) +
                        " seconds, and would save over any change. Stop it with " + wine +
                        " -k`, wait for its end with " + wine +
                        " -w`, or run vesk.exe through Wine.");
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
    pid_t pid = 0;
    while (everywhere
               ? FindServingWineserver(prefixFd, prefixPath, prefixInfo, wait.settings.places, pid)
               : LockPlaceServed(prefixFd, prefixPath, prefixInfo, wait.settings.places, pid)) {
        const long long now = NowMilliseconds();
        if (now >= wait.Deadline()) {
            return RefuseServer(prefixPath, pid, wait.settings.waitMilliseconds);
        }
        if (!wait.told && now - wait.start >= wait.settings.noticeMilliseconds) {
            wait.told = true;
            std::cerr << "Waiting for " << ServerShown(pid) << " of the Wine prefix " << prefixPath
                      << " to end..." << std::endl;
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

/// Opens upstream's (and Proton's) server folder of the prefix that
/// `prefixInfo` describes, `tmp`/.wine-UID/server-DEV-INO, making what is
/// missing as that Wine makes it (each folder 0700) and checking each part
/// as OpenServerFolder does.
LONG OpenUpstreamServerFolder(const struct stat& prefixInfo, const ServerFolderPlaces& places,
                              ServerFolder& folder) {
    const CDescriptor tmp(open(places.defaultTmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tmp.IsOpen()) {
        return FailWithErrno(errno, "Could not open the temporary folder " + places.defaultTmp);
    }
    LONG result = CheckBaseFolder(tmp.Get(), places.defaultTmp);
    const std::string name = UpstreamFolderName(places.uid);
    const std::string shown = JoinAsWine(places.defaultTmp, name);
    CDescriptor wine;
    if (result == ERROR_SUCCESS) {
        result = OpenPrivateFolder(tmp.Get(), name, shown, wine);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    folder.path = shown + "/" + ServerFolderName(prefixInfo);
    return OpenPrivateFolder(wine.Get(), ServerFolderName(prefixInfo), folder.path, folder.fd);
}

/// The signal that ends a wait for the turn; it does nothing else.
void OnWaitEnd(int) {}

/// Waits for the lock `range` of `fd` until `deadline` (NowMilliseconds), in
/// the kernel's queue of waiters, so that vesks take their turns in the order
/// they came. Returns 0, or errno (EINTR when the wait ended).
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
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(left / 1000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(left % 1000 * 1000);
    setitimer(ITIMER_REAL, &timer, nullptr);
    const int error = fcntl(fd, F_SETLKW, &range) == 0 ? 0 : errno;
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
    // whatever its TMPDIR. Then the lock of the Wine installed here.
    ServerFolder folders[2];
    result = OpenUpstreamServerFolder(prefixInfo, settings.places, folders[0]);
    if (result == ERROR_SUCCESS) {
        result = OpenServerFolder(prefixFd, prefixPath, prefixInfo, settings.places, folders[1]);
    }
    for (size_t i = 0; i < 2 && result == ERROR_SUCCESS; ++i) {
        struct stat info;
        if (i == 1 && fstatat(folders[1].fd.Get(), kLockFile, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            HeldDescriptor(info) >= 0) {
            break;  // the same file as upstream's, held already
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
    while (result == ERROR_SUCCESS) {
        bool taken = true;
        for (const CDescriptor& file : files_) {
            struct flock range = LockRange(F_WRLCK, 0);
            if (fcntl(file.Get(), F_SETLK, &range) != 0) {
                if (errno != EAGAIN && errno != EACCES) {
                    result = FailWithErrno(errno,
                                           "Could not lock the wineserver's lock of " + prefixPath);
                }
                taken = false;
                break;
            }
        }
        pid_t pid = 0;
        if (taken && result == ERROR_SUCCESS &&
            !FindServingWineserver(prefixFd, prefixPath, prefixInfo, settings.places, pid)) {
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
                result = RefuseVesk(prefixPath, HolderOf(files_.back().Get(), 0),
                                    settings.waitMilliseconds);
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
