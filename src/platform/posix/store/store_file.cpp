#include "platform/posix/store/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/store/store_schema.h"
#include "platform/posix/store/user_entry.h"
#include "platform/posix/trusted_files.h"

// ---- Where it lives -----------------------------------------------------------

namespace {

/// The environment variable `name`, or null when it is unset or empty.
const char* NonEmptyEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

bool FindStoreLocation(std::string& path) {
    if (const char* store = NonEmptyEnvironment("VESK_REGISTRY")) {
        path = store;
        return true;
    }
    const char* data = NonEmptyEnvironment("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        path = std::string(data) + "/vesk/registry.db";
        return true;
    }
    if (const char* home = NonEmptyEnvironment("HOME")) {
        path = std::string(home) + "/.local/share/vesk/registry.db";
        return true;
    }
    UserEntry entry;
    if (!FindUser(kSystemUserEntrySources, geteuid(), entry) || entry.home.empty()) {
        return false;
    }
    path = entry.home + "/.local/share/vesk/registry.db";
    return true;
}

std::string CurrentLoginName() {
    return LoginNameOf(geteuid(), kSystemUserEntrySources);
}

// ---- Opening it -----------------------------------------------------------------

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

// ---- Making it ------------------------------------------------------------------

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
