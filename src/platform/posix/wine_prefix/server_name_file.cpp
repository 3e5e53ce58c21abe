#include "platform/posix/wine_prefix/server_name_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <cerrno>

#include "platform/posix/failure_detail.h"
#include "platform/posix/trusted_files.h"
#include "platform/posix/wine_prefix/lock_refusal.h"

const char kServerNameFile[] = "wineserver";

namespace {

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

}  // namespace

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
