// What keeps every write off a Windows volume while reads go on: a Windows
// that is hibernated (or stopped by Fast Startup) and will save its own
// registry over any edit when it wakes.
#pragma once

#include <string>

#include "platform/posix/hive/windows_volume.h"

/// Why no write may touch the volume because Windows is hibernated: empty
/// when the volume's root holds no hiberfil.sys (in any case) that starts
/// with HIBR or hibr, else a refusal naming the file and what to do.
std::string HibernationRefusal(const CWindowsVolume& volume);
