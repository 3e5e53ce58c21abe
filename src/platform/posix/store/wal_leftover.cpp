/*
 * Tells a store left in WAL mode by its header facts or its side files, then switches it back over
 * a short-lived SQLite connection of its own. FindWalLeftover must come first: EndWalMode opens
 * the store by path, and SQLite then picks up side files by name.
 */
#include "platform/posix/store/wal_leftover.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/failure_detail.h"
#include "platform/posix/files/whole_file_io.h"
#include "platform/posix/store/sqlite_connection.h"

namespace {

/// The side files that an earlier version kept beside a store in WAL mode.
const char* const kWalSideFiles[] = {"-wal", "-shm"};

}  // namespace

// `walMode` counts only when the return is 0: a refusal can leave it already set from the header.
LONG FindWalLeftover(const FilePlace& place, uid_t owner, const StoreHeaderFacts& facts,
                     bool& walMode) {
    walMode = facts.walMode;
    for (const char* suffix : kWalSideFiles) {
        const std::string name = place.name + suffix;
        struct stat info;
        // Not following links hands CheckSideFile the link itself, not its target; even a dangling
        // link is found here instead of passing for ENOENT.
        if (fstatat(place.folderFd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            return FailWithErrno(
                errno, "The side file " + Join(place.folder, name) + " could not be examined");
        }
        const LONG result = CheckSideFile(Join(place.folder, name), info, owner);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        // One side file is enough, whatever the header says; the loop goes on so that a "-shm"
        // after a "-wal" is checked too.
        walMode = true;
    }
    return ERROR_SUCCESS;
}

LONG EndWalMode(const std::string& path, int fd, bool writable) {
    if (!writable) {
        return FailWith(ERROR_REGISTRY_IO_FAILED,
                        "The registry store " + path +
                            " is kept in WAL mode, as an earlier version of vesk left it: its "
                            "owner's next run of vesk ends that, and others can read it then.");
    }
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, "unix");
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
        rc = sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    }
    // Also needed after a failed open, which can still leave a handle; null is harmless.
    sqlite3_close(db);
    unsigned char header[kStoreHeaderSize] = {};
    size_t got = 0;
    if (rc == SQLITE_OK && ReadAt(fd, header, sizeof(header), 0, got) == 0 &&
        got == sizeof(header) && InRollbackMode(header)) {
        return ERROR_SUCCESS;
    }
    return FailWith(ERROR_REGISTRY_IO_FAILED,
                    "The registry store " + path +
                        " is kept in WAL mode, as an earlier version of vesk left it, and "
                        "could not be turned back: another process may still hold it so.");
}
