#include "platform/posix/store/sqlite_connection.h"

#include <sys/mman.h>

#include "platform/posix/store/store_file.h"
#include "platform/posix/trusted_files.h"

// ---- Failures --------------------------------------------------------------

namespace {

/// One primary SQLite result code and the platform's code it becomes.
struct SqliteErrorRow {
    int sqlite;
    LONG code;
};

/// Every primary result code that can end a statement. Those that name a file
/// operation (CANTOPEN, IOERR) are refined by errno first.
const SqliteErrorRow kSqliteErrors[] = {
    {SQLITE_PERM, ERROR_ACCESS_DENIED},
    {SQLITE_READONLY, ERROR_ACCESS_DENIED},
    {SQLITE_AUTH, ERROR_ACCESS_DENIED},
    {SQLITE_CORRUPT, ERROR_BADDB},
    {SQLITE_NOTADB, ERROR_BADDB},
    {SQLITE_FORMAT, ERROR_BADDB},
    {SQLITE_ERROR, ERROR_BADDB},  // a statement that does not fit the file's schema
    {SQLITE_CONSTRAINT, ERROR_BADDB},
    {SQLITE_MISMATCH, ERROR_BADDB},
    {SQLITE_TOOBIG, ERROR_INVALID_PARAMETER},
    {SQLITE_RANGE, ERROR_INVALID_PARAMETER},
    {SQLITE_NOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {SQLITE_CANTOPEN, ERROR_REGISTRY_IO_FAILED},
    {SQLITE_IOERR, ERROR_REGISTRY_IO_FAILED},
    {SQLITE_FULL, ERROR_REGISTRY_IO_FAILED},
    {SQLITE_BUSY, ERROR_REGISTRY_IO_FAILED},
    {SQLITE_LOCKED, ERROR_REGISTRY_IO_FAILED},
    {SQLITE_PROTOCOL, ERROR_REGISTRY_IO_FAILED},
};

}  // namespace

LONG ErrorFromSqlite(sqlite3* db, int rc) {
    const int primary = rc & 0xff;
    if (db != nullptr && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR)) {
        const int error = sqlite3_system_errno(db);
        if (error != 0) {
            return ErrorFromErrno(error);
        }
    }
    for (const SqliteErrorRow& row : kSqliteErrors) {
        if (row.sqlite == primary) {
            return row.code;
        }
    }
    return ERROR_REGISTRY_IO_FAILED;
}

// ---- Settings --------------------------------------------------------------

namespace {

/// How long a writer waits for another process's write transaction, or for
/// readers to finish before it commits.
constexpr int kBusyTimeoutMilliseconds = 10000;

/// One of sqlite3_db_config's on/off settings and the value it gets.
struct SwitchSetting {
    int option;
    int value;
};

const SwitchSetting kSwitches[] = {
    {SQLITE_DBCONFIG_DEFENSIVE, 1},
    {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
    {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
    {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
    {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
    {SQLITE_DBCONFIG_DQS_DDL, 0},
    {SQLITE_DBCONFIG_DQS_DML, 0},
};

/// One of sqlite3_limit's limits and its value. The stand-in's own statements
/// and schema are short and flat; anything beyond these is not ours.
struct LimitSetting {
    int limit;
    int value;
};

const LimitSetting kLimits[] = {
    {SQLITE_LIMIT_SQL_LENGTH, 4096},        {SQLITE_LIMIT_EXPR_DEPTH, 32},
    {SQLITE_LIMIT_COMPOUND_SELECT, 2},      {SQLITE_LIMIT_VDBE_OP, 10000},
    {SQLITE_LIMIT_FUNCTION_ARG, 8},         {SQLITE_LIMIT_ATTACHED, 0},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 64}, {SQLITE_LIMIT_VARIABLE_NUMBER, 16},
    {SQLITE_LIMIT_TRIGGER_DEPTH, 1},
};

/// Applies to a new connection `db` the settings of every store connection:
/// SQLite's defensive settings (no writes to the schema or the file outside
/// SQL, no functions or virtual tables trusted from the schema, no triggers or
/// views), tight limits on statements, no memory mapping, a small page cache,
/// cell size checks, and for a writer the durability of every commit (its
/// journal's removal included). Returns SQLITE_OK or the failure.
int ApplyStoreSettings(sqlite3* db, bool writable) {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
    for (const SwitchSetting& setting : kSwitches) {
        int now = 0;
        const int rc = sqlite3_db_config(db, setting.option, setting.value, &now);
        if (rc != SQLITE_OK) {
            return rc;
        }
    }
    for (const LimitSetting& setting : kLimits) {
        sqlite3_limit(db, setting.limit, setting.value);
    }
    int64_t noMapping = 0;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_MMAP_SIZE, &noMapping);
    // A walk reads each page once: with the default cache of 2 MiB a process
    // listing a big key would grow with the key for nothing. In rollback-journal
    // mode EXTRA also syncs the folder once the journal is gone, so that a
    // committed write never comes back as a hot journal after a power cut.
    return sqlite3_exec(db,
                        writable ? "PRAGMA cache_size = -256; PRAGMA cell_size_check = ON;"
                                   " PRAGMA synchronous = EXTRA"
                                 : "PRAGMA cache_size = -256; PRAGMA cell_size_check = ON",
                        nullptr, nullptr, nullptr);
}

}  // namespace

// ---- Statements ------------------------------------------------------------

CStatement::~CStatement() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

void CStatement::Bind(int index, int64_t value) {
    const int rc = sqlite3_bind_int64(statement_, index, value);
    if (bindError_ == SQLITE_OK) {
        bindError_ = rc;
    }
}

void CStatement::Bind(int index, const std::string& bytes) {
    Bind(index, Blob{bytes.data(), bytes.size()});
}

void CStatement::Bind(int index, const Blob& blob) {
    // A null pointer would bind NULL, not an empty BLOB.
    const int rc = blob.size == 0 ? sqlite3_bind_zeroblob(statement_, index, 0)
                                  : sqlite3_bind_blob64(statement_, index, blob.bytes, blob.size,
                                                        SQLITE_STATIC);
    if (bindError_ == SQLITE_OK) {
        bindError_ = rc;
    }
}

int CStatement::Step() {
    if (bindError_ != SQLITE_OK) {
        return bindError_;
    }
    return sqlite3_step(statement_);
}

std::string CStatement::Bytes(int column) const {
    // The bytes first, then their count: reading them may convert the column.
    const void* data = sqlite3_column_blob(statement_, column);
    const auto size = static_cast<size_t>(sqlite3_column_bytes(statement_, column));
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

// ---- Marks -----------------------------------------------------------------

bool CStoreHeaderView::Map(int fd) {
    Unmap();
    void* mapped = mmap(nullptr, kStoreHeaderSize, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        return false;
    }
    header_ = static_cast<const volatile unsigned char*>(mapped);
    return true;
}

void CStoreHeaderView::Unmap() {
    if (header_ != nullptr) {
        munmap(const_cast<unsigned char*>(header_), kStoreHeaderSize);
        header_ = nullptr;
    }
}

void CStoreHeaderView::Take(CStoreHeaderView& other) {
    Unmap();
    header_ = other.header_;
    other.header_ = nullptr;
}

bool CStoreHeaderView::ChangeCounter(uint32_t& counter) const {
    return header_ != nullptr && ReadChangeCounter(header_, counter);
}

// ---- The connection --------------------------------------------------------

LONG CStoreConnection::OpenFile(const std::string& path, int flags) {
    Close();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    const bool writable = (flags & SQLITE_OPEN_READWRITE) != 0;
    if (rc == SQLITE_OK) {
        rc = ApplyStoreSettings(db, writable);
    }
    if (rc != SQLITE_OK) {
        const LONG error = ErrorFromSqlite(db, rc);
        sqlite3_close(db);
        return error;
    }
    db_ = db;
    writable_ = writable;
    // A fresh connection starts a fresh history: no version seen before matches.
    ++ownWrites_;
    return ERROR_SUCCESS;
}

// The trust rule: the owner of a store is the user who owns its file. Other
// local users may read a store that its owner made readable, and nothing more.
// OpenStoreFile has checked that nobody else can write the store, its folder or
// any folder above it, so nobody else can plant a journal that SQLite would
// replay, or swap the file that SQLite opens by the name checked; and only the
// owner's connection is ever writable.
LONG CStoreConnection::OpenStore(StoreFile& file) {
    const LONG result =
        OpenFile(file.path, file.writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (!file.writable) {
        writeRefusal_ = file.writeRefusal;
        return ERROR_SUCCESS;
    }
    if (file.walMode) {
        // Left by an earlier version: back to a rollback journal, which
        // checkpoints the WAL and removes the side files. Should another
        // process still hold it in WAL mode, it stays so for now.
        Execute("PRAGMA journal_mode = DELETE");
    }
    header_.Take(file.header);
    return ERROR_SUCCESS;
}

LONG CStoreConnection::OpenFresh(const std::string& path) {
    const LONG result = OpenFile(path, SQLITE_OPEN_READWRITE);
    schemaChecked_ = result == ERROR_SUCCESS;  // built here, by this connection
    return result;
}

void CStoreConnection::Close() {
    for (sqlite3_stmt*& statement : statements_) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    sqlite3_close(db_);
    db_ = nullptr;
    header_.Unmap();
    writeRefusal_.clear();
    writable_ = false;
    inTransaction_ = false;
    writing_ = false;
    schemaChecked_ = false;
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
        const int rc =
            sqlite3_prepare_v3(db_, SqlText(sql), -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(slot);
            slot = nullptr;
            return Error(rc);
        }
    }
    statement = slot;
    return ERROR_SUCCESS;
}

LONG CStoreConnection::CheckSchema() {
    CSchemaCheck check;
    const LONG result =
        QueryRows(Sql::kSchema, NoParameters, [&](CStatement& row) { return check.Take(row); });
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return check.Complete() ? ERROR_SUCCESS : ERROR_BADDB;
}

LONG CStoreConnection::Begin(bool write) {
    LONG result = Run(write ? Sql::kBeginImmediate : Sql::kBegin, NoParameters);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    inTransaction_ = true;
    writing_ = write;
    if (!schemaChecked_) {
        result = CheckSchema();
        if (result != ERROR_SUCCESS) {
            Rollback();
            return result;
        }
        schemaChecked_ = true;
    }
    return ERROR_SUCCESS;
}

LONG CStoreConnection::Commit() {
    const LONG result = Run(Sql::kCommit, NoParameters);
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
        Run(Sql::kRollback, NoParameters);
    }
    inTransaction_ = false;
    writing_ = false;
}

LONG CStoreConnection::Version(TreeVersion& version) {
    bool found = false;
    const LONG result = Query(
        Sql::kDataVersion, NoParameters,
        [&](CStatement& row) { version.dataVersion = row.Integer(0); }, found);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    version.ownWrites = ownWrites_;
    // PRAGMA data_version always answers with its one row.
    return found ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

StoreMark CStoreConnection::Mark() const {
    StoreMark mark;
    mark.ownWrites = ownWrites_;
    mark.valid = writable_ && header_.ChangeCounter(mark.changeCounter);
    return mark;
}
