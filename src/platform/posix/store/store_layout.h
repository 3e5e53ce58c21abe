// The layout of a registry store: the marker in its header, its tables as
// sqlite_schema holds them, and every statement the stand-in runs on them.
// Data only, and the check of a store's schema against it; nothing here opens
// or runs anything.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/posix/store/store_statement.h"

/// The marker of our stores, in the SQLite header: PRAGMA application_id
/// ("VESK") and PRAGMA user_version (the layout's version). A file without
/// both is not a store, whatever else it holds.
constexpr uint32_t kStoreApplicationId = 0x5645534B;
constexpr uint32_t kStoreLayoutVersion = 1;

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
