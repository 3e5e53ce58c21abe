/*
 * Rebases the realtime clock to 1601: 1.5 s after 1970 adds 15000000 steps.
 */
#include "platform/posix/file_time.h"

#include <ctime>

int64_t FileTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpochAsFileTime + static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}
