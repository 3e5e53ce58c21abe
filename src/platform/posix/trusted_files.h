// Files that other local users must not be able to subvert: the descriptors
// that every check goes through, the paths they are found by, and the rule of
// whom a folder or file may be trusted from.
//
// The owner of a registry file is the user who owns it. Other local users may
// read a file that its owner made readable, and nothing more: nobody else may
// be able to put a file beside it (a journal SQLite would replay), swap a
// folder on its path, or change the file itself.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/win32.h"

/// The platform's code for a failed file operation's `errno`: ERROR_ACCESS_DENIED
/// for no permission or a read-only file system, ERROR_REGISTRY_IO_FAILED for
/// anything else.
LONG ErrorFromErrno(int error);

// ---- Descriptors and paths ------------------------------------------------------

class CDescriptor {
  public:
    explicit CDescriptor(int fd) : fd_(fd) {}
    ~CDescriptor();
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

/// The folder part of `path` ("." when it has none).
std::string FolderOf(const std::string& path);

/// The last part of `path`.
std::string NameOf(const std::string& path);

/// `name` in the folder `folder`.
std::string Join(const std::string& folder, const std::string& name);

/// The absolute path of `path` without symbolic links, or the code of the
/// failure (ERROR_FILE_NOT_FOUND when some part of it does not exist).
LONG ResolvePath(const std::string& path, std::string& resolved);

/// Opens the folder `folder` itself, never a link in its place.
int OpenFolder(const std::string& folder);

/// Checks by the trust rule (CheckStoreFolders) the folder that the open
/// descriptor `folderFd` holds, at `folder`, for a store owned by `owner`.
/// Returns 0, ERROR_ACCESS_DENIED with the refusal's detail, or the code of
/// a failed fstat.
LONG CheckOpenFolder(int folderFd, const std::string& folder, uid_t owner);

// ---- The trust rule -------------------------------------------------------------

LONG CheckStoreFolders(const std::string& folder, const struct stat& info, uid_t owner);

/// Checks the store file `path` as `info` describes it: writable by nobody but
/// its owner, with one name only. Returns 0, ERROR_BADDB for anything but a
/// regular file, or ERROR_ACCESS_DENIED with the refusal's detail.
LONG CheckStoreFileItself(const std::string& path, const struct stat& info);
