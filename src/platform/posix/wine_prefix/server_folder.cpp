#include "platform/posix/wine_prefix/server_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/failure_detail.h"
#include "platform/posix/trusted_files.h"
#include "platform/posix/wine_prefix/folder_trust.h"
#include "platform/posix/wine_prefix/server_name_file.h"

namespace {

/// The folder that Wine makes in /run/user/UID.
constexpr char kRunUserFolder[] = "wine";

/// `name` in the folder at `folder`, joined as Wine joins them: with no
/// second slash after one that ends the folder.
std::string JoinAsWine(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

/// Opens and checks the temporary folder of `places`, in which Wine's folder
/// is the one named by the file `wineserver`, with its path for messages in
/// `shown`.
LONG OpenTemporaryFolder(int prefixFd, const std::string& prefixPath,
                         const ServerFolderPlaces& places, CDescriptor& folder,
                         std::string& shown) {
    const std::string path = places.tmpdirSet ? places.tmpdir : places.defaultTmp;
    // Wine works in the prefix folder, so a relative TMPDIR lies below it.
    if (path.empty()) {
        shown = prefixPath;
    } else {
        shown = path.front() == '/' ? path : JoinAsWine(prefixPath, path);
    }
    folder.Reset(
        openat(prefixFd, path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen()) {
        return FailWithErrno(errno, "Could not open the temporary folder " + shown);
    }
    return CheckBaseFolder(folder.Get(), shown);
}

/// Opens Wine's own folder, in which the server folder lies: `wine` in the
/// run-time folder when it opens, else the one the prefix's file names.
LONG OpenWineFolder(int prefixFd, const std::string& prefixPath, const ServerFolderPlaces& places,
                    CDescriptor& folder, std::string& shown) {
    const std::string runtime = JoinAsWine(places.runUser, std::to_string(places.uid));
    CDescriptor base(open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string name;
    std::string baseShown;
    LONG result;
    if (base.IsOpen()) {
        baseShown = runtime;
        name = kRunUserFolder;
        result = CheckBaseFolder(base.Get(), baseShown);
    } else {
        result = OpenTemporaryFolder(prefixFd, prefixPath, places, base, baseShown);
        if (result == ERROR_SUCCESS) {
            result = FindServerName(prefixFd, prefixPath, base.Get(), baseShown, name);
        }
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    shown = JoinAsWine(baseShown, name);
    return OpenPrivateFolder(base.Get(), name, shown, folder);
}

}  // namespace

ServerFolderPlaces ServerFolderPlacesOfThisProcess() {
    ServerFolderPlaces places;
    places.uid = getuid();
    if (const char* tmpdir = std::getenv("TMPDIR")) {
        places.tmpdirSet = true;
        places.tmpdir = tmpdir;
    }
    return places;
}

std::string ServerFolderName(const struct stat& prefixInfo) {
    char name[64];
    std::snprintf(name, sizeof(name), "server-%llx-%llx",
                  static_cast<unsigned long long>(prefixInfo.st_dev),
                  static_cast<unsigned long long>(prefixInfo.st_ino));
    return name;
}

LONG OpenServerFolder(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo,
                      const ServerFolderPlaces& places, ServerFolder& folder) {
    CDescriptor wine;
    std::string wineShown;
    const LONG result = OpenWineFolder(prefixFd, prefixPath, places, wine, wineShown);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const std::string name = ServerFolderName(prefixInfo);
    folder.path = JoinAsWine(wineShown, name);
    return OpenPrivateFolder(wine.Get(), name, folder.path, folder.fd);
}
