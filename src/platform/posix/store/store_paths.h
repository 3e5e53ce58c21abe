// The paths and folders of a store's files, and the descriptors that the
// checks of them go through.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/win32.h"

/// An open descriptor, closed when it goes out of scope.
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
