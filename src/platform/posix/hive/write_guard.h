// What keeps every write off a Windows volume while reads go on: a Windows
// that is hibernated (or stopped by Fast Startup) and will save its own
// registry over any edit when it wakes, and a hive that another process
// holds open for writing.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/posix/hive/windows_volume.h"

/// Why no write may touch the volume because Windows is hibernated: empty
/// when the volume's root holds no hiberfil.sys (in any case) that starts
/// with HIBR or hibr, else a refusal naming the file and what to do.
std::string HibernationRefusal(const CWindowsVolume& volume);

/// Why the hive `path`, as `info` (fstat of its descriptor) describes it, may
/// not be written: empty when no other process that this one can see holds
/// it open for writing or holds a lock on it, else a refusal naming the
/// process. What can be seen: every process of this user (all of them for
/// root) through /proc/PID/fd and fdinfo, and every lock in /proc/locks. A
/// program on another machine, or a virtual machine's disk image in use, is
/// not seen.
std::string HeldForWritingRefusal(const std::string& path, const struct stat& info);
