#include "platform/posix/store/store_schema.h"

#include <cstring>

#include "platform/posix/name_limits.h"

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

bool InRollbackMode(const volatile unsigned char* header) {
    return header[kWriteVersionOffset] == kRollbackVersion &&
           header[kReadVersionOffset] == kRollbackVersion;
}

bool ReadChangeCounter(const volatile unsigned char* header, uint32_t& counter) {
    if (!InRollbackMode(header)) {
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
    {Sql::kSchema, "SELECT type, name, tbl_name, sql, rootpage FROM sqlite_schema"},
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

}  // namespace

const char* SqlText(Sql sql) {
    return kStatements[static_cast<size_t>(sql)].text;
}
