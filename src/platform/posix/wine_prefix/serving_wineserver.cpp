// Finding the wineserver that serves a prefix, in two sections:
//   The lock's holder  a wineserver, or another vesk
//   Servers seen       a wineserver serving the prefix, wherever its Wine looks
#include "platform/posix/wine_prefix/serving_wineserver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/files/process_name.h"
#include "platform/posix/trusted_files.h"
#include "platform/posix/wine_prefix/flatpak_folders.h"
#include "platform/posix/wine_prefix/lock_file.h"
#include "platform/posix/wine_prefix/server_folder.h"

// ---- The lock's holder ----------------------------------------------------------

namespace {

/// The executable of the process at `proc`, or "" when it cannot be read.
std::string Executable(const std::string& proc) {
    char path[4096];
    const ssize_t got = readlink((proc + "/exe").c_str(), path, sizeof(path));
    return got > 0 && static_cast<size_t>(got) < sizeof(path)
               ? std::string(path, static_cast<size_t>(got))
               : std::string();
}

}  // namespace

LockHolder IdentifyLockHolder(pid_t pid) {
    if (pid <= 0) {
        return LockHolder::kServer;
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string command = CommandNameAt(proc);
    if (command.rfind("wineserver", 0) == 0) {
        return LockHolder::kServer;
    }
    const std::string executable = Executable(proc);
    if ((!executable.empty() && executable == Executable("/proc/self")) ||
        (!command.empty() && command == CommandNameAt("/proc/self"))) {
        return LockHolder::kVesk;
    }
    return LockHolder::kServer;
}

// ---- Servers seen ---------------------------------------------------------------

namespace {

/// A lock file where a wineserver could serve the prefix.
struct LockPlace {
    std::string path;
    std::string flatpakApp;  ///< the Flatpak app whose sandbox's /tmp holds it, or ""
};

/// The lock files where a wineserver of this user could serve the prefix
/// folder `prefixFd`: Debian's Wine's in the run-time folder, and below the
/// temporary folder (TMPDIR's, and /tmp's for a Wine started without one)
/// in the folder the prefix's file names; upstream's and Proton's in
/// /tmp/.wine-UID, and in the /tmp of each Flatpak app's sandboxes.
std::vector<LockPlace> LockPlaces(int prefixFd, const std::string& prefixPath,
                                  const struct stat& prefixInfo, const ServerFolderPlaces& places) {
    const std::string server = ServerFolderName(prefixInfo);
    const std::string upstream = UpstreamFolderName(places.uid);
    std::vector<LockPlace> found = {
        {JoinAsWine(JoinAsWine(places.runUser, std::to_string(places.uid)), kRunUserFolder) + "/" +
             server + "/" + kLockFile,
         ""},
        {JoinAsWine(places.defaultTmp, upstream) + "/" + server + "/" + kLockFile, ""},
    };
    std::string name;
    if (ReadNameAsItIs(prefixFd, name)) {
        std::vector<std::string> tmps = {places.defaultTmp};
        if (places.tmpdirSet && places.tmpdir != places.defaultTmp) {
            // Wine works in the prefix folder, so a relative TMPDIR lies below it.
            tmps.push_back(places.tmpdir.empty()          ? prefixPath
                           : places.tmpdir.front() == '/' ? places.tmpdir
                                                          : JoinAsWine(prefixPath, places.tmpdir));
        }
        for (const std::string& tmp : tmps) {
            found.push_back({JoinAsWine(tmp, name) + "/" + server + "/" + kLockFile, ""});
        }
    }
    const std::string inTmp = "/" + upstream + "/" + server + "/" + kLockFile;
    for (const std::string& app : FlatpakApps(places)) {
        found.push_back({FlatpakTmpPath(places, app) + inTmp, app});
    }
    return found;
}

/// The pid of a wineserver (anything but a vesk) that holds the lock of the
/// lock file at `path`: 0 when none does, or the file is missing or is not a
/// file of this user's; -1 for a holder out of sight (another pid namespace).
/// A file this process has open to lock is asked through that descriptor.
pid_t ServerHolding(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        return 0;
    }
    const int held = HeldDescriptor(info);
    const CDescriptor file(
        held >= 0 ? -1
                  : open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct flock holder = LockRange(F_WRLCK, 0);
    if ((held < 0 && !file.IsOpen()) ||
        fcntl(held >= 0 ? held : file.Get(), F_GETLK, &holder) != 0 || holder.l_type == F_UNLCK) {
        return 0;
    }
    if (IdentifyLockHolder(holder.l_pid) == LockHolder::kVesk) {
        return 0;
    }
    return holder.l_pid > 0 ? holder.l_pid : -1;
}

/// The pid of a process of this user's that works in the server folder
/// `server` of the prefix folder at `prefixPath`, wherever that lies, or of
/// one named as a wineserver that works in the prefix folder itself (where a
/// wineserver loads and saves the files); or 0. The first is a wineserver of
/// any Wine, or a Wine program that waits there to start one (its client
/// tries again for seconds while the lock is held); neither may be kept out.
/// Another vesk is none. Each process costs one look at its working folder.
pid_t WineWorkingIn(const std::string& server, const std::string& prefixPath) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    const pid_t self = getpid();
    const std::string tail = "/" + server;
    pid_t found = 0;
    while (const dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9') {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::atoi(name));
        char path[4096];
        const ssize_t got =
            pid == self
                ? -1
                : readlinkat(dirfd(proc), (std::string(name) + "/cwd").c_str(), path, sizeof(path));
        if (got <= 0) {
            continue;  // gone, or another user's
        }
        const std::string_view folder(path, static_cast<size_t>(got));
        const bool inServerFolder =
            folder.size() > tail.size() && folder.substr(folder.size() - tail.size()) == tail;
        struct stat info;
        if ((!inServerFolder && folder != prefixPath) ||
            fstatat(dirfd(proc), name, &info, 0) != 0 || info.st_uid != getuid()) {
            continue;
        }
        if (inServerFolder ? IdentifyLockHolder(pid) != LockHolder::kVesk
                           : NamedAsWineserver(std::string("/proc/") + name)) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

}  // namespace

bool NamedAsWineserver(const std::string& proc) {
    return CommandNameAt(proc).rfind("wineserver", 0) == 0;
}

bool LockPlaceServed(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo,
                     const ServerFolderPlaces& places, SeenServer& server) {
    for (const LockPlace& lock : LockPlaces(prefixFd, prefixPath, prefixInfo, places)) {
        server.pid = ServerHolding(lock.path);
        if (server.pid != 0) {
            server.flatpakApp = lock.flatpakApp;
            return true;
        }
    }
    return false;
}

bool FindServingWineserver(int prefixFd, const std::string& prefixPath,
                           const struct stat& prefixInfo, const ServerFolderPlaces& places,
                           SeenServer& server) {
    if (LockPlaceServed(prefixFd, prefixPath, prefixInfo, places, server)) {
        return true;
    }
    server.flatpakApp.clear();
    server.pid = WineWorkingIn(ServerFolderName(prefixInfo), prefixPath);
    return server.pid != 0;
}
