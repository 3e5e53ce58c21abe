#include "platform/posix/trusted_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/failure_detail.h"

LONG ErrorFromErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

// ---- Descriptors and paths ------------------------------------------------------

CDescriptor::~CDescriptor() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

LONG ResolvePath(const std::string& path, std::string& resolved) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno);
    }
    resolved = real;
    std::free(real);
    return ERROR_SUCCESS;
}

int OpenFolder(const std::string& folder) {
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

LONG CheckOpenFolder(int folderFd, const std::string& folder, uid_t owner) {
    struct stat info;
    if (fstat(folderFd, &info) != 0) {
        return ErrorFromErrno(errno);
    }
    return CheckStoreFolders(folder, info, owner);
}

// ---- The trust rule -------------------------------------------------------------

namespace {

/// Mode bits that let users other than the owner change a folder or file.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

/// Whether `uid` is root, the store's owner or this process's user.
bool Trusted(uid_t uid, uid_t owner) {
    return uid == 0 || uid == owner || uid == geteuid();
}

/// Checks one folder above the store's folder, named by the first `length`
/// bytes of `folder`.
LONG CheckFolderAbove(const std::string& folder, size_t length, uid_t owner) {
    const std::string above = length == 0 ? std::string("/") : folder.substr(0, length);
    struct stat info;
    if (lstat(above.c_str(), &info) != 0) {
        return ErrorFromErrno(errno);
    }
    if (!S_ISDIR(info.st_mode) || !Trusted(info.st_uid, owner) ||
        ((info.st_mode & kWritableByOthers) != 0 && (info.st_mode & S_ISVTX) == 0)) {
        return FailWith(
            ERROR_ACCESS_DENIED,
            "The folder " + above + " above the registry store can be changed by other users.");
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG CheckStoreFolders(const std::string& folder, const struct stat& info, uid_t owner) {
    if ((info.st_mode & kWritableByOthers) != 0) {
        return FailWith(ERROR_ACCESS_DENIED, "The registry store's folder " + folder +
                                                 " can be written by other users.");
    }
    if (info.st_uid != owner && info.st_uid != 0) {
        return FailWith(ERROR_ACCESS_DENIED,
                        "The registry store's folder " + folder + " belongs to another user.");
    }
    // Every folder above, from the nearest up to the root.
    for (size_t slash = folder.find_last_of('/'); slash != std::string::npos;
         slash = slash == 0 ? std::string::npos : folder.find_last_of('/', slash - 1)) {
        const LONG result = CheckFolderAbove(folder, slash, owner);
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}

LONG CheckStoreFileItself(const std::string& path, const struct stat& info) {
    if (!S_ISREG(info.st_mode)) {
        return ERROR_BADDB;
    }
    if ((info.st_mode & kWritableByOthers) != 0) {
        return FailWith(ERROR_ACCESS_DENIED,
                        "The registry store " + path + " can be written by other users.");
    }
    if (info.st_nlink != 1) {
        return FailWith(ERROR_ACCESS_DENIED,
                        "The registry store " + path + " has more than one name.");
    }
    return ERROR_SUCCESS;
}
