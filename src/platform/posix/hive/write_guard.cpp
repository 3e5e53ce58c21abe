#include "platform/posix/hive/write_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/failure_detail.h"
#include <fstream>
#include <sstream>

#include "platform/posix/files/process_name.h"

// ---- Hibernation ------------------------------------------------------------------

std::string HibernationRefusal(const CWindowsVolume& volume) {
    if (volume.IsLoneHive()) {
        return std::string();
    }
    VolumeEntry file;
    if (volume.OpenFile(volume.Root(), "hiberfil.sys", false, file) != ERROR_SUCCESS) {
        ForgetFailureDetail();
        return std::string();  // none, or none that can be read: nothing to go by
    }
    char start[4] = {};
    if (pread(file.fd.Get(), start, sizeof(start), 0) != static_cast<ssize_t>(sizeof(start)) ||
        (std::memcmp(start, "HIBR", 4) != 0 && std::memcmp(start, "hibr", 4) != 0)) {
        return std::string();
    }
    return "Windows on " + volume.Root().path + " is hibernated or was stopped by Fast Startup (" +
           file.path +
           " holds its memory): it would write its own registry over any change when it "
           "starts. Start Windows and shut it down fully (hold Shift while choosing Shut "
           "down), or turn hibernation off there with \"powercfg /h off\"; until then vesk "
           "only reads.";
}

// ---- Other processes ----------------------------------------------------------------

namespace {

/// Whether descriptor `fd` of process `pid` is open for writing, by its fdinfo.
bool OpenForWriting(const std::string& pid, const std::string& fd) {
    std::ifstream info("/proc/" + pid + "/fdinfo/" + fd);
    std::string field;
    while (info >> field) {
        if (field == "flags:") {
            std::string octal;
            info >> octal;
            return (std::strtoul(octal.c_str(), nullptr, 8) & O_ACCMODE) != O_RDONLY;
        }
    }
    return false;
}

/// The pid of a process holding a lock on the file `info`, from /proc/locks;
/// empty for none.
std::string LockHolder(const struct stat& info) {
    std::ifstream locks("/proc/locks");
    char wanted[64];
    std::snprintf(wanted, sizeof(wanted), "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    std::string line;
    while (std::getline(locks, line)) {
        // "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
        std::istringstream fields(line);
        std::string word;
        std::string pid;
        std::string previous;
        while (fields >> word) {
            if (word == wanted) {
                pid = previous;
                break;
            }
            previous = word;
        }
        if (!pid.empty() && pid != std::to_string(getpid())) {
            return pid;
        }
    }
    return std::string();
}

}  // namespace

std::string HeldForWritingRefusal(const std::string& path, const struct stat& info) {
    const std::string self = std::to_string(getpid());
    std::string holder;
    DIR* processes = opendir("/proc");
    while (processes != nullptr && holder.empty()) {
        const dirent* entry = readdir(processes);
        if (entry == nullptr) {
            break;
        }
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
            continue;
        }
        const std::string folder = "/proc/" + pid + "/fd";
        DIR* fds = opendir(folder.c_str());
        while (fds != nullptr && holder.empty()) {
            const dirent* fd = readdir(fds);
            if (fd == nullptr) {
                break;
            }
            struct stat target;
            if (fd->d_name[0] != '.' && stat((folder + "/" + fd->d_name).c_str(), &target) == 0 &&
                target.st_dev == info.st_dev && target.st_ino == info.st_ino &&
                OpenForWriting(pid, fd->d_name)) {
                holder = pid;
            }
        }
        if (fds != nullptr) {
            closedir(fds);
        }
    }
    if (processes != nullptr) {
        closedir(processes);
    }
    const char* how = "holds it open for writing";
    if (holder.empty()) {
        holder = LockHolder(info);
        how = "holds a lock on it";
    }
    if (holder.empty()) {
        return std::string();
    }
    return "The hive " + path + " is in use: process " + holder + " (" +
           ProcessName(static_cast<pid_t>(std::stoi(holder))) + ") " + how +
           ". Close that program (or unmount the hive from it) and run vesk again; "
           "until then vesk only reads.";
}
