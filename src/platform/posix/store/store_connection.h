// A connection to one registry store file.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "platform/posix/store/store_file.h"
#include "platform/posix/store/store_layout.h"
#include "platform/posix/store/store_statement.h"
#include "platform/posix/store/store_version.h"
#include "platform/win32.h"

/// An open SQLite connection to a store file, its prepared statements, and its
/// transactions. Every failure comes back as the platform's code.
class CStoreConnection {
  public:
    CStoreConnection() = default;
    ~CStoreConnection() { Close(); }
    CStoreConnection(const CStoreConnection&) = delete;
    CStoreConnection& operator=(const CStoreConnection&) = delete;

    /// Opens the store that OpenStoreFile checked, read-write when it is
    /// writable, else read-only, and takes over its header mapping. A writer
    /// turns a store left in WAL mode back to a rollback journal, so that no
    /// side file stays beside the store and readers need nothing but read
    /// permission on it.
    LONG OpenStore(StoreFile& file);
    /// Opens a file that was just created, empty, to build a fresh store in.
    LONG OpenFresh(const std::string& path);
    void Close();

    bool IsOpen() const { return db_ != nullptr; }
    bool IsWritable() const { return writable_; }
    /// Why this connection may not write: the detail for a refused write.
    const std::string& WriteRefusal() const { return writeRefusal_; }

    /// Begins a read transaction, or with `write` an immediate write
    /// transaction that waits (the busy timeout) for other writers. The first
    /// transaction of a connection checks the store's schema: ERROR_BADDB when
    /// it is not exactly the one of store_layout.h.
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
    LONG Version(StoreVersion& version);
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
    /// Opens `path` with `flags` and applies the store settings.
    LONG OpenFile(const std::string& path, int flags);
    /// Points `statement` at `sql`, prepared on first use. Returns 0 or the
    /// code of a failed preparation.
    LONG Prepare(Sql sql, sqlite3_stmt*& statement);
    /// Checks, inside a transaction, the store's schema (CSchemaCheck).
    /// Returns 0 or ERROR_BADDB.
    LONG CheckSchema();
    /// The platform's code for an SQLite result of this connection.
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
