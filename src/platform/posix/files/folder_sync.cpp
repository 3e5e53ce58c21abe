/*
 * Turns fsync's outcome for a folder into 0 or errno.
 */
#include "platform/posix/files/folder_sync.h"

#include <unistd.h>

#include <cerrno>

int SyncFolder(int fd) {
    if (fsync(fd) == 0 || errno == EINVAL) {
        return 0;
    }
    return errno;
}
