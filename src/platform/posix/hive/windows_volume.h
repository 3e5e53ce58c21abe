// The files of an offline Windows installation as a mounted volume shows
// them: found part by part whatever the letter case of each name, through
// open descriptors, under the trust rule as it reads on a volume.
//
// The trust rule on a volume. Every folder and file is reached from the one
// before it by descriptor, without following links (a volume's junctions show
// as links; no hive or profile of an installation is reached through one);
// the path to the volume itself goes through FollowPathToFile, which follows only
// root's and this user's links. Each folder and file on the volume must
// belong to root, to the volume's owner (the owner of its root folder) or to
// this user. Where the file system keeps Unix modes, nothing on the way may
// be writable by other users either; a file system that cannot keep them
// (ntfs-3g and other FUSE file systems, the kernel's ntfs3, FAT and exFAT)
// shows every file with the mode of its mount options, 0777 by default, which
// says nothing of the file: there only the owners are checked, and whoever
// may write to the mount was given that by whoever mounted it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/posix/trusted_files.h"
#include "platform/win32.h"

/// A file or folder of the volume, open, as fstat of its descriptor found it.
struct VolumeEntry {
    std::string path;  ///< for messages: the volume's path and the names as found
    CDescriptor fd;
    struct stat info;
};

/// The volume that VESK_WINDOWS names: the root of a Windows installation, or
/// a lone hive file copied out of one.
class CWindowsVolume {
  public:
    /// Opens the folder or file at `path` (FollowPathToFile's rules) and checks it.
    /// Returns 0 or the failure, with its detail.
    LONG Open(const std::string& path);

    /// Whether VESK_WINDOWS names a single hive file rather than a volume.
    bool IsLoneHive() const { return !loneName_.empty(); }
    /// The lone hive's name in its folder; empty for a volume.
    const std::string& LoneName() const { return loneName_; }
    /// The volume's root folder, or the folder that holds the lone hive.
    const VolumeEntry& Root() const { return root_; }

    /// Opens the folder at `parts` below the root (each name in any case).
    /// Returns 0, ERROR_FILE_NOT_FOUND when a part is missing, or the failure.
    LONG OpenFolder(const std::vector<std::string>& parts, VolumeEntry& folder) const;
    /// Opens the file `name` (in any case) of the open folder `folder`, for
    /// reading, or for reading and writing with `write`, and checks it.
    /// Returns 0, ERROR_FILE_NOT_FOUND, or the failure.
    LONG OpenFile(const VolumeEntry& folder, const std::string& name, bool write,
                  VolumeEntry& file) const;
    /// The names of the folders in `folder`, in the order the folder lists them.
    LONG ListFolders(const VolumeEntry& folder, std::vector<std::string>& names) const;

    /// Finds `name` in `folder` without regard to letter case: the exact name
    /// when it is there, else the only one that matches. Returns 0 with the
    /// name as the folder holds it, ERROR_FILE_NOT_FOUND, or a failure when
    /// several names match and none exactly.
    LONG FindName(const VolumeEntry& folder, const std::string& name, std::string& found) const;

  private:
    /// Checks an entry of the volume (RULE above). `what` names it.
    LONG CheckEntry(const VolumeEntry& entry, const char* what) const;

    VolumeEntry root_;
    std::string loneName_;
    uid_t owner_ = 0;        ///< the volume's owner
    bool modesKept_ = true;  ///< whether the file system keeps Unix modes
};

/// Whether two names of files on a volume are the same without regard to
/// letter case, as Windows compares them (non-ASCII letters too).
bool SameVolumeName(const std::string& a, const std::string& b);
