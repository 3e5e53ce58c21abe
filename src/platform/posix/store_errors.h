// How failures of the store and of the file system become the platform's codes.
#pragma once

#include <sqlite3.h>

#include "platform/win32.h"

/// Not part of what the tool itself uses, so not in win32.h: the code for a
/// store that ran out of memory.
#define ERROR_NOT_ENOUGH_MEMORY 8L

/// The platform's code for an SQLite result `rc` (not SQLITE_OK, ROW or DONE)
/// on `db`: no permission or a read-only store 5, not a store or damaged 1009,
/// I/O failure 1016. `db` may be null; when it is not, the operating system's
/// error of the failed file operation refines CANTOPEN and IOERR.
LONG ErrorFromSqlite(sqlite3* db, int rc);

/// The platform's code for a failed file operation's `errno`: no permission or a
/// read-only file system 5, anything else 1016.
LONG ErrorFromErrno(int error);
