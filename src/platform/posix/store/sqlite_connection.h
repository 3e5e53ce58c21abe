// SQLite under the store: one connection to a store file, its prepared
// statements and transactions, the settings it runs with, how SQLite's
// failures become the platform's codes, the check that a store's schema is
// the one store_schema.h gives, and the marks that tell a walk that nothing
// was committed. Nothing here knows what the tables hold.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posix/registry_engine.h"
#include "platform/posix/store/store_schema.h"
#include "platform/posix/store/store_vfs.h"
#include "platform/win32.h"

// ---- Settings --------------------------------------------------------------

/// How long a writer waits for another process's write transaction, or for
/// readers to finish before it commits.
constexpr int kBusyTimeoutMilliseconds = 10000;

/// Sets SQLite up for the store, once, before its first use in the process:
/// no memory statistics, and an allocator that refuses any single allocation
/// bigger than any that a sound store needs.
void ConfigureSqlite();

// ---- Failures --------------------------------------------------------------

/// The platform's code for an SQLite result `rc` (not SQLITE_OK, ROW or DONE)
/// on `db`: ERROR_ACCESS_DENIED for no permission or a read-only store,
/// ERROR_BADDB for a file that is not a store or is damaged,
/// ERROR_INVALID_PARAMETER for a name or data too big, ERROR_NOT_ENOUGH_MEMORY,
/// and ERROR_REGISTRY_IO_FAILED for an I/O failure and the rest (the table in
/// sqlite_connection.cpp has every result that can end a statement). `db` may
/// be null; when it is not, the operating system's error of the failed file
/// operation refines CANTOPEN and IOERR.
LONG ErrorFromSqlite(sqlite3* db, int rc);

/// The detail of the SQLite result `rc` (not SQLITE_OK, ROW or DONE) on `db`
/// (may be null) for the store `path`: what happened, in a sentence that
/// names the store, such as who holds the lock that a write waited for.
std::string DescribeSqliteFailure(sqlite3* db, int rc, const std::string& path);

// ---- Statements ------------------------------------------------------------

/// Bytes that a statement takes as a BLOB: `size` of them at `bytes`.
struct Blob {
    const void* bytes;
    uint64_t size;
};

/// Binds a prepared statement's parameters, steps through its rows and reads
/// their columns; resets the statement and clears its bindings when it goes out
/// of scope, so that the connection can use it again. Text never becomes part
/// of a statement: names and data are bound, always as BLOBs, so SQLite never
/// converts them. Bound bytes must outlive the last Step.
class CStatement {
  public:
    explicit CStatement(sqlite3_stmt* statement) : statement_(statement) {}
    ~CStatement();
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    void Bind(int index, int64_t value);
    void Bind(int index, const std::string& bytes);
    void Bind(int index, const Blob& blob);

    /// SQLITE_ROW, SQLITE_DONE, or the error of a binding or of the step.
    int Step();

    /// The column's value, for reading several of its facts at the cost of
    /// one call (sqlite3_value_type, _bytes, _blob, ...).
    sqlite3_value* Value(int column) const { return sqlite3_column_value(statement_, column); }
    /// The column's storage class: SQLITE_INTEGER, SQLITE_BLOB, SQLITE_NULL, ...
    int Type(int column) const { return sqlite3_column_type(statement_, column); }
    int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }
    /// The column's bytes as a BLOB, an empty text for a zero-length one.
    std::string Bytes(int column) const;

    /// Answers a row that vesk could never have written: ERROR_BADDB, with
    /// the detail naming the store and `fault`, what the row holds ("a key
    /// name of more than 255 bytes").
    LONG Damaged(const std::string& fault) const;

  private:
    sqlite3_stmt* statement_;
    int bindError_ = SQLITE_OK;  ///< the first failed binding, reported by Step
};

/// A binder for statements that take no parameters.
inline void NoParameters(CStatement&) {}

/// A binder that sets parameters 1, 2, ... of a statement to `params`, in
/// order. It holds them by reference: pass it straight to the call that runs
/// the statement.
template <typename... Params>
auto Parameters(const Params&... params) {
    return [&params...](CStatement& statement) {
        int index = 0;
        (statement.Bind(++index, params), ...);
    };
}

/// A reader for statements whose row is not looked at.
inline void IgnoreRow(CStatement&) {}

// ---- Marks -----------------------------------------------------------------

/// What a connection can tell about the store without a transaction: the file
/// change counter in the store's header, which a commit of any connection in
/// any process rewrites, and the connection's own-write count. Two equal valid
/// marks taken one after the other mean that nothing was committed in between.
/// A mark is valid only on a writable connection whose store is in
/// rollback-journal mode: anywhere else nothing can be told without a
/// transaction.
struct StoreMark {
    bool valid = false;
    uint32_t changeCounter = 0;
    uint64_t ownWrites = 0;

    /// Whether both marks are valid and equal.
    bool Matches(const StoreMark& other) const {
        return valid && other.valid && ownWrites == other.ownWrites &&
               changeCounter == other.changeCounter;
    }
};

/// A read-only mapping of the first bytes of a store file. In rollback-journal
/// mode every commit, by any process, rewrites the header's file change
/// counter, so that equal counters read one after the other mean that nothing
/// was committed in between. The mapping needs no descriptor once made, so it
/// can never release one of SQLite's locks by closing it.
class CStoreHeaderView {
  public:
    CStoreHeaderView() = default;
    ~CStoreHeaderView() { Unmap(); }
    CStoreHeaderView(const CStoreHeaderView&) = delete;
    CStoreHeaderView& operator=(const CStoreHeaderView&) = delete;

    /// Maps the header of the open file `fd`. Returns false, mapping nothing,
    /// when that fails.
    bool Map(int fd);
    void Unmap();
    /// Moves the mapping of `other` into this view.
    void Take(CStoreHeaderView& other);

    /// Reads the change counter. Returns false when there is no mapping or the
    /// file is not in rollback-journal mode now, where the counter says nothing.
    bool ChangeCounter(uint32_t& counter) const;

  private:
    const volatile unsigned char* header_ = nullptr;
};

/// A store file that passed every check, for the connection to open.
struct StoreFile {
    CheckedStore checked;      ///< the file and its folder, for the VFS
    std::string writeRefusal;  ///< why this user may not write it; empty when writable
    bool walMode = false;      ///< left in WAL mode, or with a WAL beside it, by an earlier version
    CStoreHeaderView header;   ///< the file's header, mapped when writable
};

// ---- The connection --------------------------------------------------------

/// An open SQLite connection to a store file, its prepared statements, and its
/// transactions. Every failure comes back as the platform's code, with a
/// detail that names the store and the cause.
class CStoreConnection {
  public:
    CStoreConnection() = default;
    ~CStoreConnection() { Close(); }
    CStoreConnection(const CStoreConnection&) = delete;
    CStoreConnection& operator=(const CStoreConnection&) = delete;

    /// Opens the store that OpenStoreFile checked, through its descriptors
    /// (store_vfs.h), read-write when it is writable, else read-only, and
    /// takes over its header mapping. Its owner first turns a store left in
    /// WAL mode back to a rollback journal (EndWalMode), so that no side file
    /// stays beside the store and readers need nothing but read permission on it.
    LONG OpenStore(StoreFile& file);
    /// Opens a file that was just created, empty, to build a fresh store in.
    LONG OpenFresh(CheckedStore file);
    void Close();

    bool IsOpen() const { return db_ != nullptr; }
    bool IsWritable() const { return writable_; }
    /// Why this connection may not write: the detail for a refused write.
    const std::string& WriteRefusal() const { return writeRefusal_; }

    /// Begins a read transaction, or with `write` an immediate write
    /// transaction that waits (the busy timeout) for other writers. The first
    /// transaction of a connection checks the store's schema: ERROR_BADDB when
    /// it is not exactly the one of store_schema.h.
    LONG Begin(bool write);
    /// Commits; after a write transaction, counts this connection's write. A
    /// failed commit rolls the transaction back.
    LONG Commit();
    void Rollback();
    bool InTransaction() const { return inTransaction_; }

    /// Runs `act()` inside one transaction, a read or with `write` a write:
    /// begins it, runs `act`, and commits when `act` returns 0; anything else
    /// rolls it back. Returns 0 or the first failure.
    template <typename Act>
    LONG RunTransaction(bool write, Act act);

    /// The store's version inside the current transaction.
    LONG Version(TreeVersion& version);
    /// The store's mark as it is now, taken without a transaction.
    StoreMark Mark() const;

    /// Runs statements given as text; only for the fixed texts that build a
    /// fresh store, never for anything that holds a name or data.
    LONG Execute(const char* sql);

    /// Runs `sql` with the parameters that `bind` sets and hands each row to
    /// `read`, until `read` returns false or the rows end. Returns 0 or the
    /// code of the failure.
    template <typename Bind, typename Read>
    LONG QueryRows(Sql sql, Bind bind, Read read);

    /// Runs `sql` with the parameters that `bind` sets, and hands its first row,
    /// if any, to `read`. Returns 0 with `found` telling whether there was a row,
    /// or the code of the failure.
    template <typename Bind, typename Read>
    LONG Query(Sql sql, Bind bind, Read read, bool& found);

    /// Runs `sql` with the parameters that `bind` sets, looking at no row (an
    /// INSERT, UPDATE or DELETE). Returns 0 or the code of the failure.
    template <typename Bind>
    LONG Run(Sql sql, Bind bind);

    /// The id of the row that this connection inserted last.
    int64_t LastInsertId() const { return sqlite3_last_insert_rowid(db_); }
    /// How many rows the last INSERT, UPDATE or DELETE of this connection changed.
    int Changes() const { return sqlite3_changes(db_); }

  private:
    /// Opens the checked file `file` and applies the store settings.
    LONG OpenChecked(CheckedStore file);
    /// Points `statement` at `sql`, prepared on first use. Returns 0 or the
    /// code of a failed preparation.
    LONG Prepare(Sql sql, sqlite3_stmt*& statement);
    /// Checks, inside a transaction, the store's schema (CSchemaCheck).
    /// Returns 0 or ERROR_BADDB.
    LONG CheckSchema();
    /// The platform's code for an SQLite result of this connection, with its
    /// detail: the VFS's own when it failed, else one that names the store.
    LONG Error(int rc) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* statements_[static_cast<int>(Sql::kCount)] = {};
    bool writable_ = false;
    bool inTransaction_ = false;
    bool writing_ = false;
    bool schemaChecked_ = false;
    uint64_t ownWrites_ = 0;
    CStoreHeaderView header_;   ///< the store's header, for Mark
    std::string writeRefusal_;  ///< empty on a writable connection
    std::string path_;          ///< the store's file, for the details of failures
};

template <typename Bind, typename Read>
LONG CStoreConnection::QueryRows(Sql sql, Bind bind, Read read) {
    sqlite3_stmt* prepared = nullptr;
    const LONG result = Prepare(sql, prepared);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    CStatement statement(prepared);
    bind(statement);
    int rc = statement.Step();
    while (rc == SQLITE_ROW) {
        if (!read(statement)) {
            return ERROR_SUCCESS;
        }
        rc = statement.Step();
    }
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Error(rc);
}

template <typename Bind, typename Read>
LONG CStoreConnection::Query(Sql sql, Bind bind, Read read, bool& found) {
    found = false;
    return QueryRows(sql, bind, [&](CStatement& row) {
        found = true;
        read(row);
        return false;
    });
}

template <typename Bind>
LONG CStoreConnection::Run(Sql sql, Bind bind) {
    return QueryRows(sql, bind, [](CStatement&) { return false; });
}

template <typename Act>
LONG CStoreConnection::RunTransaction(bool write, Act act) {
    LONG result = Begin(write);
    if (result == ERROR_SUCCESS) {
        result = act();
    }
    if (result == ERROR_SUCCESS) {
        return Commit();
    }
    Rollback();
    return result;
}
