#include "platform/posix/store/store_schema.h"

#include <sqlite3.h>

#include <cstring>

#include "platform/posix/key_handles.h"
#include "platform/posix/store/key_tree.h"
#include "platform/posix/store/sqlite_connection.h"

// ---- The header ------------------------------------------------------------

namespace {

/// The first bytes of every SQLite database file.
const char kSqliteMagic[] = "SQLite format 3";

/// Where the header keeps what the stand-in reads: the file format versions
/// for writing and reading (1 rollback journal, 2 WAL), the file change
/// counter, PRAGMA user_version and PRAGMA application_id.
constexpr size_t kWriteVersionOffset = 18;
constexpr size_t kReadVersionOffset = 19;
constexpr size_t kChangeCounterOffset = 24;
constexpr size_t kUserVersionOffset = 60;
constexpr size_t kApplicationIdOffset = 68;
constexpr unsigned char kRollbackVersion = 1;
constexpr unsigned char kWalVersion = 2;

/// The big-endian 32-bit number at `bytes`.
template <typename Byte>
uint32_t ReadBigEndian(const Byte* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

}  // namespace

StoreHeaderFacts ReadStoreHeader(const unsigned char* header) {
    StoreHeaderFacts facts;
    facts.sqlite = std::memcmp(header, kSqliteMagic, sizeof(kSqliteMagic)) == 0;
    facts.ours = facts.sqlite &&
                 ReadBigEndian(header + kApplicationIdOffset) == kStoreApplicationId &&
                 ReadBigEndian(header + kUserVersionOffset) == kStoreLayoutVersion;
    facts.walMode =
        header[kWriteVersionOffset] == kWalVersion || header[kReadVersionOffset] == kWalVersion;
    return facts;
}

bool ReadChangeCounter(const volatile unsigned char* header, uint32_t& counter) {
    if (header[kWriteVersionOffset] != kRollbackVersion ||
        header[kReadVersionOffset] != kRollbackVersion) {
        return false;
    }
    counter = ReadBigEndian(header + kChangeCounterOffset);
    return true;
}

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

// A name and its folded form as a statement reads them: each only when it is
// no longer than such a name can be, else NULL, which the row checks take for
// damage. The length of a BLOB costs no read of it, so a name of any size in
// a damaged store costs what a short one does. (Macros, to be joined with the
// statements' other literals.)
// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#define VESK_BOUNDED_NAMES(limit)       \
    "CASE WHEN length(name) <= " #limit \
    " THEN name END,"                   \
    " CASE WHEN length(folded) <= " #limit " THEN folded END"
#define VESK_KEY_NAMES VESK_BOUNDED_NAMES(255)
#define VESK_VALUE_NAMES VESK_BOUNDED_NAMES(16383)
// NOLINTEND(cppcoreguidelines-macro-usage)
static_assert(kMaxKeyNameLength == 255 && kMaxValueNameLength == 16383,
              "the bounds in the statements are the name limits");
constexpr StatementRow kStatements[] = {
    {Sql::kBegin, "BEGIN"},
    {Sql::kBeginImmediate, "BEGIN IMMEDIATE"},
    {Sql::kCommit, "COMMIT"},
    {Sql::kRollback, "ROLLBACK"},
    {Sql::kDataVersion, "PRAGMA data_version"},
    {Sql::kSchema, "SELECT type, name, tbl_name, sql FROM sqlite_schema"},
    {Sql::kKeyParent, "SELECT parent_id FROM keys WHERE id = ?1"},
    {Sql::kFindSubkey,
     "SELECT id, " VESK_KEY_NAMES " FROM keys WHERE parent_id = ?1 AND folded = ?2"},
    {Sql::kInsertKey,
     "INSERT INTO keys (parent_id, name, folded, written) VALUES (?1, ?2, ?3, ?4)"},
    {Sql::kHasSubkey, "SELECT 1 FROM keys WHERE parent_id = ?1 LIMIT 1"},
    {Sql::kDeleteKeyValues, "DELETE FROM key_values WHERE key_id = ?1"},
    {Sql::kDeleteKey, "DELETE FROM keys WHERE id = ?1"},
    {Sql::kTouchKey, "UPDATE keys SET written = ?2 WHERE id = ?1"},
    {Sql::kFindValue,
     "SELECT id, " VESK_VALUE_NAMES ", type,"
     " CASE WHEN length(data) <= ?3 THEN data ELSE typeof(data) || ':' || length(data) END"
     " FROM key_values WHERE key_id = ?1 AND folded = ?2"},
    {Sql::kUpdateValue,
     "UPDATE key_values SET type = ?3, data = ?4 WHERE key_id = ?1 AND folded = ?2"},
    {Sql::kInsertValue,
     "INSERT INTO key_values (key_id, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"},
    {Sql::kDeleteValue, "DELETE FROM key_values WHERE key_id = ?1 AND folded = ?2"},
    {Sql::kSubkeyFrom,
     "SELECT " VESK_KEY_NAMES ", written FROM keys WHERE parent_id = ?1 AND folded >= ?2"
     " ORDER BY folded LIMIT 1"},
    {Sql::kSubkeyAt, "SELECT " VESK_KEY_NAMES ", written FROM keys WHERE parent_id = ?1"
                     " ORDER BY folded LIMIT 1 OFFSET ?2"},
    {Sql::kValueFrom,
     "SELECT id, " VESK_VALUE_NAMES ", type,"
     " CASE WHEN length(data) <= ?3 THEN data ELSE typeof(data) || ':' || length(data) END"
     " FROM key_values WHERE key_id = ?1 AND id >= ?2 ORDER BY id LIMIT 1"},
    {Sql::kValueAt,
     "SELECT id, " VESK_VALUE_NAMES ", type,"
     " CASE WHEN length(data) <= ?3 THEN data ELSE typeof(data) || ':' || length(data) END"
     " FROM key_values WHERE key_id = ?1 ORDER BY id LIMIT 1 OFFSET ?2"},
    {Sql::kSubkeysAfter,
     "SELECT " VESK_KEY_NAMES ", written FROM keys WHERE parent_id = ?1 AND folded > ?2"
     " ORDER BY folded LIMIT ?3"},
    {Sql::kValuesAfter,
     "SELECT id, " VESK_VALUE_NAMES ", type,"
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

// ---- Checks of rows read back ------------------------------------------------

bool ReadStoredName(const CStatement& row, int column, size_t maxLength, std::string& name) {
    // A walk reads every name this way: each column's value is fetched once,
    // and the two are compared where SQLite holds them.
    sqlite3_value* stored = row.Value(column);
    sqlite3_value* fold = row.Value(column + 1);
    if (sqlite3_value_type(stored) != SQLITE_BLOB || sqlite3_value_type(fold) != SQLITE_BLOB) {
        return false;
    }
    const size_t size = static_cast<size_t>(sqlite3_value_bytes(stored));
    if (size > maxLength || static_cast<size_t>(sqlite3_value_bytes(fold)) != size) {
        return false;
    }
    if (size == 0) {
        name.clear();  // the default value's name: an empty BLOB has no bytes
        return true;
    }
    const char* bytes = static_cast<const char*>(sqlite3_value_blob(stored));
    const char* folded = static_cast<const char*>(sqlite3_value_blob(fold));
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\0' || FoldChar(bytes[i]) != folded[i]) {
            return false;
        }
    }
    name.assign(bytes, size);
    return true;
}

bool ReadStoredType(const CStatement& row, int column, DWORD& type) {
    int64_t value = 0;
    if (!ReadStoredInteger(row, column, value) || value < 0 || value > int64_t{UINT32_MAX}) {
        return false;
    }
    type = static_cast<DWORD>(value);
    return true;
}

bool ReadStoredInteger(const CStatement& row, int column, int64_t& value) {
    sqlite3_value* stored = row.Value(column);
    if (sqlite3_value_type(stored) != SQLITE_INTEGER) {
        return false;
    }
    value = sqlite3_value_int64(stored);
    return true;
}

// ---- A fresh store -----------------------------------------------------------

namespace {

/// Makes the tables and indexes of kSchemaRows, in their order.
LONG CreateTables(CStoreConnection& store) {
    for (const SchemaRow& row : kSchemaRows) {
        if (row.created) {
            const LONG result = store.Execute(row.sql);
            if (result != ERROR_SUCCESS) {
                return result;
            }
        }
    }
    return ERROR_SUCCESS;
}

/// Inserts the top-level key `id` named `name`.
LONG InsertRoot(CStoreConnection& store, int64_t id, const char* name) {
    const std::string text(name);
    const std::string folded = FoldName(text);
    const int64_t now = FileTimeNow();
    // The root rows take the first two ids: AUTOINCREMENT hands them out in order.
    const int64_t noParent = 0;
    const LONG result = store.Run(Sql::kInsertKey, Parameters(noParent, text, folded, now));
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return store.LastInsertId() == id ? ERROR_SUCCESS : ERROR_BADDB;
}

}  // namespace

LONG BuildFreshStore(CStoreConnection& store, const std::string& userName) {
    return store.RunTransaction(true, [&] {
        const std::string marker =
            "PRAGMA application_id = " + std::to_string(kStoreApplicationId) +
            "; PRAGMA user_version = " + std::to_string(kStoreLayoutVersion);
        LONG result = store.Execute(marker.c_str());
        if (result == ERROR_SUCCESS) {
            result = CreateTables(store);
        }
        if (result == ERROR_SUCCESS) {
            result = InsertRoot(store, kMachineRootId, "HKEY_LOCAL_MACHINE");
        }
        if (result == ERROR_SUCCESS) {
            result = InsertRoot(store, kUsersRootId, "HKEY_USERS");
        }
        int64_t id = 0;
        for (const PredefinedKeyRoute& route : kPredefinedKeyRoutes) {
            if (result == ERROR_SUCCESS) {
                result =
                    CreateKeyPath(store, TopKeyRowId(route.top), RoutePath(route, userName), id);
            }
        }
        if (result == ERROR_SUCCESS) {
            result = CreateKeyPath(store, kUsersRootId, NewUserKeyPath(userName), id);
        }
        return result;
    });
}
