// The store's VFS in four sections: the stores it serves, locking (the same
// bytes and protocol as SQLite's own unix VFS, so that every process agrees),
// the file methods, and the VFS methods.
//
// The main file is the descriptor that OpenStoreFile checked; a side file
// (the rollback journal) is opened, made, examined and removed through the
// checked folder's descriptor without following links, and used only when
// CheckSideFile passes it. There is no shared memory, so SQLite never uses a
// write-ahead log here; and no temporary file (temp_store is MEMORY).
#include "platform/posix/store/store_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/posix/failure_detail.h"
#include "platform/posix/files/folder_sync.h"
#include "platform/posix/files/whole_file_io.h"
#include "platform/posix/trusted_files.h"

namespace {

// ---- The stores it serves -------------------------------------------------------

/// A store file that SQLite has open through this VFS, and what its side
/// files are reached by.
struct ServedStore {
    std::string path;
    CDescriptor folder;
    uid_t owner = 0;
    bool writable = false;
};

/// The stores open now (one per connection), and the one offered for the next open.
std::vector<ServedStore*> servedStores;
CheckedStore offered;
bool hasOffer = false;

/// The last failure of the VFS and the last lock it could not take.
LONG vfsFailure = ERROR_SUCCESS;
pid_t lockHolder = 0;
std::string lockedPath;

/// Records a failure with its detail and returns `rc` for SQLite.
int Fail(int rc, LONG code, const std::string& detail) {
    vfsFailure = FailWith(code, detail);
    return rc;
}

/// As Fail for a failed file operation's `error`.
int FailErrno(int rc, int error, const std::string& what) {
    vfsFailure = FailWithErrno(error, what);
    return rc;
}

/// The store that the side file `path` belongs to, with its name in the
/// store's folder; null for a name that is no side file of a served store.
ServedStore* StoreOfSideFile(const char* path, std::string& name) {
    static const char* const kSuffixes[] = {"-journal", "-wal", "-shm"};
    for (ServedStore* store : servedStores) {
        for (const char* suffix : kSuffixes) {
            if (store->path + suffix == path) {
                name = NameOf(path);
                return store;
            }
        }
    }
    return nullptr;
}

// ---- Locking ------------------------------------------------------------------------

/// The bytes that SQLite's locks take in every store file, as every SQLite
/// process on a POSIX system places them.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kReservedByte = kPendingByte + 1;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

/// One open file of the VFS, in the memory SQLite gives it.
struct VfsFile {
    sqlite3_file base;  ///< first: SQLite sees only this
    int fd = -1;
    int lock = SQLITE_LOCK_NONE;
    ServedStore* store = nullptr;  ///< for the main file, the store it serves
    ServedStore* owner = nullptr;  ///< for a side file, the store it belongs to
    bool syncFolder = false;       ///< a side file made here: sync its folder with it
    std::string path;
};

/// Sets an fcntl lock of `type` on `length` bytes from `start`. Returns 0 or errno.
int SetLock(int fd, short type, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return fcntl(fd, F_SETLK, &lock) == 0 ? 0 : errno;
}

/// Whether `error` of a failed lock means that another process holds it.
bool IsBusy(int error) {
    return error == EAGAIN || error == EACCES || error == EINTR;
}

/// The answer to a lock of `type` on `length` bytes from `start` that failed
/// with `error`: SQLITE_BUSY, with the holder remembered, or an I/O error.
int LockFailed(const VfsFile& file, int error, short type, off_t start, off_t length) {
    if (!IsBusy(error)) {
        return FailErrno(SQLITE_IOERR_LOCK, error,
                         "The registry store " + file.path + " could not be locked");
    }
    struct flock probe {};
    probe.l_type = type;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    lockHolder = fcntl(file.fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? probe.l_pid : 0;
    lockedPath = file.path;
    return SQLITE_BUSY;
}

/// Takes the lock `type` with `length` bytes from `start`, or answers why not.
int TakeLock(VfsFile& file, short type, off_t start, off_t length) {
    const int error = SetLock(file.fd, type, start, length);
    return error == 0 ? SQLITE_OK : LockFailed(file, error, type, start, length);
}

int Lock(sqlite3_file* base, int level) {
    VfsFile& file = *reinterpret_cast<VfsFile*>(base);
    if (file.lock >= level) {
        return SQLITE_OK;
    }
    int rc = SQLITE_OK;
    if (level == SQLITE_LOCK_SHARED) {
        // The pending byte first, so that a writer waiting to commit keeps
        // new readers out; then the shared bytes; then the pending byte goes.
        rc = TakeLock(file, F_RDLCK, kPendingByte, 1);
        if (rc == SQLITE_OK) {
            rc = TakeLock(file, F_RDLCK, kSharedFirst, kSharedSize);
            SetLock(file.fd, F_UNLCK, kPendingByte, 1);
        }
    } else if (level == SQLITE_LOCK_RESERVED) {
        rc = TakeLock(file, F_WRLCK, kReservedByte, 1);
    } else {
        if (file.lock < SQLITE_LOCK_PENDING) {
            rc = TakeLock(file, F_WRLCK, kPendingByte, 1);
            if (rc != SQLITE_OK) {
                return rc;
            }
            file.lock = SQLITE_LOCK_PENDING;
        }
        rc = TakeLock(file, F_WRLCK, kSharedFirst, kSharedSize);
    }
    if (rc == SQLITE_OK) {
        file.lock = level;
    }
    return rc;
}

int Unlock(sqlite3_file* base, int level) {
    VfsFile& file = *reinterpret_cast<VfsFile*>(base);
    if (file.lock <= level) {
        return SQLITE_OK;
    }
    int error = 0;
    if (level == SQLITE_LOCK_SHARED) {
        if (file.lock == SQLITE_LOCK_EXCLUSIVE) {
            error = SetLock(file.fd, F_RDLCK, kSharedFirst, kSharedSize);
        }
        if (error == 0) {
            error = SetLock(file.fd, F_UNLCK, kPendingByte, 2);
        }
    } else {
        error = SetLock(file.fd, F_UNLCK, kPendingByte, 2 + kSharedSize);
    }
    if (error != 0) {
        return FailErrno(SQLITE_IOERR_UNLOCK, error,
                         "The registry store " + file.path + " could not be unlocked");
    }
    file.lock = level;
    return SQLITE_OK;
}

int CheckReservedLock(sqlite3_file* base, int* reserved) {
    VfsFile& file = *reinterpret_cast<VfsFile*>(base);
    if (file.lock >= SQLITE_LOCK_RESERVED) {
        *reserved = 1;
        return SQLITE_OK;
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kReservedByte;
    probe.l_len = 1;
    if (fcntl(file.fd, F_GETLK, &probe) != 0) {
        return FailErrno(SQLITE_IOERR_CHECKRESERVEDLOCK, errno,
                         "The lock on the registry store " + file.path + " could not be examined");
    }
    *reserved = probe.l_type != F_UNLCK;
    return SQLITE_OK;
}

// ---- The file methods ------------------------------------------------------------------

int Close(sqlite3_file* base) {
    VfsFile* file = reinterpret_cast<VfsFile*>(base);
    if (file->fd >= 0) {
        close(file->fd);
    }
    if (file->store != nullptr) {
        servedStores.erase(std::find(servedStores.begin(), servedStores.end(), file->store));
        delete file->store;
    }
    file->~VfsFile();
    return SQLITE_OK;
}

int Read(sqlite3_file* base, void* buffer, int amount, sqlite3_int64 offset) {
    VfsFile& file = *reinterpret_cast<VfsFile*>(base);
    char* bytes = static_cast<char*>(buffer);
    size_t got = 0;
    const int error =
        ReadAt(file.fd, bytes, static_cast<size_t>(amount), static_cast<off_t>(offset), got);
    if (error != 0) {
        return FailErrno(SQLITE_IOERR_READ, error, "The file " + file.path + " could not be read");
    }
    if (got < static_cast<size_t>(amount)) {
        // SQLite takes a short read as zeros past the end of the file.
        std::memset(bytes + got, 0, static_cast<size_t>(amount) - got);
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int Write(sqlite3_file* base, const void* buffer, int amount, sqlite3_int64 offset) {
    VfsFile& file = *reinterpret_cast<VfsFile*>(base);
    const int error =
        WriteAt(file.fd, buffer, static_cast<size_t>(amount), static_cast<off_t>(offset));
    if (error != 0) {
        return FailErrno(error == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE, error,
                         "The file " + file.path + " could not be written");
    }
    return SQLITE_OK;
}

int Truncate(sqlite3_file* base, sqlite3_int64 size) {
    VfsFile& file = *reinterpret_cast<VfsFile*>(base);
    if (ftruncate(file.fd, static_cast<off_t>(size)) != 0) {
        return FailErrno(SQLITE_IOERR_TRUNCATE, errno,
                         "The file " + file.path + " could not be truncated");
    }
    return SQLITE_OK;
}

int Sync(sqlite3_file* base, int flags) {
    VfsFile& file = *reinterpret_cast<VfsFile*>(base);
    const bool dataOnly = (flags & SQLITE_SYNC_DATAONLY) != 0;
    if ((dataOnly ? fdatasync(file.fd) : fsync(file.fd)) != 0) {
        return FailErrno(SQLITE_IOERR_FSYNC, errno,
                         "The file " + file.path + " could not be made durable");
    }
    if (file.syncFolder) {
        // A side file made here: its name is durable only once its folder is.
        const int error = SyncFolder(file.owner->folder.Get());
        if (error != 0) {
            return FailErrno(SQLITE_IOERR_DIR_FSYNC, error,
                             "The name of the file " + file.path + " could not be made durable");
        }
        file.syncFolder = false;
    }
    return SQLITE_OK;
}

int FileSize(sqlite3_file* base, sqlite3_int64* size) {
    VfsFile& file = *reinterpret_cast<VfsFile*>(base);
    struct stat info;
    if (fstat(file.fd, &info) != 0) {
        return FailErrno(SQLITE_IOERR_FSTAT, errno,
                         "The file " + file.path + " could not be examined");
    }
    *size = info.st_size;
    return SQLITE_OK;
}

/// Whether the store file of `file` is no longer the one its name holds.
bool HasMoved(const VfsFile& file) {
    struct stat open;
    struct stat named;
    const ServedStore* store = file.store;
    return fstat(file.fd, &open) != 0 || open.st_nlink == 0 ||
           fstatat(store->folder.Get(), NameOf(store->path).c_str(), &named, AT_SYMLINK_NOFOLLOW) !=
               0 ||
           named.st_dev != open.st_dev || named.st_ino != open.st_ino;
}

int FileControl(sqlite3_file* base, int op, void* argument) {
    VfsFile& file = *reinterpret_cast<VfsFile*>(base);
    switch (op) {
        case SQLITE_FCNTL_LOCKSTATE:
            *static_cast<int*>(argument) = file.lock;
            return SQLITE_OK;
        case SQLITE_FCNTL_HAS_MOVED:
            *static_cast<int*>(argument) = file.store != nullptr && HasMoved(file);
            return SQLITE_OK;
        case SQLITE_FCNTL_VFSNAME:
            *static_cast<char**>(argument) = sqlite3_mprintf("%s", StoreVfsName());
            return SQLITE_OK;
        case SQLITE_FCNTL_SIZE_HINT:
            return SQLITE_OK;
        default:
            return SQLITE_NOTFOUND;
    }
}

int SectorSize(sqlite3_file*) {
    return 4096;
}

int DeviceCharacteristics(sqlite3_file*) {
    return SQLITE_IOCAP_POWERSAFE_OVERWRITE;
}

/// The methods of every file the VFS opens: of version 1, so SQLite never maps
/// a store into memory and reads each page through Read.
const sqlite3_io_methods kFileMethods = {
    1,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// ---- The VFS methods ------------------------------------------------------------------

/// The system's own VFS, for what has nothing to do with files.
sqlite3_vfs* SystemVfs() {
    static sqlite3_vfs* system = sqlite3_vfs_find("unix");
    return system;
}

/// Opens the main file: the store that was offered for `path`.
int OpenMain(const char* path, VfsFile& file, int flags) {
    if (!hasOffer || offered.path != path) {
        return Fail(SQLITE_CANTOPEN, ERROR_REGISTRY_IO_FAILED,
                    "The registry store " + std::string(path) + " was not checked before use.");
    }
    if ((flags & SQLITE_OPEN_READWRITE) != 0 && !offered.writable) {
        return Fail(SQLITE_CANTOPEN, ERROR_ACCESS_DENIED,
                    "The registry store " + offered.path + " was opened for reading only.");
    }
    auto* store = new ServedStore;
    store->path = offered.path;
    store->folder = std::move(offered.folder);
    store->owner = offered.owner;
    store->writable = offered.writable;
    file.fd = offered.file.Release();
    file.store = store;
    file.path = store->path;
    servedStores.push_back(store);
    hasOffer = false;
    offered = CheckedStore();
    return SQLITE_OK;
}

/// Opens the rollback journal `name` of `store`, making it when `create`.
int OpenJournal(ServedStore& store, const std::string& name, bool create, VfsFile& file) {
    const std::string path = Join(FolderOf(store.path), name);
    const int mode = store.writable ? O_RDWR : O_RDONLY;
    const int flags = mode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = openat(store.folder.Get(), name.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create && store.writable) {
        // Made here, exclusively, with the store's own mode.
        struct stat info;
        const mode_t storeMode =
            fstatat(store.folder.Get(), NameOf(store.path).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                ? info.st_mode & 0644
                : 0600;
        fd = openat(store.folder.Get(), name.c_str(), flags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 && fchmod(fd, storeMode) != 0) {
            const int error = errno;
            close(fd);
            unlinkat(store.folder.Get(), name.c_str(), 0);
            return FailErrno(SQLITE_CANTOPEN, error, "The journal " + path + " could not be made");
        }
        file.syncFolder = fd >= 0;
    }
    if (fd < 0) {
        return FailErrno(SQLITE_CANTOPEN, errno, "The journal " + path + " could not be opened");
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || CheckSideFile(path, info, store.owner) != ERROR_SUCCESS) {
        close(fd);
        vfsFailure = ERROR_ACCESS_DENIED;
        return SQLITE_CANTOPEN;
    }
    file.fd = fd;
    file.owner = &store;
    file.path = path;
    return SQLITE_OK;
}

int Open(sqlite3_vfs*, const char* path, sqlite3_file* base, int flags, int* outFlags) {
    base->pMethods = nullptr;
    if (path == nullptr) {
        // Temporary files stay in memory (temp_store = MEMORY).
        return Fail(SQLITE_CANTOPEN, ERROR_REGISTRY_IO_FAILED,
                    "The registry store asked for a temporary file.");
    }
    auto* file = new (base) VfsFile;
    int rc = SQLITE_CANTOPEN;
    std::string name;
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
        rc = OpenMain(path, *file, flags);
    } else if (ServedStore* store = StoreOfSideFile(path, name)) {
        if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0) {
            rc = OpenJournal(*store, name, (flags & SQLITE_OPEN_CREATE) != 0, *file);
        } else {
            rc = Fail(SQLITE_CANTOPEN, ERROR_REGISTRY_IO_FAILED,
                      "The registry store " + store->path +
                          " needs a write-ahead log, which vesk does not keep.");
        }
    } else {
        rc = Fail(SQLITE_CANTOPEN, ERROR_REGISTRY_IO_FAILED,
                  "The file " + std::string(path) + " is not a side file of an open store.");
    }
    if (rc != SQLITE_OK) {
        file->~VfsFile();
        return rc;
    }
    if (outFlags != nullptr) {
        const bool writable =
            file->store != nullptr ? file->store->writable : file->owner->writable;
        *outFlags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    }
    base->pMethods = &kFileMethods;
    return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* path, int syncFolder) {
    std::string name;
    ServedStore* store = StoreOfSideFile(path, name);
    if (store == nullptr) {
        return Fail(SQLITE_IOERR_DELETE, ERROR_REGISTRY_IO_FAILED,
                    "The file " + std::string(path) + " is not a side file of an open store.");
    }
    if (unlinkat(store->folder.Get(), name.c_str(), 0) != 0) {
        return errno == ENOENT
                   ? SQLITE_IOERR_DELETE_NOENT
                   : FailErrno(SQLITE_IOERR_DELETE, errno,
                               "The file " + std::string(path) + " could not be removed");
    }
    const int error = syncFolder != 0 ? SyncFolder(store->folder.Get()) : 0;
    if (error != 0) {
        return FailErrno(SQLITE_IOERR_DIR_FSYNC, error,
                         "The removal of " + std::string(path) + " could not be made durable");
    }
    return SQLITE_OK;
}

int Access(sqlite3_vfs*, const char* path, int flags, int* result) {
    *result = 0;
    std::string name;
    ServedStore* store = StoreOfSideFile(path, name);
    if (store == nullptr) {
        return SQLITE_OK;  // nothing else is ever there for SQLite
    }
    struct stat info;
    if (fstatat(store->folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT
                   ? SQLITE_OK
                   : FailErrno(SQLITE_IOERR_ACCESS, errno,
                               "The file " + std::string(path) + " could not be examined");
    }
    if (CheckSideFile(path, info, store->owner) != ERROR_SUCCESS) {
        vfsFailure = ERROR_ACCESS_DENIED;
        return SQLITE_IOERR_ACCESS;
    }
    if (flags == SQLITE_ACCESS_EXISTS) {
        // An empty journal is as good as none, as SQLite's own VFS takes it.
        *result = info.st_size > 0;
    } else {
        *result = faccessat(store->folder.Get(), name.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    }
    return SQLITE_OK;
}

int FullPathname(sqlite3_vfs*, const char* path, int size, char* out) {
    // Every path SQLite gets from vesk is absolute and without links already.
    const size_t length = std::strlen(path);
    if (length + 1 > static_cast<size_t>(size)) {
        return SQLITE_CANTOPEN;
    }
    std::memcpy(out, path, length + 1);
    return SQLITE_OK;
}

void* NoDlOpen(sqlite3_vfs*, const char*) {
    return nullptr;
}
void NoDlError(sqlite3_vfs*, int size, char* message) {
    if (size > 0) {
        message[0] = '\0';
    }
}
void (*NoDlSym(sqlite3_vfs*, void*, const char*))(void) {
    return nullptr;
}
void NoDlClose(sqlite3_vfs*, void*) {}

int Randomness(sqlite3_vfs*, int size, char* out) {
    return SystemVfs()->xRandomness(SystemVfs(), size, out);
}
int Sleep(sqlite3_vfs*, int microseconds) {
    return SystemVfs()->xSleep(SystemVfs(), microseconds);
}
int CurrentTime(sqlite3_vfs*, double* now) {
    return SystemVfs()->xCurrentTime(SystemVfs(), now);
}
int GetLastError(sqlite3_vfs*, int, char*) {
    return 0;
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
    return SystemVfs()->xCurrentTimeInt64(SystemVfs(), now);
}

}  // namespace

const char* StoreVfsName() {
    static sqlite3_vfs vfs = {
        2,
        static_cast<int>(sizeof(VfsFile)),
        static_cast<int>(kLongestVfsPath),
        nullptr,
        "vesk",
        nullptr,
        Open,
        Delete,
        Access,
        FullPathname,
        NoDlOpen,
        NoDlError,
        NoDlSym,
        NoDlClose,
        Randomness,
        Sleep,
        CurrentTime,
        GetLastError,
        CurrentTimeInt64,
        nullptr,
        nullptr,
        nullptr,
    };
    static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    (void)registered;
    return vfs.zName;
}

void OfferCheckedStore(CheckedStore store) {
    offered = std::move(store);
    hasOffer = true;
}

void ForgetOfferedStore() {
    offered = CheckedStore();
    hasOffer = false;
}

LONG TakeVfsFailure() {
    const LONG failure = vfsFailure;
    vfsFailure = ERROR_SUCCESS;
    return failure;
}

pid_t LastLockHolder(std::string& path) {
    path = lockedPath;
    return lockHolder;
}
