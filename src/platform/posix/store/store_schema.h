// The schema of a registry store, as data: the marker in its header, its
// tables as sqlite_schema holds them, and every statement the store runs on
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32.h"

// ---- The marker and the header ----------------------------------------------

/// The marker of our stores, in the SQLite header: PRAGMA application_id
/// ("VESK") and PRAGMA user_version (the layout's version). A file without
/// both is not a store, whatever else it holds.
constexpr uint32_t kStoreApplicationId = 0x5645534B;
constexpr uint32_t kStoreLayoutVersion = 1;

/// The size of an SQLite file's header.
constexpr size_t kStoreHeaderSize = 100;

/// What the stand-in reads from a header.
struct StoreHeaderFacts {
    bool sqlite = false;   ///< an SQLite file of any kind
    bool ours = false;     ///< an SQLite file that carries our marker and layout
    bool walMode = false;  ///< the file is in WAL mode (left so by earlier versions)
};

/// Reads the facts from the first kStoreHeaderSize bytes of a file.
StoreHeaderFacts ReadStoreHeader(const unsigned char* header);

/// Whether a header (kStoreHeaderSize bytes) says that its file is in
/// rollback-journal mode, for writing and for reading.
bool InRollbackMode(const volatile unsigned char* header);

/// Reads the file change counter from a header (kStoreHeaderSize bytes, that
/// may change under the reader). Returns false when the file is not in
/// rollback-journal mode, where the counter says nothing.
bool ReadChangeCounter(const volatile unsigned char* header, uint32_t& counter);

// ---- The tables and statements ----------------------------------------------

/// Every statement the stand-in runs, each prepared once per connection on
/// first use.
enum class Sql {
    kBegin,
    kBeginImmediate,
    kCommit,
    kRollback,
    kDataVersion,
    kSchema,
    kKeyParent,
    kFindSubkey,
    kInsertKey,
    kHasSubkey,
    kDeleteKeyValues,
    kDeleteKey,
    kTouchKey,
    kFindValue,
    kUpdateValue,
    kInsertValue,
    kDeleteValue,
    kSubkeyFrom,
    kSubkeyAt,
    kValueFrom,
    kValueAt,
    kSubkeysAfter,
    kValuesAfter,
    kCount
};

/// The text of `sql`.
const char* SqlText(Sql sql);

/// One row of sqlite_schema: what a store holds, and how it was made.
struct SchemaRow {
    const char* type;
    const char* name;
    const char* table;
    const char* sql;  ///< as SQLite keeps it; null for what SQLite makes without a text
    bool created;     ///< made by running `sql`; else SQLite makes it along with another
};

/// Every row of a store's sqlite_schema, in the order a fresh store creates them.
constexpr size_t kSchemaRowCount = 6;
extern const SchemaRow kSchemaRows[kSchemaRowCount];
