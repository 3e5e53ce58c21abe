// The file `lock` in a wineserver's folder: the bytes that are locked in it,
// and the lock files this process has open to lock, which it must never open
// again while it holds them (closing that descriptor would let go of the
// lock: fcntl's locks are the process's, per file).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

/// The lock file's name in the server folder.
constexpr char kLockFile[] = "lock";

/// The write lock on byte `byte` of a lock file: byte 0 is the one a
/// wineserver holds for its whole life; byte 1, which no Wine uses, is the
/// turn that writing vesks queue for.
struct flock LockRange(short type, off_t byte);

/// A lock file that this process has open to lock, by its device and inode,
/// with its descriptor.
struct HeldLock {
    dev_t device;
    ino_t inode;
    int fd;
};

/// Every lock file this process has open to lock. None of them may be opened
/// again meanwhile: closing that descriptor would let go of the lock.
std::vector<HeldLock>& HeldLocks();

/// This process's descriptor of the lock file that `info` describes, or -1.
int HeldDescriptor(const struct stat& info);
