#include "platform/posix/store/store_sql.h"

#include <cstddef>

namespace {

/// The texts of Sql, in its order. Keys sort by `folded` (a BLOB, so by
/// memcmp); values by `id`, the order in which they were first created. A
/// value's data is read only when its length is at most the capacity bound to
/// the statement's last parameter (its length alone costs no read of it);
/// else its type and length take its place ("blob:LENGTH"), so that data of
/// the wrong type still shows.
// Long texts are split into adjacent literals on purpose.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
const char* const kStatementTexts[] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "PRAGMA data_version",
    "SELECT type, name, tbl_name, sql FROM sqlite_schema",
    "SELECT parent_id FROM keys WHERE id = ?1",
    "SELECT id, name, folded FROM keys WHERE parent_id = ?1 AND folded = ?2",
    "INSERT INTO keys (parent_id, name, folded, written) VALUES (?1, ?2, ?3, ?4)",
    "SELECT 1 FROM keys WHERE parent_id = ?1 LIMIT 1",
    "DELETE FROM key_values WHERE key_id = ?1",
    "DELETE FROM keys WHERE id = ?1",
    "UPDATE keys SET written = ?2 WHERE id = ?1",
    "SELECT id, name, folded, type,"
    " CASE WHEN length(data) <= ?3 THEN data ELSE typeof(data) || ':' || length(data) END"
    " FROM key_values WHERE key_id = ?1 AND folded = ?2",
    "UPDATE key_values SET type = ?3, data = ?4 WHERE key_id = ?1 AND folded = ?2",
    "INSERT INTO key_values (key_id, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5)",
    "DELETE FROM key_values WHERE key_id = ?1 AND folded = ?2",
    "SELECT name, folded, written FROM keys WHERE parent_id = ?1 AND folded >= ?2"
    " ORDER BY folded LIMIT 1",
    "SELECT name, folded, written FROM keys WHERE parent_id = ?1"
    " ORDER BY folded LIMIT 1 OFFSET ?2",
    "SELECT id, name, folded, type,"
    " CASE WHEN length(data) <= ?3 THEN data ELSE typeof(data) || ':' || length(data) END"
    " FROM key_values WHERE key_id = ?1 AND id >= ?2 ORDER BY id LIMIT 1",
    "SELECT id, name, folded, type,"
    " CASE WHEN length(data) <= ?3 THEN data ELSE typeof(data) || ':' || length(data) END"
    " FROM key_values WHERE key_id = ?1 ORDER BY id LIMIT 1 OFFSET ?2",
    "SELECT name, folded, written FROM keys WHERE parent_id = ?1 AND folded > ?2"
    " ORDER BY folded LIMIT ?3",
    "SELECT id, name, folded, type,"
    " CASE WHEN length(data) <= ?4 THEN data ELSE typeof(data) || ':' || length(data) END"
    " FROM key_values WHERE key_id = ?1 AND id > ?2 ORDER BY id LIMIT ?3",
};
// NOLINTEND(bugprone-suspicious-missing-comma)
static_assert(sizeof(kStatementTexts) / sizeof(kStatementTexts[0]) ==
                  static_cast<size_t>(Sql::kCount),
              "one text for every statement");

}  // namespace

const char* SqlText(Sql sql) {
    return kStatementTexts[static_cast<int>(sql)];
}
