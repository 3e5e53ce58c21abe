// The store's layout in three parts: the tables, the statements, and the check
// of a store's schema against the tables.
#include "platform/posix/store/store_layout.h"

#include <sqlite3.h>

// ---- The tables ----------------------------------------------------------

/// Keys: `name` as first written, `folded` for comparing and sorting; ids are
/// never reused. Values: `id` gives the order in which they were first
/// created. Names and data are BLOBs, so SQLite never converts them. The texts
/// are as SQLite keeps them, so that a fresh store's schema compares equal.
const SchemaRow kSchemaRows[kSchemaRowCount] = {
    {"table", "keys", "keys",
     "CREATE TABLE keys ("
     " id INTEGER PRIMARY KEY AUTOINCREMENT,"
     " parent_id INTEGER NOT NULL,"
     " name BLOB NOT NULL,"
     " folded BLOB NOT NULL,"
     " written INTEGER NOT NULL,"
     " UNIQUE (parent_id, folded))",
     true},
    {"index", "sqlite_autoindex_keys_1", "keys", nullptr, false},
    {"table", "sqlite_sequence", "sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)",
     false},
    {"table", "key_values", "key_values",
     "CREATE TABLE key_values ("
     " id INTEGER PRIMARY KEY,"
     " key_id INTEGER NOT NULL,"
     " name BLOB NOT NULL,"
     " folded BLOB NOT NULL,"
     " type INTEGER NOT NULL,"
     " data BLOB NOT NULL,"
     " UNIQUE (key_id, folded))",
     true},
    {"index", "sqlite_autoindex_key_values_1", "key_values", nullptr, false},
    {"index", "key_values_in_order", "key_values",
     "CREATE INDEX key_values_in_order ON key_values (key_id, id)", true},
};

namespace {

// ---- The statements ------------------------------------------------------

/// One statement and its text.
struct StatementRow {
    Sql id;
    const char* text;
};

/// Every statement, each at the index of its id. Keys sort by `folded` (a
/// BLOB, so by memcmp); values by `id`, the order in which they were first
/// created. A value's data is read only when its length is at most the
/// capacity bound to the statement's last parameter (its length alone costs
/// no read of it); else its type and length take its place ("blob:LENGTH"),
/// so that data of the wrong type still shows.
// Long texts are split into adjacent literals on purpose.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
constexpr StatementRow kStatements[] = {
    {Sql::kBegin, "BEGIN"},
    {Sql::kBeginImmediate, "BEGIN IMMEDIATE"},
    {Sql::kCommit, "COMMIT"},
    {Sql::kRollback, "ROLLBACK"},
    {Sql::kDataVersion, "PRAGMA data_version"},
    {Sql::kSchema, "SELECT type, name, tbl_name, sql FROM sqlite_schema"},
    {Sql::kKeyParent, "SELECT parent_id FROM keys WHERE id = ?1"},
    {Sql::kFindSubkey, "SELECT id, name, folded FROM keys WHERE parent_id = ?1 AND folded = ?2"},
    {Sql::kInsertKey,
     "INSERT INTO keys (parent_id, name, folded, written) VALUES (?1, ?2, ?3, ?4)"},
    {Sql::kHasSubkey, "SELECT 1 FROM keys WHERE parent_id = ?1 LIMIT 1"},
    {Sql::kDeleteKeyValues, "DELETE FROM key_values WHERE key_id = ?1"},
    {Sql::kDeleteKey, "DELETE FROM keys WHERE id = ?1"},
    {Sql::kTouchKey, "UPDATE keys SET written = ?2 WHERE id = ?1"},
    {Sql::kFindValue,
     "SELECT id, name, folded, type,"
     " CASE WHEN length(data) <= ?3 THEN data ELSE typeof(data) || ':' || length(data) END"
     " FROM key_values WHERE key_id = ?1 AND folded = ?2"},
    {Sql::kUpdateValue,
     "UPDATE key_values SET type = ?3, data = ?4 WHERE key_id = ?1 AND folded = ?2"},
    {Sql::kInsertValue,
     "INSERT INTO key_values (key_id, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"},
    {Sql::kDeleteValue, "DELETE FROM key_values WHERE key_id = ?1 AND folded = ?2"},
    {Sql::kSubkeyFrom,
     "SELECT name, folded, written FROM keys WHERE parent_id = ?1 AND folded >= ?2"
     " ORDER BY folded LIMIT 1"},
    {Sql::kSubkeyAt,
     "SELECT name, folded, written FROM keys WHERE parent_id = ?1"
     " ORDER BY folded LIMIT 1 OFFSET ?2"},
    {Sql::kValueFrom,
     "SELECT id, name, folded, type,"
     " CASE WHEN length(data) <= ?3 THEN data ELSE typeof(data) || ':' || length(data) END"
     " FROM key_values WHERE key_id = ?1 AND id >= ?2 ORDER BY id LIMIT 1"},
    {Sql::kValueAt,
     "SELECT id, name, folded, type,"
     " CASE WHEN length(data) <= ?3 THEN data ELSE typeof(data) || ':' || length(data) END"
     " FROM key_values WHERE key_id = ?1 ORDER BY id LIMIT 1 OFFSET ?2"},
    {Sql::kSubkeysAfter,
     "SELECT name, folded, written FROM keys WHERE parent_id = ?1 AND folded > ?2"
     " ORDER BY folded LIMIT ?3"},
    {Sql::kValuesAfter,
     "SELECT id, name, folded, type,"
     " CASE WHEN length(data) <= ?4 THEN data ELSE typeof(data) || ':' || length(data) END"
     " FROM key_values WHERE key_id = ?1 AND id > ?2 ORDER BY id LIMIT ?3"},
};
// NOLINTEND(bugprone-suspicious-missing-comma)

/// Whether kStatements holds one row for every statement, each at its id's index.
constexpr bool EveryStatementAtItsIndex() {
    constexpr size_t kRows = sizeof(kStatements) / sizeof(kStatements[0]);
    if (kRows != static_cast<size_t>(Sql::kCount)) {
        return false;
    }
    for (size_t i = 0; i < kRows; ++i) {
        if (static_cast<size_t>(kStatements[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(EveryStatementAtItsIndex(), "one row for every statement, at its id's index");

// ---- The check -----------------------------------------------------------

/// Whether text column `column` of the current row holds exactly `expected`
/// (null: holds NULL).
bool ColumnIs(const CStatement& row, int column, const char* expected) {
    if (expected == nullptr) {
        return row.Type(column) == SQLITE_NULL;
    }
    return row.Type(column) == SQLITE_TEXT && row.Bytes(column) == expected;
}

}  // namespace

const char* SqlText(Sql sql) {
    return kStatements[static_cast<size_t>(sql)].text;
}

bool CSchemaCheck::Take(const CStatement& row) {
    size_t index = 0;
    while (index < kSchemaRowCount && !ColumnIs(row, 1, kSchemaRows[index].name)) {
        ++index;
    }
    same_ = same_ && index < kSchemaRowCount && !seen_[index] &&
            ColumnIs(row, 0, kSchemaRows[index].type) &&
            ColumnIs(row, 2, kSchemaRows[index].table) && ColumnIs(row, 3, kSchemaRows[index].sql);
    if (same_) {
        seen_[index] = true;
    }
    return same_;
}

bool CSchemaCheck::Complete() const {
    bool all = same_;
    for (bool found : seen_) {
        all = all && found;
    }
    return all;
}
