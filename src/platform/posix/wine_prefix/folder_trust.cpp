#include "platform/posix/wine_prefix/folder_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/failure_detail.h"
#include "platform/posix/trusted_files.h"
#include "platform/posix/wine_prefix/lock_refusal.h"

namespace {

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
