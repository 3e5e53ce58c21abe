#include "platform/posix/store/store_creation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/store/fresh_store.h"
#include "platform/posix/store/store_connection.h"
#include "platform/posix/store/store_errors.h"
#include "platform/posix/store/store_paths.h"

namespace {

/// Makes `folder` and every missing folder above it, each with mode 0700
/// whatever the umask; the mode of a folder this process made is set through
/// its descriptor. Returns 0 or the code of the failure.
LONG MakeFolders(const std::string& folder) {
    struct stat info;
    if (stat(folder.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
    }
    if (errno != ENOENT) {
        return ErrorFromErrno(errno);
    }
    const std::string parent = FolderOf(folder);
    if (parent != folder) {
        const LONG result = MakeFolders(parent);
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    if (mkdir(folder.c_str(), 0700) != 0) {
        return errno == EEXIST ? ERROR_SUCCESS : ErrorFromErrno(errno);
    }
    const CDescriptor made(OpenFolder(folder));
    if (made.Get() < 0 || fstat(made.Get(), &info) != 0) {
        return ErrorFromErrno(errno);
    }
    if (info.st_uid != geteuid()) {
        return ERROR_SUCCESS;  // not the one made here: the folder check decides
    }
    return fchmod(made.Get(), 0700) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno);
}

/// Removes a temporary store and whatever SQLite left beside it.
void RemoveTemporary(const std::string& temporary) {
    for (const char* suffix : {"", "-journal"}) {
        unlink((temporary + suffix).c_str());
    }
}

/// Builds a complete store in the empty file `temporary`.
LONG FillTemporary(const std::string& temporary, const std::string& userName) {
    CStoreConnection store;
    LONG result = store.OpenFresh(temporary);
    if (result == ERROR_SUCCESS) {
        result = BuildFreshStore(store, userName);
    }
    store.Close();
    return result;
}

/// Gives the complete store `temporary` the name `path`, unless a store is
/// there already. Returns 0 either way, or the code of the failure.
LONG MoveIntoPlace(const std::string& temporary, const std::string& path) {
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 ||
        errno == EEXIST) {
        return ERROR_SUCCESS;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return ErrorFromErrno(errno);
    }
    // A file system that cannot rename without replacing: a link does not
    // replace either, and the temporary name goes when it is removed.
    if (link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        return ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

/// Makes the new name in `folder` durable.
void SyncFolder(const std::string& folder) {
    const CDescriptor fd(OpenFolder(folder));
    if (fd.Get() >= 0) {
        fsync(fd.Get());
    }
}

}  // namespace

LONG CreateStoreFile(const std::string& path, const std::string& userName) {
    LONG result = MakeFolders(FolderOf(path));
    std::string folder;
    if (result == ERROR_SUCCESS) {
        result = ResolvePath(FolderOf(path), folder);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    {
        const CDescriptor folderFd(OpenFolder(folder));
        result = folderFd.Get() < 0 ? ErrorFromErrno(errno)
                                    : CheckOpenFolder(folderFd.Get(), folder, geteuid());
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const std::string name = NameOf(path);
    std::string temporary = Join(folder, "." + name + ".new-XXXXXX");
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        return ErrorFromErrno(errno);
    }
    const bool privateMode = fchmod(fd, 0600) == 0;
    const int chmodError = errno;
    close(fd);
    result = privateMode ? FillTemporary(temporary, userName) : ErrorFromErrno(chmodError);
    if (result == ERROR_SUCCESS) {
        result = MoveIntoPlace(temporary, Join(folder, name));
    }
    RemoveTemporary(temporary);
    if (result == ERROR_SUCCESS) {
        SyncFolder(folder);
    }
    return result;
}
