// The prefix's files in three sections: the prefix folder, reading a file,
// and replacing one.
#include "platform/posix/wine_prefix/prefix_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/failure_detail.h"
#include "platform/posix/files/file_replacement.h"
#include "platform/posix/files/whole_file_io.h"

// ---- The prefix folder ----------------------------------------------------------

namespace {

/// Says that the prefix `path` has no `name`, which Wine makes.
LONG NoSuchFile(const std::string& path, const char* name) {
    return FailWith(ERROR_FILE_NOT_FOUND,
                    "The Wine prefix " + path + " has no " + name +
                        ": Wine makes it when it first starts there (run wineboot, or any "
                        "program with Wine, once).");
}

}  // namespace

LONG OpenPrefixFolder(const std::string& path, PrefixFolder& folder) {
    // The path to the prefix folder is followed as the path to its system.reg,
    // so that a link on the way is followed by the same rule as any other.
    FilePlace place;
    LONG result = FollowPathToFile(path + "/system.reg", {kPrefixFileWhat, false}, place);
    if (result == ERROR_FILE_NOT_FOUND) {
        return FailWith(ERROR_FILE_NOT_FOUND,
                        "The Wine prefix " + path +
                            " does not exist: Wine makes it when it first starts there.");
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (place.folderInfo.st_uid != geteuid()) {
        return FailWith(ERROR_ACCESS_DENIED,
                        "The Wine prefix " + place.folder + " belongs to another user (uid " +
                            std::to_string(place.folderInfo.st_uid) +
                            "): Wine serves a prefix only to its owner, and so does vesk.");
    }
    result = CheckPlace(place, geteuid(), kPrefixFileWhat);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    struct stat info;
    if (fstatat(place.folderFd.Get(), "system.reg", &info, 0) != 0) {
        if (errno != ENOENT) {
            return FailWithErrno(errno,
                                 "The registry file " + place.Path() + " could not be examined");
        }
        // Proton's folder of a game (steamapps/compatdata/APPID) holds the
        // prefix in pfx: running Wine here would make a second one beside it.
        if (fstatat(place.folderFd.Get(), "pfx/system.reg", &info, 0) == 0) {
            return FailWith(ERROR_FILE_NOT_FOUND,
                            "The folder " + place.folder +
                                " has no system.reg, but holds a Wine prefix in pfx, as Proton "
                                "keeps a game's prefix: set WINEPREFIX=" +
                                Join(place.folder, "pfx") + ".");
        }
        return NoSuchFile(place.folder, "system.reg");
    }
    folder.path = place.folder;
    folder.info = place.folderInfo;
    folder.fd = std::move(place.folderFd);
    return ERROR_SUCCESS;
}

// ---- Reading a file -------------------------------------------------------------

namespace {

/// Follows the path to the registry file `name` of `prefix`, opens it and checks it.
/// Returns 0 with `place`, `fd` and `info`, or the code of the refusal.
LONG OpenPrefixFile(const PrefixFolder& prefix, const char* name, FilePlace& place, CDescriptor& fd,
                    struct stat& info) {
    LONG result = FollowPathToFile(Join(prefix.path, name), {kPrefixFileWhat, false}, place);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const std::string path = place.Path();
    fd.Reset(openat(place.folderFd.Get(), place.name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        return errno == ENOENT
                   ? NoSuchFile(prefix.path, name)
                   : FailWithErrno(errno, "The registry file " + path + " could not be opened");
    }
    if (fstat(fd.Get(), &info) != 0) {
        return FailWithErrno(errno, "The registry file " + path + " could not be examined");
    }
    result = CheckFile(path, info, OwnFileRule(), kPrefixFileWhat);
    return result == ERROR_SUCCESS ? CheckPlace(place, geteuid(), kPrefixFileWhat) : result;
}

}  // namespace

LONG ReadPrefixFile(const PrefixFolder& prefix, const char* name, PrefixFile& file) {
    CDescriptor fd;
    struct stat info {};
    LONG result = OpenPrefixFile(prefix, name, file.place, fd, info);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    file.mode = info.st_mode & 07777;
    file.oneName = info.st_nlink == 1;
    file.info = info;
    if (!file.bytes.Map(fd.Get(), static_cast<size_t>(info.st_size))) {
        return FailWithErrno(errno,
                             "The registry file " + file.place.Path() + " could not be read");
    }
    return ERROR_SUCCESS;
}

bool PrefixFileReplaced(const PrefixFolder& prefix, const char* name, const PrefixFile& file) {
    FilePlace place;
    struct stat info;
    if (FollowPathToFile(Join(prefix.path, name), {kPrefixFileWhat, false}, place) !=
            ERROR_SUCCESS ||
        fstatat(place.folderFd.Get(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return true;
    }
    const struct stat& was = file.info;
    return info.st_dev != was.st_dev || info.st_ino != was.st_ino || info.st_size != was.st_size ||
           info.st_mtim.tv_sec != was.st_mtim.tv_sec ||
           info.st_mtim.tv_nsec != was.st_mtim.tv_nsec ||
           info.st_ctim.tv_sec != was.st_ctim.tv_sec || info.st_ctim.tv_nsec != was.st_ctim.tv_nsec;
}

LONG ReadPrefixFileStart(const PrefixFolder& prefix, const char* name, size_t size,
                         std::string& start) {
    FilePlace place;
    CDescriptor fd;
    struct stat info {};
    LONG result = OpenPrefixFile(prefix, name, place, fd, info);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const int error = ReadUpTo(fd.Get(), size, start, static_cast<size_t>(info.st_size));
    if (error != 0) {
        return FailWithErrno(error, "The registry file " + place.Path() + " could not be read");
    }
    return ERROR_SUCCESS;
}

// ---- Replacing a file -----------------------------------------------------------

LONG ReplacePrefixFile(const PrefixFile& file, const FileTextMaker& make) {
    const std::string path = file.place.Path();
    if (!file.oneName) {
        return FailWith(ERROR_ACCESS_DENIED,
                        "The registry file " + path +
                            " has more than one name (a hard link): vesk does not write it, "
                            "since replacing it would part the names and writing it in place "
                            "could leave it torn.");
    }
    const int folder = file.place.folderFd.Get();
    const std::string stem = "." + file.place.name + ".vesk-";
    // The caller holds the wineserver's lock, so no other vesk is writing one
    // of them now: these were left by a write killed before its rename.
    RemoveLeftoverFiles(folder, stem);
    CNewFile fresh;
    int error = fresh.Make(folder, stem, file.mode);
    if (error != 0) {
        return FailWithErrno(
            error, "A new " + file.place.name + " could not be made in " + file.place.folder);
    }
    InstallStep failed = InstallStep::kName;
    // The first failure of a write is kept, and the pieces after it go
    // nowhere: the new file is not used.
    const LONG made = make([&](std::string_view piece) {
        if (error == 0) {
            error = fresh.Append(piece);
        }
    });
    if (made != ERROR_SUCCESS) {
        return made;
    }
    if (error == 0) {
        error = fresh.Sync();
    }
    if (error == 0) {
        error = fresh.Install(file.place.name, Placement::kReplace, failed);
    }
    if (error == 0) {
        return ERROR_SUCCESS;
    }
    return FailWithErrno(error,
                         failed == InstallStep::kName
                             ? "The registry file " + path + " could not be written"
                             : "The new registry file " + path + " could not be made durable");
}
