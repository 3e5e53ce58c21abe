#include "platform/posix/store/store_errors.h"

#include <cerrno>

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

LONG ErrorFromErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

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
