// The settings every connection to a store runs with.
#pragma once

#include <sqlite3.h>

/// Applies to a new connection `db` the settings of every store connection:
/// SQLite's defensive settings (no writes to the schema or the file outside
/// SQL, no functions or virtual tables trusted from the schema, no triggers or
/// views), tight limits on statements, no memory mapping, a small page cache,
/// cell size checks, and for a writer the durability of every commit (its
/// journal's removal included). Returns SQLITE_OK or the failure.
int ApplyStoreSettings(sqlite3* db, bool writable);
