/*
 * Reads at most 64 bytes of a process's comm entry under /proc and trims the end; ProcessName only
 * builds the path for CommandNameAt.
 */
#include "platform/posix/files/process_name.h"

#include <fcntl.h>

#include "platform/posix/files/descriptor.h"
#include "platform/posix/files/whole_file_io.h"

namespace {

/// More than the kernel's longest command name (15 bytes and a line break).
constexpr size_t kMostRead = 64;

}  // namespace

std::string CommandNameAt(const std::string& proc) {
    const CDescriptor file(open((proc + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
    std::string name;
    if (!file.IsOpen() || ReadUpTo(file.Get(), kMostRead, name) != 0) {
        return "";
    }
    // An entry "bash\n" becomes "bash"; an empty one stays empty.
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

std::string ProcessName(pid_t pid) {
    return CommandNameAt("/proc/" + std::to_string(pid));
}
