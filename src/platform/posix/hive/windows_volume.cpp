// The volume in three sections: names, the rule, and the open.
#include "platform/posix/hive/windows_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/failure_detail.h"
#include "platform/posix/files/file_checks.h"
#include "platform/posix/hive/hive_names.h"
#include "platform/posix/utf16_text.h"

// ---- Names ------------------------------------------------------------------------

bool SameVolumeName(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    // As NTFS compares names: unit by unit in upper case, as the registry
    // compares its own (hive_names.h). A name that is not UTF-8 is only
    // itself.
    std::u16string wideA;
    std::u16string wideB;
    return AppendUtf16(a, wideA) && AppendUtf16(b, wideB) && SameHiveName(wideA, wideB);
}

namespace {

/// Reads the names of the open folder `fd`, calling `each(name, type)` for
/// every one but . and ..; `type` is readdir's d_type. Returns 0 or the failure.
template <typename Each>
LONG ReadFolder(int fd, const std::string& path, Each each) {
    const int copy = dup(fd);
    DIR* folder = copy < 0 ? nullptr : fdopendir(copy);
    if (folder == nullptr) {
        const int error = errno;
        if (copy >= 0) {
            close(copy);
        }
        return FailWithErrno(error, "The folder " + path + " could not be read");
    }
    rewinddir(folder);
    errno = 0;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            each(name, entry->d_type);
        }
        errno = 0;
    }
    const int error = errno;
    closedir(folder);
    return error == 0 ? ERROR_SUCCESS
                      : FailWithErrno(error, "The folder " + path + " could not be read");
}

}  // namespace

LONG CWindowsVolume::FindName(const VolumeEntry& folder, const std::string& name,
                              std::string& found) const {
    struct stat info;
    if (fstatat(folder.fd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        found = name;
        return ERROR_SUCCESS;
    }
    if (errno != ENOENT) {
        return FailWithErrno(errno,
                             "The name " + Join(folder.path, name) + " could not be examined");
    }
    std::vector<std::string> matches;
    const LONG result =
        ReadFolder(folder.fd.Get(), folder.path, [&](const std::string& entry, unsigned char) {
            if (SameVolumeName(entry, name)) {
                matches.push_back(entry);
            }
        });
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (matches.empty()) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (matches.size() > 1) {
        return FailWith(ERROR_REGISTRY_IO_FAILED,
                        "The folder " + folder.path + " holds both " + matches[0] + " and " +
                            matches[1] +
                            ", which Windows takes for one name: vesk cannot tell "
                            "which one Windows uses.");
    }
    found = matches[0];
    return ERROR_SUCCESS;
}

// ---- The rule -----------------------------------------------------------------------

LONG CWindowsVolume::CheckEntry(const VolumeEntry& entry, const char* what) const {
    const uid_t uid = entry.info.st_uid;
    if (uid != 0 && uid != owner_ && uid != geteuid()) {
        return FailWith(ERROR_ACCESS_DENIED, "The " + std::string(what) + " " + entry.path +
                                                 " belongs to another user (uid " +
                                                 std::to_string(uid) + "), who could change it.");
    }
    if (modesKept_ && (entry.info.st_mode & kWritableByOthers) != 0 &&
        !(S_ISDIR(entry.info.st_mode) && (entry.info.st_mode & S_ISVTX) != 0)) {
        return FailWith(ERROR_ACCESS_DENIED, "The " + std::string(what) + " " + entry.path +
                                                 " can be changed by other users.");
    }
    if (S_ISREG(entry.info.st_mode) && entry.info.st_nlink != 1) {
        return FailWith(ERROR_ACCESS_DENIED,
                        "The " + std::string(what) + " " + entry.path + " has more than one name.");
    }
    return ERROR_SUCCESS;
}

// ---- The open -----------------------------------------------------------------------

LONG CWindowsVolume::Open(const std::string& path) {
    root_ = VolumeEntry();
    loneName_.clear();
    FilePlace place;
    LONG result = FollowPathToFile(path, PathRules{"Windows volume", false}, place);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    VolumeEntry named;
    named.path = place.Path();
    const int fd =
        openat(place.folderFd.Get(), place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return FailWith(ERROR_FILE_NOT_FOUND,
                            "VESK_WINDOWS names " + named.path + ", which does not exist.");
        }
        return FailWithErrno(errno, "The Windows volume " + named.path + " could not be opened");
    }
    named.fd.Reset(fd);
    fstat(fd, &named.info);
    // The owner of the volume: of its root folder, or of the lone hive.
    owner_ = named.info.st_uid;
    if (S_ISREG(named.info.st_mode)) {
        // A lone hive: its folder stands for the volume, and holds its logs.
        loneName_ = place.name;
        root_.path = place.folder;
        root_.fd = std::move(place.folderFd);
        root_.info = place.folderInfo;
    } else if (S_ISDIR(named.info.st_mode)) {
        root_ = std::move(named);
    } else {
        return FailWith(ERROR_BADDB, "VESK_WINDOWS names " + named.path + ", which is " +
                                         KindOf(named.info) +
                                         ": name the folder that holds Windows and Users, or a "
                                         "hive file.");
    }
    modesKept_ = KeepsUnixModes(root_.fd.Get());
    // The folders up to the volume are checked as those above any file of
    // its owner's; the volume itself, and all on it, by the volume's rule.
    std::vector<PassedFolder> above = place.passed;
    if (!IsLoneHive()) {
        above.push_back({place.folder, place.folderInfo});
    }
    for (const PassedFolder& folder : place.linkFolders) {
        above.push_back(folder);
    }
    result = CheckFoldersAbove(above, owner_, "Windows volume");
    return result == ERROR_SUCCESS ? CheckEntry(root_, IsLoneHive() ? "folder" : "Windows volume")
                                   : result;
}

LONG CWindowsVolume::OpenFolder(const std::vector<std::string>& parts, VolumeEntry& folder) const {
    folder.path = root_.path;
    folder.fd.Reset(dup(root_.fd.Get()));
    folder.info = root_.info;
    if (!folder.fd.IsOpen()) {
        return FailWithErrno(errno, "The Windows volume " + root_.path + " could not be opened");
    }
    for (const std::string& part : parts) {
        std::string name;
        LONG result = FindName(folder, part, name);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        const std::string path = Join(folder.path, name);
        const int fd =
            openat(folder.fd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // A link (ELOOP) or a file (ENOTDIR) where a folder should be is
            // no folder of the installation.
            return errno == ELOOP || errno == ENOTDIR || errno == ENOENT
                       ? ERROR_FILE_NOT_FOUND
                       : FailWithErrno(errno, "The folder " + path + " could not be opened");
        }
        folder.fd.Reset(fd);
        folder.path = path;
        fstat(fd, &folder.info);
        result = CheckEntry(folder, "folder");
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}

LONG CWindowsVolume::OpenFile(const VolumeEntry& folder, const std::string& name, bool write,
                              VolumeEntry& file) const {
    std::string found;
    LONG result = FindName(folder, name, found);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    file.path = Join(folder.path, found);
    const int fd = openat(folder.fd.Get(), found.c_str(),
                          (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ELOOP
                   ? FailWith(ERROR_ACCESS_DENIED,
                              "The hive " + file.path +
                                  " is a symbolic link: no hive of an installation is "
                                  "one, and vesk does not follow it.")
                   : FailWithErrno(errno, "The hive " + file.path + " could not be opened");
    }
    file.fd.Reset(fd);
    fstat(fd, &file.info);
    if (!S_ISREG(file.info.st_mode)) {
        return FailWith(ERROR_BADDB,
                        "The hive " + file.path + " is " + KindOf(file.info) + ", not a file.");
    }
    // Reads block again once the file is known to be a file (a FIFO would
    // have held the open).
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return CheckEntry(file, "hive");
}

LONG CWindowsVolume::ListFolders(const VolumeEntry& folder, std::vector<std::string>& names) const {
    names.clear();
    return ReadFolder(
        folder.fd.Get(), folder.path, [&](const std::string& name, unsigned char type) {
            if (type == DT_DIR) {
                names.push_back(name);
            } else if (type == DT_UNKNOWN) {
                struct stat info;
                if (fstatat(folder.fd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(info.st_mode)) {
                    names.push_back(name);
                }
            }
        });
}
