#include "platform/posix/store_connection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/store_errors.h"

namespace {

/// How long a writer waits for another process's write transaction.
constexpr int kBusyTimeoutMilliseconds = 10000;

/// The size of each region of the -shm file, as SQLite maps them. The first
/// region begins with the WAL index header: two copies of 48 bytes, of which
/// byte 12 is set once the index is built.
constexpr int kWalIndexRegionSize = 32768;
constexpr size_t kWalIndexHeaderSize = sizeof(StoreMark::header);
constexpr size_t kWalIndexBuiltByte = 12;

/// The texts of Sql, in its order. Keys sort by `folded` (a BLOB, so by
/// memcmp); values by `id`, the order in which they were first created.
// Long texts are split into adjacent literals on purpose.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
const char* const kStatementTexts[] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "PRAGMA data_version",
    "SELECT parent_id FROM keys WHERE id = ?1",
    "SELECT id FROM keys WHERE parent_id = ?1 AND folded = ?2",
    "INSERT INTO keys (parent_id, name, folded, written) VALUES (?1, ?2, ?3, ?4)",
    "SELECT 1 FROM keys WHERE parent_id = ?1 LIMIT 1",
    "DELETE FROM key_values WHERE key_id = ?1",
    "DELETE FROM keys WHERE id = ?1",
    "UPDATE keys SET written = ?2 WHERE id = ?1",
    "SELECT type, data FROM key_values WHERE key_id = ?1 AND folded = ?2",
    "UPDATE key_values SET type = ?3, data = ?4 WHERE key_id = ?1 AND folded = ?2",
    "INSERT INTO key_values (key_id, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5)",
    "DELETE FROM key_values WHERE key_id = ?1 AND folded = ?2",
    "SELECT name, folded, written FROM keys WHERE parent_id = ?1 AND folded >= ?2"
    " ORDER BY folded LIMIT 1",
    "SELECT name, folded, written FROM keys WHERE parent_id = ?1"
    " ORDER BY folded LIMIT 1 OFFSET ?2",
    "SELECT id, name, type, data FROM key_values WHERE key_id = ?1 AND id >= ?2"
    " ORDER BY id LIMIT 1",
    "SELECT id, name, type, data FROM key_values WHERE key_id = ?1"
    " ORDER BY id LIMIT 1 OFFSET ?2",
    "SELECT name, folded, written FROM keys WHERE parent_id = ?1 AND folded > ?2"
    " ORDER BY folded LIMIT ?3",
    "SELECT id, name, type, data FROM key_values WHERE key_id = ?1 AND id > ?2"
    " ORDER BY id LIMIT ?3",
    "PRAGMA journal_mode",
};
// NOLINTEND(bugprone-suspicious-missing-comma)
static_assert(sizeof(kStatementTexts) / sizeof(kStatementTexts[0]) ==
                  static_cast<size_t>(Sql::kCount),
              "one text for every statement");

/// Gives the store's -wal and -shm files, when they exist and are ours, the
/// read and write bits of the store itself. SQLite makes them with the store's
/// mode only when it creates them; after a chmod of the store (say to 0644 for
/// other readers) they would otherwise keep shutting those readers out.
void MatchSideFileModes(const std::string& path) {
    struct stat store;
    if (stat(path.c_str(), &store) != 0) {
        return;
    }
    const mode_t wanted = store.st_mode & 0666;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string side = path + suffix;
        struct stat info;
        if (stat(side.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            (info.st_mode & 07777) != wanted) {
            chmod(side.c_str(), wanted);
        }
    }
}

}  // namespace

LONG CStoreConnection::OpenFile(const std::string& path, int flags) {
    Close();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const LONG error = ErrorFromSqlite(db, rc);
        sqlite3_close(db);
        return error;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
    // A walk reads each page once: with the default cache of 2 MiB a process
    // listing a big key would grow with the key for nothing.
    const int cached = sqlite3_exec(db, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
    if (cached != SQLITE_OK) {
        const LONG error = ErrorFromSqlite(db, cached);
        sqlite3_close(db);
        return error;
    }
    db_ = db;
    writable_ = (flags & SQLITE_OPEN_READWRITE) != 0;
    // A fresh connection starts a fresh history: no version seen before matches.
    ++ownWrites_;
    return ERROR_SUCCESS;
}

LONG CStoreConnection::OpenStore(const std::string& path, bool writable) {
    LONG result = OpenFile(path, writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    if (result != ERROR_SUCCESS || !writable) {
        return result;
    }
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // A journal size limit makes the last connection's close leave an empty
    // WAL behind, so the next process neither recovers nor checkpoints it again.
    result = Execute("PRAGMA synchronous = FULL; PRAGMA journal_size_limit = 1048576");
    if (result != ERROR_SUCCESS) {
        Close();
        return result;
    }
    MatchSideFileModes(path);
    return ERROR_SUCCESS;
}

LONG CStoreConnection::OpenFresh(const std::string& path) {
    return OpenFile(path, SQLITE_OPEN_READWRITE);
}

void CStoreConnection::Close() {
    for (sqlite3_stmt*& statement : statements_) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    sqlite3_close(db_);
    db_ = nullptr;
    walChecked_ = false;
    walIndex_ = false;
    mainFile_ = nullptr;
    writable_ = false;
    inTransaction_ = false;
    writing_ = false;
}

LONG CStoreConnection::Error(int rc) const {
    return ErrorFromSqlite(db_, rc);
}

LONG CStoreConnection::Execute(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return Error(rc);
    }
    return ERROR_SUCCESS;
}

LONG CStoreConnection::Prepare(Sql sql, sqlite3_stmt*& statement) {
    sqlite3_stmt*& slot = statements_[static_cast<int>(sql)];
    if (slot == nullptr) {
        const int rc = sqlite3_prepare_v3(db_, kStatementTexts[static_cast<int>(sql)], -1,
                                          SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(slot);
            slot = nullptr;
            return Error(rc);
        }
    }
    statement = slot;
    return ERROR_SUCCESS;
}

LONG CStoreConnection::Run(Sql sql) {
    sqlite3_stmt* prepared = nullptr;
    const LONG result = Prepare(sql, prepared);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    CStatement statement(prepared);
    const int rc = statement.Step();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        return Error(rc);
    }
    return ERROR_SUCCESS;
}

LONG CStoreConnection::Begin(bool write) {
    const LONG result = Run(write ? Sql::kBeginImmediate : Sql::kBegin);
    if (result == ERROR_SUCCESS) {
        inTransaction_ = true;
        writing_ = write;
    }
    return result;
}

LONG CStoreConnection::Commit() {
    const LONG result = Run(Sql::kCommit);
    if (result != ERROR_SUCCESS) {
        Rollback();
        return result;
    }
    if (writing_) {
        ++ownWrites_;
    }
    inTransaction_ = false;
    writing_ = false;
    return ERROR_SUCCESS;
}

void CStoreConnection::Rollback() {
    if (inTransaction_ && !sqlite3_get_autocommit(db_)) {
        Run(Sql::kRollback);
    }
    inTransaction_ = false;
    writing_ = false;
}

LONG CStoreConnection::Version(StoreVersion& version) {
    sqlite3_stmt* prepared = nullptr;
    const LONG result = Prepare(Sql::kDataVersion, prepared);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    CStatement statement(prepared);
    const int rc = statement.Step();
    if (rc != SQLITE_ROW) {
        return Error(rc);
    }
    version.dataVersion = statement.Integer(0);
    version.ownWrites = ownWrites_;
    return ERROR_SUCCESS;
}

bool StoreMark::Matches(const StoreMark& other) const {
    return valid && other.valid && ownWrites == other.ownWrites &&
           std::memcmp(header, other.header, sizeof(header)) == 0;
}

StoreMark CStoreConnection::Mark() {
    StoreMark mark;
    mark.ownWrites = ownWrites_;
    if (!walIndex_ || !writable_) {
        return mark;
    }
    // The region is mapped already: a transaction of this connection mapped it.
    void volatile* region = nullptr;
    if (mainFile_->pMethods->xShmMap(mainFile_, 0, kWalIndexRegionSize, 0, &region) != SQLITE_OK ||
        region == nullptr) {
        return mark;
    }
    // Read as SQLite reads it: a writer rewrites the second copy, then the
    // first, so two equal copies are a header that no commit is halfway through.
    const unsigned char* index =
        const_cast<const unsigned char*>(static_cast<const volatile unsigned char*>(region));
    unsigned char second[kWalIndexHeaderSize];
    std::memcpy(mark.header, index, kWalIndexHeaderSize);
    mainFile_->pMethods->xShmBarrier(mainFile_);
    std::memcpy(second, index + kWalIndexHeaderSize, kWalIndexHeaderSize);
    mark.valid = mark.header[kWalIndexBuiltByte] != 0 &&
                 std::memcmp(mark.header, second, kWalIndexHeaderSize) == 0;
    return mark;
}

LONG CStoreConnection::CheckWalIndex() {
    if (walChecked_) {
        return ERROR_SUCCESS;
    }
    std::string mode;
    bool found = false;
    const LONG result = Query(
        Sql::kJournalMode, [](CStatement&) {}, [&](CStatement& s) { mode = s.Bytes(0); }, found);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    walChecked_ = true;
    // The WAL index is read through the VFS methods of the store's file.
    sqlite3_file* file = nullptr;
    walIndex_ = mode == "wal" &&
                sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK &&
                file != nullptr && file->pMethods != nullptr && file->pMethods->iVersion >= 2;
    mainFile_ = walIndex_ ? file : nullptr;
    return ERROR_SUCCESS;
}
