// The store's file in three sections: where it lives, opening it, making it.
#include "platform/posix/store/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/failure_detail.h"
#include "platform/posix/file_time.h"
#include "platform/posix/run_environment.h"
#include "platform/posix/store/key_tree.h"
#include "platform/posix/store/store_schema.h"
#include "platform/posix/store/user_entry.h"
#include "platform/posix/store/wal_leftover.h"
#include "platform/posix/files/file_replacement.h"
#include "platform/posix/files/whole_file_io.h"
#include "platform/posix/trusted_files.h"

// ---- Where it lives -----------------------------------------------------------

bool FindStoreLocation(std::string& path) {
    if (const char* store = NonEmptyEnvironment("VESK_REGISTRY")) {
        path = store;
        return true;
    }
    const char* data = NonEmptyEnvironment("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        path = std::string(data) + "/vesk/registry.db";
        return true;
    }
    if (const char* home = NonEmptyEnvironment("HOME")) {
        path = std::string(home) + "/.local/share/vesk/registry.db";
        return true;
    }
    UserEntry entry;
    if (!FindUser(kSystemUserEntrySources, geteuid(), entry) || entry.home.empty()) {
        FailWith(ERROR_REGISTRY_IO_FAILED,
                 "The registry store has no place: HOME is not set and the user (uid " +
                     std::to_string(geteuid()) +
                     ") has no home folder in the password database. Set VESK_REGISTRY or "
                     "HOME.");
        return false;
    }
    path = entry.home + "/.local/share/vesk/registry.db";
    return true;
}

std::string CurrentLoginName() {
    return LoginNameOf(geteuid(), kSystemUserEntrySources);
}

// ---- Opening it -----------------------------------------------------------------

namespace {

/// The flags a store file is opened with: never through a link, never
/// waiting on a FIFO or becoming a terminal.
constexpr int kStoreFileFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

/// The name of a fresh store while it is built, before it is moved into
/// place: "." and the store's name, kFreshStem and MakeTemporaryFile's digits.
constexpr char kFreshStem[] = ".new-";

/// The longest path of a store: every name made from it, the fresh store's
/// journal the longest of them ("/x/.registry.db.new-123456-journal"), must
/// fit the VFS's paths.
constexpr char kJournalSuffix[] = "-journal";
constexpr size_t kLongestStorePath = kLongestVfsPath - 1 - (sizeof(kFreshStem) - 1) -
                                     kTemporaryDigits - (sizeof(kJournalSuffix) - 1);

/// Refuses the store's path `path` when it is longer than kLongestStorePath.
LONG CheckPathLength(const std::string& path) {
    if (path.size() <= kLongestStorePath) {
        return ERROR_SUCCESS;
    }
    return FailWith(ERROR_REGISTRY_IO_FAILED,
                    "The path of the registry store is too long: " + std::to_string(path.size()) +
                        " bytes, where a path may have " + std::to_string(kLongestStorePath) +
                        " at most (" + path.substr(0, 40) + "...).");
}

/// Reads exactly `size` bytes from the start of the store `fd` at `path`.
/// Returns 0, ERROR_BADDB for a shorter file, or the code of the failure.
LONG ReadStart(int fd, const std::string& path, unsigned char* bytes, size_t size) {
    size_t got = 0;
    const int error = ReadAt(fd, bytes, size, 0, got);
    if (error != 0) {
        return FailWithErrno(error, "The registry store " + path + " could not be read");
    }
    if (got < size) {
        return FailWith(ERROR_BADDB, "The file " + path + " is not a registry store: it " +
                                         (got == 0 ? "is empty." : "is too short."));
    }
    return ERROR_SUCCESS;
}

/// Opens the store file `place.name` in the folder of `place`, read-write when
/// `mine`, else (or when that is refused) read-only. Returns the descriptor,
/// or -1 with the failure's code in `result`.
int OpenFileOf(const FilePlace& place, bool mine, bool& writable, LONG& result) {
    const int folder = place.folderFd.Get();
    int fd = -1;
    writable = false;
    if (mine) {
        fd = openat(folder, place.name.c_str(), O_RDWR | kStoreFileFlags);
        writable = fd >= 0;
    }
    if (fd < 0 && (!mine || errno == EACCES || errno == EROFS)) {
        fd = openat(folder, place.name.c_str(), O_RDONLY | kStoreFileFlags);
    }
    if (fd >= 0) {
        return fd;
    }
    const std::string path = place.Path();
    if (errno == ENOENT) {
        result = ERROR_FILE_NOT_FOUND;
    } else if (errno == EACCES) {
        result = FailWith(ERROR_ACCESS_DENIED, "The registry store " + path +
                                                   " may not be read by this user (uid " +
                                                   std::to_string(geteuid()) + ").");
    } else {
        result = FailWithErrno(errno, "The registry store " + path + " could not be opened");
    }
    return -1;
}

/// Why the store `path`, owned by `owner`, may not be written by this user.
std::string WriteRefusal(const std::string& path, uid_t owner) {
    return owner != geteuid() ? "The registry store " + path +
                                    " belongs to another user: only its owner may change it."
                              : "The registry store " + path + " is read-only.";
}

}  // namespace

LONG OpenStoreFile(const std::string& path, StoreFile& file) {
    FilePlace place;
    LONG result = FollowPathToFile(path, {kStoreWhat, false}, place);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const std::string full = place.Path();
    result = CheckPathLength(full);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    struct stat info;
    if (fstatat(place.folderFd.Get(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT
                   ? ERROR_FILE_NOT_FOUND
                   : FailWithErrno(errno, "The registry store " + full + " could not be examined");
    }
    // Nothing but a regular file is ever opened: a FIFO could block, a device
    // could answer anything.
    result = CheckFileItself(full, info, kStoreWhat);
    if (result == ERROR_BADDB) {
        return result;
    }
    bool writable = false;
    CDescriptor fd(OpenFileOf(place, info.st_uid == geteuid(), writable, result));
    if (fd.Get() < 0) {
        return result;
    }
    if (fstat(fd.Get(), &info) != 0) {
        return FailWithErrno(errno, "The registry store " + full + " could not be examined");
    }
    const uid_t owner = info.st_uid;
    result = CheckPlace(place, owner, kStoreWhat);
    if (result == ERROR_SUCCESS) {
        result = CheckFileItself(full, info, kStoreWhat);
    }
    unsigned char header[kStoreHeaderSize];
    if (result == ERROR_SUCCESS) {
        result = ReadStart(fd.Get(), full, header, sizeof(header));
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const StoreHeaderFacts facts = ReadStoreHeader(header);
    if (!facts.ours) {
        return FailWith(ERROR_BADDB, "The file " + full + " is not a registry store: " +
                                         (facts.sqlite ? "it is an SQLite database of another "
                                                         "program, or of another layout."
                                                       : "it is not an SQLite database."));
    }
    result = FindWalLeftover(place, owner, facts, file.walMode);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    writable = writable && owner == geteuid();
    if (writable) {
        file.header.Map(fd.Get());  // without it, walks only read ahead less
    } else {
        file.writeRefusal = WriteRefusal(full, owner);
    }
    file.checked.path = full;
    file.checked.file = std::move(fd);
    file.checked.folder = std::move(place.folderFd);
    file.checked.owner = owner;
    file.checked.writable = writable;
    return ERROR_SUCCESS;
}

// ---- Making it ------------------------------------------------------------------

namespace {

/// Makes the tables and indexes of kSchemaRows, in their order.
LONG CreateTables(CStoreConnection& store) {
    for (const SchemaRow& row : kSchemaRows) {
        if (row.created) {
            const LONG result = store.Execute(row.sql);
            if (result != ERROR_SUCCESS) {
                return result;
            }
        }
    }
    return ERROR_SUCCESS;
}

/// Inserts the top-level key `id` named `name`.
LONG InsertRoot(CStoreConnection& store, int64_t id, const char* name) {
    const std::string text(name);
    const std::string folded = FoldName(text);
    const int64_t now = FileTimeNow();
    // The root rows take the first two ids: AUTOINCREMENT hands them out in order.
    const int64_t noParent = 0;
    const LONG result = store.Run(Sql::kInsertKey, Parameters(noParent, text, folded, now));
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return store.LastInsertId() == id ? ERROR_SUCCESS : ERROR_BADDB;
}

/// Builds a complete store in the empty file that `store` has just opened, in
/// one transaction: the marker, the tables, the two top keys
/// (HKEY_LOCAL_MACHINE and HKEY_USERS), and below them each of `keys` in
/// order, with the keys on the way to it.
LONG BuildFreshStore(CStoreConnection& store, const std::vector<FreshKey>& keys) {
    return store.RunTransaction(true, [&] {
        const std::string marker =
            "PRAGMA application_id = " + std::to_string(kStoreApplicationId) +
            "; PRAGMA user_version = " + std::to_string(kStoreLayoutVersion);
        LONG result = store.Execute(marker.c_str());
        if (result == ERROR_SUCCESS) {
            result = CreateTables(store);
        }
        if (result == ERROR_SUCCESS) {
            result = InsertRoot(store, kMachineRootId, "HKEY_LOCAL_MACHINE");
        }
        if (result == ERROR_SUCCESS) {
            result = InsertRoot(store, kUsersRootId, "HKEY_USERS");
        }
        int64_t id = 0;
        for (const FreshKey& key : keys) {
            if (result == ERROR_SUCCESS) {
                result = CreateKeyPath(store, TopKeyRowId(key.top), key.path, id);
            }
        }
        return result;
    });
}

/// Builds a complete store in the empty temporary file `store`.
LONG FillTemporary(CheckedStore store, const std::vector<FreshKey>& keys) {
    CStoreConnection connection;
    LONG result = connection.OpenFresh(std::move(store));
    if (result == ERROR_SUCCESS) {
        result = BuildFreshStore(connection, keys);
    }
    connection.Close();
    return result;
}

}  // namespace

LONG CreateStoreFile(const std::string& path, const std::vector<FreshKey>& keys) {
    // Before anything is made: a path too long would fail once its folders were there.
    LONG result = CheckPathLength(path);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    FilePlace place;
    result = FollowPathToFile(path, {kStoreWhat, true}, place);
    if (result == ERROR_SUCCESS) {
        result = CheckPlace(place, geteuid(), kStoreWhat);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const int folder = place.folderFd.Get();
    CNewFile temporary;
    const int error = temporary.Make(folder, "." + place.name + kFreshStem, 0600);
    if (error != 0) {
        return FailWithErrno(error, "A new registry store could not be made in " + place.folder);
    }
    CheckedStore fresh;
    fresh.path = Join(place.folder, temporary.TemporaryName());
    fresh.file.Reset(temporary.ReleaseDescriptor());
    fresh.folder.Reset(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    fresh.owner = geteuid();
    fresh.writable = true;
    result = FillTemporary(std::move(fresh), keys);
    unlinkat(folder, (temporary.TemporaryName() + kJournalSuffix).c_str(), 0);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // Unless another process's store got there first, which is then kept.
    InstallStep failed = InstallStep::kName;
    const int installError = temporary.Install(place.name, Placement::kKeepExisting, failed);
    if (installError == 0) {
        return ERROR_SUCCESS;
    }
    return FailWithErrno(
        installError,
        failed == InstallStep::kName
            ? "The new registry store could not be given the name " + place.Path()
            : "The name of the new registry store " + place.Path() + " could not be made durable");
}
