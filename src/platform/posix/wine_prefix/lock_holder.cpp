#include "platform/posix/wine_prefix/lock_holder.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/posix/trusted_files.h"

namespace {

/// The command name of the process at `proc` ("/proc/PID" or "/proc/self"),
/// or "" when it cannot be read.
std::string CommandName(const std::string& proc) {
    const CDescriptor file(open((proc + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
    char bytes[64];
    const ssize_t got = file.IsOpen() ? read(file.Get(), bytes, sizeof(bytes)) : -1;
    if (got <= 0) {
        return "";
    }
    std::string name(bytes, static_cast<size_t>(got));
    if (name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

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
    const std::string command = CommandName(proc);
    if (command.rfind("wineserver", 0) == 0) {
        return LockHolder::kServer;
    }
    const std::string executable = Executable(proc);
    if ((!executable.empty() && executable == Executable("/proc/self")) ||
        (!command.empty() && command == CommandName("/proc/self"))) {
        return LockHolder::kVesk;
    }
    return LockHolder::kServer;
}
