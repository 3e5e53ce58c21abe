#include "platform/posix/store/sqlite_connection.h"

#include <sys/mman.h>

#include <unistd.h>

#include "platform/posix/failure_detail.h"
#include "platform/posix/store/store_vfs.h"
#include "platform/posix/store/wal_leftover.h"
#include "platform/posix/files/process_name.h"

// ---- Settings --------------------------------------------------------------

namespace {

/// The most that SQLite may take in one allocation. Nothing that vesk reads
/// needs more (names and data are bounded in the statements); only a damaged
/// store can ask for it, through a huge entry of an index that a search
/// passes, and that is refused instead of taking the memory.
constexpr int kLargestAllocation = 16 << 20;

/// SQLite's own allocator, which the capped one hands every allocation to.
sqlite3_mem_methods systemAllocator;
/// Whether the capped allocator refused an allocation since it was last asked.
bool refusedAllocation = false;

void* CappedMalloc(int size) {
    if (size > kLargestAllocation) {
        refusedAllocation = true;
        return nullptr;
    }
    return systemAllocator.xMalloc(size);
}

void* CappedRealloc(void* memory, int size) {
    if (size > kLargestAllocation) {
        refusedAllocation = true;
        return nullptr;
    }
    return systemAllocator.xRealloc(memory, size);
}

}  // namespace

void ConfigureSqlite() {
    static const bool configured = [] {
        // Not counting the memory SQLite uses spares a lock on every
        // allocation. Both take effect only before SQLite's first use in the
        // process.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &systemAllocator) == SQLITE_OK) {
            sqlite3_mem_methods capped = systemAllocator;
            capped.xMalloc = CappedMalloc;
            capped.xRealloc = CappedRealloc;
            sqlite3_config(SQLITE_CONFIG_MALLOC, &capped);
        }
        return true;
    }();
    (void)configured;
}

namespace {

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
/// views), tight limits on statements, a small page cache,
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
    // A walk reads each page once: with the default cache of 2 MiB a process
    // listing a big key would grow with the key for nothing. The store's VFS
    // keeps no temporary file: what SQLite would put in one stays in memory. In rollback-journal
    // mode EXTRA also syncs the folder once the journal is gone, so that a
    // committed write never comes back as a hot journal after a power cut.
    return sqlite3_exec(db,
                        writable ? "PRAGMA cache_size = -256; PRAGMA cell_size_check = ON;"
                                   " PRAGMA temp_store = MEMORY; PRAGMA synchronous = EXTRA"
                                 : "PRAGMA cache_size = -256; PRAGMA cell_size_check = ON;"
                                   " PRAGMA temp_store = MEMORY",
                        nullptr, nullptr, nullptr);
}

}  // namespace

// ---- Failures --------------------------------------------------------------

namespace {

/// One primary SQLite result code and the platform's code it becomes.
struct SqliteErrorRow {
    int sqlite;
    LONG code;
};

/// Every primary result code that can end a statement (all but OK, ROW, DONE,
/// and NOTFOUND, EMPTY, NOTICE and WARNING, which none returns). Those that
/// name a file operation (CANTOPEN, IOERR) are refined by errno first.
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
    {SQLITE_NOLFS, ERROR_REGISTRY_IO_FAILED},
    {SQLITE_INTERRUPT, ERROR_REGISTRY_IO_FAILED},
    {SQLITE_ABORT, ERROR_REGISTRY_IO_FAILED},
    {SQLITE_SCHEMA, ERROR_REGISTRY_IO_FAILED},  // the schema changed under a statement
    {SQLITE_INTERNAL, ERROR_REGISTRY_IO_FAILED},
    {SQLITE_MISUSE, ERROR_REGISTRY_IO_FAILED},
};

}  // namespace

LONG ErrorFromSqlite(sqlite3* db, int rc) {
    const int primary = rc & 0xff;
    if (primary == SQLITE_NOMEM && refusedAllocation) {
        return ERROR_BADDB;  // no memory was short: a damaged store asked for too much
    }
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

namespace {

/// Who holds the lock on the store that the last busy answer met.
std::string LockedBy() {
    std::string path;
    const pid_t holder = LastLockHolder(path);
    if (holder <= 0) {
        return "another process";
    }
    const std::string name = ProcessName(holder);
    return "process " + std::to_string(holder) + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace

std::string DescribeSqliteFailure(sqlite3* db, int rc, const std::string& path) {
    const std::string store = "The registry store " + path;
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if ((rc & 0xff) == SQLITE_NOMEM && refusedAllocation) {
        return store + " holds an entry far bigger than any that vesk makes: it is damaged.";
    }
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return store + " is locked by " + LockedBy() + ": vesk waited " +
                   std::to_string(kBusyTimeoutMilliseconds / 1000) + " seconds for it.";
        case SQLITE_READONLY:
            if (rc == SQLITE_READONLY_ROLLBACK) {
                return store + " holds a write that did not finish (" + path +
                       "-journal): only its owner can roll it back, by running vesk once.";
            }
            if (rc == SQLITE_READONLY_DBMOVED) {
                return store + " was moved or removed while vesk had it open.";
            }
            return store + " is read-only.";
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_FORMAT:
            return store + " is damaged: " + message + ".";
        case SQLITE_ERROR:
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
            return store + " holds tables or rows that vesk never makes: " + message + ".";
        case SQLITE_FULL:
            return "The disk that holds the registry store " + path + " is full.";
        case SQLITE_NOMEM:
            return "There was not enough memory to use the registry store " + path + ".";
        case SQLITE_TOOBIG:
            return store + " holds a name or data too big for vesk.";
        default:
            return store + " could not be read or written: " + message + ".";
    }
}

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

LONG CStatement::Damaged(const std::string& fault) const {
    const char* path = sqlite3_db_filename(sqlite3_db_handle(statement_), "main");
    return FailWith(ERROR_BADDB, "The registry store " + std::string(path != nullptr ? path : "") +
                                     " holds " + fault +
                                     ", which vesk never writes: the store is damaged.");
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

LONG CStoreConnection::OpenChecked(CheckedStore file) {
    Close();
    path_ = file.path;
    const bool writable = file.writable;
    OfferCheckedStore(std::move(file));
    int rc = sqlite3_open_v2(
        path_.c_str(), &db_,
        (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX,
        StoreVfsName());
    ForgetOfferedStore();
    if (rc == SQLITE_OK) {
        rc = ApplyStoreSettings(db_, writable);
    }
    if (rc != SQLITE_OK) {
        const LONG error = Error(rc);
        Close();
        return error;
    }
    writable_ = writable;
    // A fresh connection starts a fresh history: no version seen before matches.
    ++ownWrites_;
    return ERROR_SUCCESS;
}

// The trust rule: the owner of a store is the user who owns its file. Other
// local users may read a store that its owner made readable, and nothing more.
// OpenStoreFile has checked that nobody else can write the store or its folder
// or change a folder above it (a sticky one, as /tmp, lets nobody rename what
// another user put there), and every side file already there; SQLite reaches the
// store and its journal only through the descriptors checked (store_vfs.h);
// and only the owner's connection is ever writable.
LONG CStoreConnection::OpenStore(StoreFile& file) {
    if (file.walMode) {
        const LONG result =
            EndWalMode(file.checked.path, file.checked.file.Get(), file.checked.writable);
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    const LONG result = OpenChecked(std::move(file.checked));
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (!writable_) {
        writeRefusal_ = file.writeRefusal;
        return ERROR_SUCCESS;
    }
    header_.Take(file.header);
    return ERROR_SUCCESS;
}

LONG CStoreConnection::OpenFresh(CheckedStore file) {
    const LONG result = OpenChecked(std::move(file));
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
    const LONG failure = TakeVfsFailure();
    if (failure != ERROR_SUCCESS) {
        return failure;  // the VFS has said why
    }
    return FailWith(ErrorFromSqlite(db_, rc), DescribeSqliteFailure(db_, rc, path_));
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

namespace {

/// Tells, one row of a store's sqlite_schema (type, name, tbl_name, sql,
/// rootpage) at a time, whether its schema is exactly the one a fresh store
/// has: the same tables, indexes and columns, and nothing else (no other
/// table, view, trigger or index), each in a b-tree of its own. Two tables
/// that share one b-tree (a root page edited) would mix their rows, and a
/// write to one would deepen the damage of both. The rows may come in any order.
class CSchemaCheck {
  public:
    /// Takes one row. Returns false once the schema is known not to be ours.
    bool Take(const CStatement& row);
    /// Whether every row was taken, each once, and nothing else.
    bool Complete() const;
    /// What is wrong, for the detail of the refusal.
    const char* Fault() const { return fault_; }

  private:
    const char* fault_ = "holds tables or other things that vesk did not make";
    bool seen_[kSchemaRowCount] = {};
    int64_t rootPages_[kSchemaRowCount] = {};
    bool same_ = true;
};

/// Whether text column `column` of the current row holds exactly `expected`
/// (null: holds NULL).
bool ColumnIs(const CStatement& row, int column, const char* expected) {
    if (expected == nullptr) {
        return row.Type(column) == SQLITE_NULL;
    }
    return row.Type(column) == SQLITE_TEXT && row.Bytes(column) == expected;
}

bool CSchemaCheck::Take(const CStatement& row) {
    size_t index = 0;
    while (index < kSchemaRowCount && !ColumnIs(row, 1, kSchemaRows[index].name)) {
        ++index;
    }
    same_ = same_ && index < kSchemaRowCount && !seen_[index] &&
            ColumnIs(row, 0, kSchemaRows[index].type) &&
            ColumnIs(row, 2, kSchemaRows[index].table) && ColumnIs(row, 3, kSchemaRows[index].sql);
    // Page 1 holds sqlite_schema itself; every other root page is one b-tree's.
    const int64_t root = row.Type(4) == SQLITE_INTEGER ? row.Integer(4) : 0;
    bool ownTree = root > 1;
    for (size_t other = 0; ownTree && other < kSchemaRowCount; ++other) {
        ownTree = !seen_[other] || rootPages_[other] != root;
    }
    if (same_ && !ownTree) {
        fault_ = "keeps two of its tables or indexes in one b-tree";
        same_ = false;
    }
    if (same_) {
        seen_[index] = true;
        rootPages_[index] = root;
    }
    return same_;
}

bool CSchemaCheck::Complete() const {
    bool all = same_;
    for (bool found : seen_) {
        all = all && found;
    }
    return all;
}

}  // namespace

LONG CStoreConnection::CheckSchema() {
    CSchemaCheck check;
    const LONG result =
        QueryRows(Sql::kSchema, NoParameters, [&](CStatement& row) { return check.Take(row); });
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return check.Complete() ? ERROR_SUCCESS
                            : FailWith(ERROR_BADDB, "The registry store " + path_ + " " +
                                                        check.Fault() + ": it is damaged.");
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
