// How failures of the store and of the file system become the platform's codes.
#pragma once

#include <sqlite3.h>

#include "platform/win32.h"

/// The platform's code for an SQLite result `rc` (not SQLITE_OK, ROW or DONE)
/// on `db`: ERROR_ACCESS_DENIED for no permission or a read-only store,
/// ERROR_BADDB for a file that is not a store or is damaged,
/// ERROR_NOT_ENOUGH_MEMORY, ERROR_REGISTRY_IO_FAILED for an I/O failure (the
/// table in store_errors.cpp has every result). `db` may be null; when it is
/// not, the operating system's error of the failed file operation refines
/// CANTOPEN and IOERR.
LONG ErrorFromSqlite(sqlite3* db, int rc);

/// The platform's code for a failed file operation's `errno`: ERROR_ACCESS_DENIED
/// for no permission or a read-only file system, ERROR_REGISTRY_IO_FAILED for
/// anything else.
LONG ErrorFromErrno(int error);
