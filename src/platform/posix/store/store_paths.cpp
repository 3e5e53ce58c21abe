/*
 * Splits and joins store paths as plain text, and turns to the file system only to resolve, open
 * or examine them. A folder is opened first and then examined with fstat, so the facts belong to
 * the folder held, even if its path is renamed meanwhile.
 */
#include "platform/posix/store/store_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/store/store_errors.h"
#include "platform/posix/store/store_trust.h"

// A negative value, as a failed open returns, is held but not closed.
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
    // For "/registry.db" the slash is at 0, and cutting there would leave an empty folder name.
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
