// Flatpak's per-app folders, listed and opened as server_folder.cpp opens
// Wine's folders: below the descriptor of the folder above, never through a
// link, each checked through its own descriptor.
#include "platform/posix/wine_prefix/flatpak_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/failure_detail.h"
#include "platform/posix/trusted_files.h"
#include "platform/posix/wine_prefix/server_folder.h"

namespace {

/// The folder of Flatpak's per-app and per-instance folders in the run-time folder.
constexpr char kFlatpakFolder[] = ".flatpak";
/// The folder in an app's folder that its sandboxes have as /tmp.
constexpr char kSandboxTmp[] = "tmp";

/// What open takes for a folder on the way, never through a link.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// RUNUSER/UID/.flatpak of `places`.
std::string FlatpakFolderPath(const ServerFolderPlaces& places) {
    return JoinAsWine(JoinAsWine(places.runUser, std::to_string(places.uid)), kFlatpakFolder);
}

/// Whether the name is a number, as an instance's folder is named.
bool AllDigits(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

/// Whether an open of a folder on the way failed for want of a folder there:
/// nothing, a link, or another kind of file.
bool NoFolderThere(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

/// The apps in the open folder .flatpak `fd`, which it takes over and closes.
std::vector<std::string> AppsIn(int fd) {
    std::vector<std::string> apps;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return apps;
    }
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || AllDigits(name)) {
            continue;
        }
        bool folder = entry->d_type == DT_DIR;
        struct stat info;
        if (entry->d_type == DT_UNKNOWN) {
            folder =
                fstatat(dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        if (folder) {
            apps.emplace_back(name);
        }
    }
    closedir(dir);
    std::sort(apps.begin(), apps.end());
    return apps;
}

/// Opens the folder `tmp` of the app's folder `appFd` (at `appShown`) into
/// `tmp`. Returns 0, with `tmp` not open when there is none (or something
/// else than a folder or a link); ERROR_ACCESS_DENIED for a link, or the
/// failure; each with its detail.
LONG OpenSandboxTmp(int appFd, const std::string& appShown, CDescriptor& tmp) {
    tmp.Reset(openat(appFd, kSandboxTmp, kFolderFlags));
    if (tmp.IsOpen() || errno == ENOENT) {
        return ERROR_SUCCESS;
    }
    const std::string shown = appShown + "/" + kSandboxTmp;
    if (errno != ENOTDIR && errno != ELOOP) {
        return FailWithErrno(errno, "Could not open the folder " + shown);
    }
    struct stat info;
    if (fstatat(appFd, kSandboxTmp, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        return FailWith(
            ERROR_ACCESS_DENIED,
            "The folder " + shown + ", which holds the wineserver's folder, is a symbolic link.");
    }
    return ERROR_SUCCESS;
}

}  // namespace

std::vector<std::string> FlatpakApps(const ServerFolderPlaces& places) {
    const int fd = open(FlatpakFolderPath(places).c_str(), kFolderFlags);
    return fd >= 0 ? AppsIn(fd) : std::vector<std::string>();
}

std::string FlatpakTmpPath(const ServerFolderPlaces& places, const std::string& app) {
    return FlatpakFolderPath(places) + "/" + app + "/" + kSandboxTmp;
}

LONG OpenFlatpakServerFolders(const struct stat& prefixInfo, const ServerFolderPlaces& places,
                              std::vector<ServerFolder>& folders) {
    const std::string flatpak = FlatpakFolderPath(places);
    const CDescriptor base(open(flatpak.c_str(), kFolderFlags));
    if (!base.IsOpen()) {
        // Where the reads do not look, for want of a folder, nothing is held.
        return NoFolderThere(errno) ? ERROR_SUCCESS
                                    : FailWithErrno(errno, "Could not open the folder " + flatpak);
    }
    LONG result = CheckBaseFolder(base.Get(), flatpak);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    for (const std::string& app : AppsIn(fcntl(base.Get(), F_DUPFD_CLOEXEC, 0))) {
        const std::string appShown = JoinAsWine(flatpak, app);
        const CDescriptor appFolder(openat(base.Get(), app.c_str(), kFolderFlags));
        if (!appFolder.IsOpen()) {
            if (NoFolderThere(errno)) {
                continue;  // gone since it was listed
            }
            return FailWithErrno(errno, "Could not open the folder " + appShown);
        }
        CDescriptor tmp;
        result = CheckBaseFolder(appFolder.Get(), appShown);
        if (result == ERROR_SUCCESS) {
            result = OpenSandboxTmp(appFolder.Get(), appShown, tmp);
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
        struct stat wine;
        if (!tmp.IsOpen() || fstatat(tmp.Get(), UpstreamFolderName(places.uid).c_str(), &wine,
                                     AT_SYMLINK_NOFOLLOW) != 0) {
            // No sandbox of the app has a /tmp, or no Wine ever ran in one
            // (a browser's, say): nothing is made there. A Wine that starts
            // there makes that folder first.
            continue;
        }
        ServerFolder folder;
        result = OpenUpstreamServerFolderIn(tmp.Get(), appShown + "/" + kSandboxTmp, prefixInfo,
                                            places.uid, folder);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        folders.push_back(std::move(folder));
    }
    return ERROR_SUCCESS;
}
