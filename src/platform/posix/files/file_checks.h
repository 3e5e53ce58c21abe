// What a file or folder must be for vesk to use it, told from fstat's answer
// for its open descriptor: the kind, the owner, who may write it, how many
// names it has. Each check says what is wrong in words that a detail
// (failure_detail.h) can carry; the trust rule (trusted_files.h) and the
// engines build on them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/posix/files/descriptor.h"
#include "platform/win32.h"

/// Mode bits that let users other than the owner change a folder or file.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

/// What kind of thing `info` describes, for a detail: "a folder", "a FIFO", ...
const char* KindOf(const struct stat& info);

// ---- Files --------------------------------------------------------------------

/// What a file must be, beyond a regular file that nobody but its owner can
/// write.
struct FileRule {
    bool anyOwner;  ///< true: whoever owns it; false: `owner` must
    uid_t owner;
    bool oneName;  ///< true: a second hard link is refused
};

/// The rule for a file of this process's user, with any number of names.
FileRule OwnFileRule();

/// The first thing that `info` breaks of `rule`, in this order.
enum class FileFault {
    kNone,
    kNotAFile,          ///< not a regular file
    kSecondName,        ///< more than one hard link, where `oneName`
    kOtherOwner,        ///< another user's, where the owner is given
    kWritableByOthers,  ///< writable by its group or others
};
FileFault FaultOfFile(const struct stat& info, const FileRule& rule);

/// The fault in words, to follow a file's name: "is a FIFO, not a file",
/// "has more than one name", "belongs to another user (uid 1001)", "can be
/// written by other users".
std::string DescribeFileFault(FileFault fault, const struct stat& info);

/// Checks the file `path` of `what` ("registry file") as `info` describes it
/// against `rule`. Returns 0; ERROR_BADDB for anything but a regular file;
/// or ERROR_ACCESS_DENIED; each with the detail "The registry file PATH
/// FAULT." (DescribeFileFault).
LONG CheckFile(const std::string& path, const struct stat& info, const FileRule& rule,
               const char* what);

/// Whether the file system of the open `fd` keeps Unix modes: false on those
/// that show their mount's modes for every file (ntfs-3g, ntfs3, FAT,
/// exFAT), where a file "writable by others" says nothing of the file.
bool KeepsUnixModes(int fd);

// ---- Private folders ----------------------------------------------------------

/// What is wrong with a folder that must be this user's own, as `info`
/// describes it.
enum class FolderFault {
    kNone,
    kOtherOwner,    ///< not this process's user's
    kOpenToOthers,  ///< any permission for its group or others
};
FolderFault FaultOfPrivateFolder(const struct stat& info);

/// Opens the folder `name` below the open folder `parent`, never through a
/// link, making it (mode 0700) first when it is missing; one that another
/// process makes meanwhile is opened as it is, for the caller to check
/// (FaultOfPrivateFolder). Returns 0 with `folder`, or errno (ELOOP or ENOTDIR
/// for a link or another kind of file at `name`).
int OpenOrMakeFolder(int parent, const std::string& name, CDescriptor& folder);
