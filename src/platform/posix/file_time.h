// Times as the registry keeps them: FILETIME counts, 100 ns steps since
// 1601-01-01 UTC.
#pragma once

#include <cstdint>

/// 100 ns steps from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

/// The current time as a FILETIME count.
int64_t FileTimeNow();
