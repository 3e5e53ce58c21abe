// The schema of a registry store: the marker in its header, its tables as
// sqlite_schema holds them, every statement the store runs on them, the
// checks of what it reads back, and the making of a fresh store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32.h"

class CStatement;
class CStoreConnection;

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

/// Tells, one row of a store's sqlite_schema (type, name, tbl_name, sql) at a
/// time, whether its schema is exactly the one a fresh store has: the same
/// tables, indexes and columns, and nothing else (no other table, view,
/// trigger or index). The rows may come in any order.
class CSchemaCheck {
  public:
    /// Takes one row. Returns false once the schema is known not to be ours.
    bool Take(const CStatement& row);
    /// Whether every row was taken, each once, and nothing else.
    bool Complete() const;

  private:
    bool seen_[kSchemaRowCount] = {};
    bool same_ = true;
};

// ---- Checks of rows read back -------------------------------------------------

// What the stand-in could never have written is damage, never shown as
// something else.

/// Reads a name from column `column`, checking it against its folded form in
/// `column + 1`. Returns false unless both are BLOBs, the name holds no NUL
/// byte and at most `maxLength` bytes, and the folded form is the name's fold.
bool ReadStoredName(const CStatement& row, int column, size_t maxLength, std::string& name);

/// Reads a type code from `column`. Returns false unless it is an integer
/// from 0 to 4294967295.
bool ReadStoredType(const CStatement& row, int column, DWORD& type);

/// Reads an integer from `column`. Returns false for anything else.
bool ReadStoredInteger(const CStatement& row, int column, int64_t& value);

// ---- A fresh store ------------------------------------------------------------

/// Builds a complete store in the empty file that `store` has just opened, in
/// one transaction: the marker, the tables, and the standard tree
/// (HKEY_LOCAL_MACHINE with Software\Classes and the current hardware profile
/// below System, HKEY_USERS with the key `userName`). Run only on a file this
/// process has just created.
LONG BuildFreshStore(CStoreConnection& store, const std::string& userName);
