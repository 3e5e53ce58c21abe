// A prefix's wineserver folder in three sections:
//   Wine's folders     whom the folders on the way may be trusted from
//   The name file      the prefix's file `wineserver`, read or made
//   The server folder  where Wine keeps it, found and made as Wine makes it
#include "platform/posix/wine_prefix/server_folder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/failure_detail.h"
#include "platform/posix/files/file_checks.h"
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

std::string OctalMode(unsigned mode) {
    char digits[8];
    std::snprintf(digits, sizeof(digits), "%04o", mode & 07777u);
    return digits;
}

namespace {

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

}  // namespace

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

namespace {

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

// ---- The server folder ----------------------------------------------------------

namespace {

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

std::string JoinAsWine(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string UpstreamFolderName(uid_t uid) {
    return ".wine-" + std::to_string(uid);
}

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

LONG OpenUpstreamServerFolder(const struct stat& prefixInfo, const ServerFolderPlaces& places,
                              ServerFolder& folder) {
    const CDescriptor tmp(open(places.defaultTmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tmp.IsOpen()) {
        return FailWithErrno(errno, "Could not open the temporary folder " + places.defaultTmp);
    }
    return OpenUpstreamServerFolderIn(tmp.Get(), places.defaultTmp, prefixInfo, places.uid, folder);
}

LONG OpenUpstreamServerFolderIn(int tmpFd, const std::string& tmpShown,
                                const struct stat& prefixInfo, uid_t uid, ServerFolder& folder) {
    LONG result = CheckBaseFolder(tmpFd, tmpShown);
    const std::string name = UpstreamFolderName(uid);
    const std::string shown = JoinAsWine(tmpShown, name);
    CDescriptor wine;
    if (result == ERROR_SUCCESS) {
        result = OpenPrivateFolder(tmpFd, name, shown, wine);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    folder.path = shown + "/" + ServerFolderName(prefixInfo);
    return OpenPrivateFolder(wine.Get(), ServerFolderName(prefixInfo), folder.path, folder.fd);
}
