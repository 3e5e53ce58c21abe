#include "platform/posix/store/store_connection.h"

#include "platform/posix/store/store_errors.h"
#include "platform/posix/store/store_settings.h"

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

LONG CStoreConnection::Version(StoreVersion& version) {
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
