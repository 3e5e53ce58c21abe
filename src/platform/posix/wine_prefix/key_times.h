// A key's modified time as the files hold it: a FILETIME count (100 ns steps
// since 1601) in #time, and the seconds since 1970 on the key line.
#pragma once

#include <cstdint>

/// 100 ns steps from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

/// The FILETIME count of `seconds` since 1970.
inline int64_t FileTimeOfSeconds(uint32_t seconds) {
    return kUnixEpochAsFileTime + static_cast<int64_t>(seconds) * 10000000;
}

/// The seconds that Wine writes on the key line for a FILETIME count: the
/// whole seconds since 1970, rounded towards zero, in 32 bits.
inline uint32_t SecondsOfFileTime(int64_t fileTime) {
    return static_cast<uint32_t>((fileTime - kUnixEpochAsFileTime) / 10000000);
}
