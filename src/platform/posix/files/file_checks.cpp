// File checks in two sections: files, and private folders.
#include "platform/posix/files/file_checks.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/failure_detail.h"

const char* KindOf(const struct stat& info) {
    switch (info.st_mode & S_IFMT) {
        case S_IFREG:
            return "a file";
        case S_IFDIR:
            return "a folder";
        case S_IFLNK:
            return "a symbolic link";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        default:
            return "not a file";
    }
}

// ---- Files --------------------------------------------------------------------

FileRule OwnFileRule() {
    return {false, geteuid(), false};
}

FileFault FaultOfFile(const struct stat& info, const FileRule& rule) {
    if (!S_ISREG(info.st_mode)) {
        return FileFault::kNotAFile;
    }
    if (rule.oneName && info.st_nlink != 1) {
        return FileFault::kSecondName;
    }
    if (!rule.anyOwner && info.st_uid != rule.owner) {
        return FileFault::kOtherOwner;
    }
    if ((info.st_mode & kWritableByOthers) != 0) {
        return FileFault::kWritableByOthers;
    }
    return FileFault::kNone;
}

std::string DescribeFileFault(FileFault fault, const struct stat& info) {
    switch (fault) {
        case FileFault::kNone:
            break;
        case FileFault::kNotAFile:
            return std::string("is ") + KindOf(info) + ", not a file";
        case FileFault::kSecondName:
            return "has more than one name";
        case FileFault::kOtherOwner:
            return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
        case FileFault::kWritableByOthers:
            return "can be written by other users";
    }
    return "";
}

LONG CheckFile(const std::string& path, const struct stat& info, const FileRule& rule,
               const char* what) {
    const FileFault fault = FaultOfFile(info, rule);
    if (fault == FileFault::kNone) {
        return ERROR_SUCCESS;
    }
    return FailWith(
        fault == FileFault::kNotAFile ? ERROR_BADDB : ERROR_ACCESS_DENIED,
        "The " + std::string(what) + " " + path + " " + DescribeFileFault(fault, info) + ".");
}

namespace {

/// File systems whose modes are their mount's, not their files': FUSE
/// (ntfs-3g), the kernel's ntfs3 and ntfs, FAT and exFAT.
constexpr long kModelessFileSystems[] = {0x65735546, 0x7366746e, 0x5346544e, 0x4d44, 0x2011bab0};

}  // namespace

bool KeepsUnixModes(int fd) {
    struct statfs info {};
    if (fstatfs(fd, &info) != 0) {
        return true;  // check the modes: the stricter reading
    }
    for (const long type : kModelessFileSystems) {
        if (static_cast<long>(info.f_type) == type) {
            return false;
        }
    }
    return true;
}

// ---- Private folders ----------------------------------------------------------

namespace {

/// How a folder is opened: itself, never a link in its place.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

FolderFault FaultOfPrivateFolder(const struct stat& info) {
    if (info.st_uid != geteuid()) {
        return FolderFault::kOtherOwner;
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return FolderFault::kOpenToOthers;
    }
    return FolderFault::kNone;
}

int OpenOrMakeFolder(int parent, const std::string& name, CDescriptor& folder) {
    folder.Reset(openat(parent, name.c_str(), kFolderFlags));
    if (!folder.IsOpen() && errno == ENOENT) {
        if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
        folder.Reset(openat(parent, name.c_str(), kFolderFlags));
    }
    return folder.IsOpen() ? 0 : errno;
}
