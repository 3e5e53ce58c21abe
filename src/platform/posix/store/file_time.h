// Time as the registry keeps it.
#pragma once

#include <cstdint>

/// The current time as a FILETIME count: 100 ns steps since 1601-01-01 UTC.
int64_t FileTimeNow();
