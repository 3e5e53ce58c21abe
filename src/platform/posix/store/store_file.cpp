#include "platform/posix/store/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/store/store_errors.h"
#include "platform/posix/store/store_paths.h"
#include "platform/posix/store/store_trust.h"

namespace {

/// Where the store of `path` lies: the file's resolved path, and the resolved
/// folder that holds the name `path` gives, which differs from the file's
/// folder when that name is a symbolic link. Returns 0, ERROR_FILE_NOT_FOUND
/// with `file` set when there is no file yet, or the code of the failure.
LONG LocateStore(const std::string& path, std::string& file, std::string& nameFolder) {
    const std::string name = NameOf(path);
    if (name.empty() || name == "." || name == "..") {
        return ERROR_BADDB;  // a folder, not a file
    }
    LONG result = ResolvePath(FolderOf(path), nameFolder);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    file = Join(nameFolder, name);
    struct stat info;
    if (lstat(file.c_str(), &info) != 0) {
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno);
    }
    if (!S_ISLNK(info.st_mode)) {
        return ERROR_SUCCESS;
    }
    result = ResolvePath(file, file);
    // A link to nothing: no store can be made through it.
    return result == ERROR_FILE_NOT_FOUND ? ERROR_REGISTRY_IO_FAILED : result;
}

/// Reads exactly `size` bytes from the start of `fd`. Returns 0, ERROR_BADDB
/// for a shorter file, or the code of the failure.
LONG ReadStart(int fd, unsigned char* bytes, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, bytes + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ErrorFromErrno(errno);
        }
        if (n == 0) {
            return ERROR_BADDB;
        }
        got += static_cast<size_t>(n);
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG OpenStoreFile(const std::string& path, StoreFile& file) {
    std::string nameFolder;
    LONG result = LocateStore(path, file.path, nameFolder);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const std::string folder = FolderOf(file.path);
    const CDescriptor folderFd(OpenFolder(folder));
    if (folderFd.Get() < 0) {
        return ErrorFromErrno(errno);
    }
    const std::string name = NameOf(file.path);
    const CDescriptor fd(openat(folderFd.Get(), name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno);
    }
    struct stat info;
    if (fstat(fd.Get(), &info) != 0) {
        return ErrorFromErrno(errno);
    }
    file.owner = info.st_uid;
    result = CheckOpenFolder(folderFd.Get(), folder, file.owner);
    if (result == ERROR_SUCCESS && nameFolder != folder) {
        const CDescriptor linkFolder(OpenFolder(nameFolder));
        result = linkFolder.Get() < 0 ? ErrorFromErrno(errno)
                                      : CheckOpenFolder(linkFolder.Get(), nameFolder, file.owner);
    }
    if (result == ERROR_SUCCESS) {
        result = CheckStoreFileItself(file.path, info);
    }
    unsigned char header[kStoreHeaderSize];
    if (result == ERROR_SUCCESS) {
        result = ReadStart(fd.Get(), header, sizeof(header));
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const StoreHeaderFacts facts = ReadStoreHeader(header);
    if (!facts.ours) {
        return ERROR_BADDB;
    }
    file.walMode = facts.walMode;
    file.writable =
        file.owner == geteuid() && faccessat(folderFd.Get(), name.c_str(), W_OK, AT_EACCESS) == 0;
    if (!file.writable) {
        file.writeRefusal = file.owner != geteuid()
                                ? "The registry store " + file.path +
                                      " belongs to another user: only its owner may change it."
                                : "The registry store " + file.path + " is read-only.";
        return ERROR_SUCCESS;
    }
    file.header.Map(fd.Get());  // without it, walks only read ahead less
    return ERROR_SUCCESS;
}
