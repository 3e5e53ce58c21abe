/*
 * Turns the system's real-time clock into a FILETIME count.
 */
#include "platform/posix/store/file_time.h"

#include <ctime>

namespace {

/// 100 ns steps from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

}  // namespace

int64_t FileTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds are cut to whole steps: 1 s and 250 ns add 10000002.
    return kUnixEpochAsFileTime + static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}
