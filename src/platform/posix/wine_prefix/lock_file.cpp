// The lock file's bytes, and the lock files this process holds.
#include "platform/posix/wine_prefix/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

struct flock LockRange(short type, off_t byte) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    return range;
}

// One list for the whole process, handed out by reference, so that HeldDescriptor sees what
// callers add or remove.
std::vector<HeldLock>& HeldLocks() {
    static std::vector<HeldLock> held;
    return held;
}

int HeldDescriptor(const struct stat& info) {
    for (const HeldLock& lock : HeldLocks()) {
        // Inode numbers are unique only within a device, so both must match.
        if (lock.device == info.st_dev && lock.inode == info.st_ino) {
            return lock.fd;
        }
    }
    return -1;
}
