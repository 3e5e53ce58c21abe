// Files that other local users must not be able to subvert: the path to a
// file followed part by part, and the rule of whom a folder or file may be
// trusted from.
//
// The owner of a registry file is the user who owns it. Other local users may
// read a file that its owner made readable, and nothing more: nobody else may
// be able to put a file beside it (a journal SQLite would replay), swap a
// folder on its path, or change the file itself. So every folder and file is
// reached from the one before it through open descriptors, never again by a
// name that was checked; a symbolic link is followed only when it belongs to
// root or to this user (the kernel's protected_symlinks rule for a folder
// others may write); and every folder reached is checked.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/posix/files/descriptor.h"
#include "platform/posix/files/file_checks.h"
#include "platform/posix/files/file_paths.h"
#include "platform/win32.h"

// ---- Following a path ------------------------------------------------------------

/// One folder reached on the way to a file, as fstat of its open descriptor
/// described it then.
struct PassedFolder {
    std::string path;
    struct stat info;
};

/// A file's place, reached by FollowPathToFile: the open folder that holds its
/// name, and every other folder reached on the way.
struct FilePlace {
    std::string folder;                ///< the folder holding the file: absolute, without links
    std::string name;                  ///< the file's name in it
    CDescriptor folderFd;              ///< that folder, as it was reached
    struct stat folderInfo;            ///< fstat of `folderFd`
    std::vector<PassedFolder> passed;  ///< every other folder reached, in order
    std::vector<PassedFolder> linkFolders;  ///< folders that held a link to the file

    /// The file's full path.
    std::string Path() const { return Join(folder, name); }
};

/// Says how FollowPathToFile names the file in its refusals ("registry
/// store") and whether it makes the folders that are missing.
struct PathRules {
    const char* what;
    bool makeFolders;
};

/// Follows the path `path` to its file part by part, from the root (or from the
/// current folder's physical path for a relative `path`), each folder opened
/// from the one before it without following links. A symbolic link on the
/// way, the file's own name included, is followed only when it belongs to root
/// or to this user; at most 40 of them. With `rules.makeFolders`, a missing
/// folder is made (mode 0700) once every folder reached so far passes the
/// rule for the folders above a file of this user's (CheckFoldersAbove), and
/// only in a folder of this user's or root's. The file itself need not exist.
/// Returns 0 with `place`; ERROR_FILE_NOT_FOUND when a folder is missing (and
/// not made); ERROR_BADDB for a path that names a folder; or another code
/// with the detail (failure_detail.h).
LONG FollowPathToFile(const std::string& path, const PathRules& rules, FilePlace& place);

// ---- The trust rule -------------------------------------------------------------

/// What the rule for a folder above a file owned by `owner` finds wrong with
/// the folder that `info` describes: CheckFoldersAbove's rule, for callers
/// that say it in words of their own.
enum class FolderAboveFault {
    kNone,
    kOwner,     ///< owned by someone but root, the file's owner and this user
    kWritable,  ///< writable by others, and not sticky
};
FolderAboveFault FaultOfFolderAbove(const struct stat& info, uid_t owner);

/// Checks the folders of `place` for a file owned by `owner`: the folder that
/// holds it, and each one that held a link to it, may be written by nobody but
/// its owner, who must be the file's owner or root; every other folder reached
/// (CheckFoldersAbove). Returns 0, or ERROR_ACCESS_DENIED with the detail
/// naming the folder.
LONG CheckPlace(const FilePlace& place, uid_t owner, const char* what);

/// Checks `folders` as folders above a file owned by `owner`: each owned by
/// root, the file's owner or this user, and writable by nobody else unless it
/// is sticky (as /tmp is), so that nobody else can rename what lies below it.
LONG CheckFoldersAbove(const std::vector<PassedFolder>& folders, uid_t owner, const char* what);

/// Checks the file `path` of `what` as `info` (fstat of its open descriptor)
/// describes it: a regular file, writable by nobody but its owner, with one
/// name only. Returns 0, ERROR_BADDB for anything but a regular file, or
/// ERROR_ACCESS_DENIED, each with its detail.
LONG CheckFileItself(const std::string& path, const struct stat& info, const char* what);

/// Checks a side file that a file owned by `owner` keeps beside it (a
/// journal), as `info` (from fstatat without following links, or fstat of its
/// descriptor) describes it: a regular file with one link, owned by `owner`
/// and writable by nobody else. Returns 0, or ERROR_ACCESS_DENIED with the
/// detail naming `path` and what is wrong with it.
LONG CheckSideFile(const std::string& path, const struct stat& info, uid_t owner);
