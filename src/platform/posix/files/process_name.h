// The name of a running process, as the kernel shows it, for details that
// say who holds a lock.
#pragma once

#include <sys/types.h>

#include <string>

/// The command name of the process at `proc` ("/proc/PID" or "/proc/self"),
/// without its line break; "" when it cannot be read (the process is gone).
std::string CommandNameAt(const std::string& proc);

/// The command name of the process `pid` (CommandNameAt of /proc/PID).
std::string ProcessName(pid_t pid);
