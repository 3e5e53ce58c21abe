#include "platform/posix/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/posix/store_connection.h"
#include "platform/posix/store_errors.h"
#include "platform/posix/store_schema.h"

namespace {

/// The first bytes of every SQLite database file.
const char kSqliteMagic[] = "SQLite format 3";

/// Where the header keeps PRAGMA user_version and PRAGMA application_id.
constexpr size_t kUserVersionOffset = 60;
constexpr size_t kApplicationIdOffset = 68;
constexpr size_t kHeaderSize = 100;

/// The big-endian 32-bit number at `bytes`.
uint32_t ReadBigEndian(const unsigned char* bytes) {
    // Each byte is widened before its shift, so a first byte of 0x80 or more does not run into the
    // sign bit of an int. The bytes 0, 0, 1, 2 give 258.
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

/// The folder part of `path` ("." when it has none).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // For "/a" the slash is at 0 and the cut would give an empty string, so the root is named
    // outright.
    return slash == 0 ? "/" : path.substr(0, slash);
}

/// Makes `folder` and every missing folder above it, each with mode 0700
/// whatever the umask. Returns 0 or the code of the failure.
LONG MakeFolders(const std::string& folder) {
    struct stat info;
    if (stat(folder.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
    }
    if (errno != ENOENT) {
        return ErrorFromErrno(errno);
    }
    // The recursion ends because FolderOf gives "/" for "/" and "." for ".", where parent and
    // folder are equal.
    const std::string parent = FolderOf(folder);
    if (parent != folder) {
        const LONG result = MakeFolders(parent);
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    if (mkdir(folder.c_str(), 0700) != 0) {
        // Another process may have made the folder since the stat; its mode is then left as it is.
        return errno == EEXIST ? ERROR_SUCCESS : ErrorFromErrno(errno);
    }
    // mkdir takes the umask's bits away from its mode: a umask of 0177 would leave 0600, a folder
    // nothing can be opened in.
    if (chmod(folder.c_str(), 0700) != 0) {
        return ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

/// Removes a temporary store and whatever SQLite left beside it.
void RemoveTemporary(const std::string& temporary) {
    // The empty suffix stands for the store file itself. Names that do not exist make unlink fail,
    // which does not matter here.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        unlink((temporary + suffix).c_str());
    }
}

/// Builds a complete store in the empty file `temporary`.
LONG FillTemporary(const std::string& temporary, const std::string& userName) {
    CStoreConnection store;
    LONG result = store.OpenFresh(temporary);
    if (result == ERROR_SUCCESS) {
        result = BuildFreshStore(store, userName);
    }
    store.Close();  // checkpoints the WAL into the file and removes it
    return result;
}

/// Makes the new name in `folder` durable.
void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

LONG CheckStoreMarker(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The kind of file is then asked of the open
    // descriptor, so it is that of the very file being read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            return ERROR_FILE_NOT_FOUND;
        }
        return errno == EISDIR ? ERROR_BADDB : ErrorFromErrno(errno);
    }
    struct stat info;
    unsigned char header[kHeaderSize];
    size_t got = 0;
    LONG result = ERROR_SUCCESS;
    if (fstat(fd, &info) != 0) {
        result = ErrorFromErrno(errno);
    } else if (!S_ISREG(info.st_mode)) {
        result = ERROR_BADDB;
    } else {
        // A read may return fewer bytes than asked for, so it is repeated until the header is
        // full. The end of the file gives 0 and leaves `got` below 100, which is refused further
        // down.
        while (got < kHeaderSize) {
            const ssize_t n = read(fd, header + got, kHeaderSize - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                result = ErrorFromErrno(errno);
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
    }
    close(fd);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // The length comes first, so that bytes which were not read are never compared. The size of
    // the magic includes its closing zero, which belongs to the header too: 16 bytes.
    if (got < kHeaderSize || std::memcmp(header, kSqliteMagic, sizeof(kSqliteMagic)) != 0 ||
        ReadBigEndian(header + kApplicationIdOffset) != kStoreApplicationId ||
        ReadBigEndian(header + kUserVersionOffset) != kStoreLayoutVersion) {
        return ERROR_BADDB;
    }
    return ERROR_SUCCESS;
}

LONG CreateStoreFile(const std::string& path, const std::string& userName) {
    const std::string folder = FolderOf(path);
    LONG result = MakeFolders(folder);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // For "/d/s" this is "/d/.s.new-XXXXXX". It lies in the same folder because a hard link cannot
    // cross file systems. mkstemp replaces the six X in place.
    std::string temporary = folder + "/." + base + ".new-XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        return ErrorFromErrno(errno);
    }
    const bool private_mode = fchmod(fd, 0600) == 0;
    // Saved here because close may change errno.
    const int chmodError = errno;
    close(fd);
    result = private_mode ? FillTemporary(temporary, userName) : ErrorFromErrno(chmodError);
    // Unlike rename, link does not replace an existing name. EEXIST therefore means that a file
    // got there first, which counts as success.
    if (result == ERROR_SUCCESS && link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        result = ErrorFromErrno(errno);
    }
    // After a successful link the store has two names, and this takes away the temporary one.
    // After a failure it removes the whole attempt.
    RemoveTemporary(temporary);
    if (result == ERROR_SUCCESS) {
        SyncFolder(folder);
    }
    return result;
}
