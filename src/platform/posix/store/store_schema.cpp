#include "platform/posix/store/store_schema.h"

#include "platform/posix/store/file_time.h"
#include "platform/posix/store/key_names.h"
#include "platform/posix/store/key_rows.h"
#include "platform/posix/store/predefined_keys.h"

namespace {

/// One row of sqlite_schema: what a store holds, and how it was made.
struct SchemaRow {
    const char* type;
    const char* name;
    const char* table;
    const char* sql;  ///< null for what SQLite makes by itself
};

/// Every row of a store's sqlite_schema. Keys:
/// `name` as first written, `folded` for comparing and sorting; ids are never
/// reused. Values: `id` gives the order in which they were first created.
/// Names and data are BLOBs, so SQLite never converts them. The texts are as
/// SQLite keeps them, so that a fresh store's schema compares equal.
const SchemaRow kSchemaRows[] = {
    {"table", "key_values", "key_values",
     "CREATE TABLE key_values ("
     " id INTEGER PRIMARY KEY,"
     " key_id INTEGER NOT NULL,"
     " name BLOB NOT NULL,"
     " folded BLOB NOT NULL,"
     " type INTEGER NOT NULL,"
     " data BLOB NOT NULL,"
     " UNIQUE (key_id, folded))"},
    {"index", "key_values_in_order", "key_values",
     "CREATE INDEX key_values_in_order ON key_values (key_id, id)"},
    {"table", "keys", "keys",
     "CREATE TABLE keys ("
     " id INTEGER PRIMARY KEY AUTOINCREMENT,"
     " parent_id INTEGER NOT NULL,"
     " name BLOB NOT NULL,"
     " folded BLOB NOT NULL,"
     " written INTEGER NOT NULL,"
     " UNIQUE (parent_id, folded))"},
    {"index", "sqlite_autoindex_key_values_1", "key_values", nullptr},
    {"index", "sqlite_autoindex_keys_1", "keys", nullptr},
    {"table", "sqlite_sequence", "sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
};

/// The order in which a fresh store creates what kSchemaRows lists.
const char* const kCreationOrder[] = {"keys", "key_values", "key_values_in_order"};

/// Whether text column `column` of the current row holds exactly `expected`
/// (null: holds NULL).
bool ColumnIs(const CStatement& row, int column, const char* expected) {
    if (expected == nullptr) {
        return row.Type(column) == SQLITE_NULL;
    }
    return row.Type(column) == SQLITE_TEXT && row.Bytes(column) == expected;
}

/// Makes the tables and indexes of kSchemaRows.
LONG CreateSchema(CStoreConnection& store) {
    for (const char* name : kCreationOrder) {
        for (const SchemaRow& row : kSchemaRows) {
            if (std::string(row.name) == name) {
                const LONG result = store.Execute(row.sql);
                if (result != ERROR_SUCCESS) {
                    return result;
                }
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
    sqlite3_stmt* prepared = nullptr;
    LONG result = store.Prepare(Sql::kInsertKey, prepared);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // The root rows take the first two ids: AUTOINCREMENT hands them out in order.
    CStatement statement(prepared);
    statement.Bind(1, int64_t{0});
    statement.Bind(2, text);
    statement.Bind(3, folded);
    statement.Bind(4, now);
    const int rc = statement.Step();
    if (rc != SQLITE_DONE) {
        return store.Error(rc);
    }
    return store.LastInsertId() == id ? ERROR_SUCCESS : ERROR_BADDB;
}

}  // namespace

LONG BuildFreshStore(CStoreConnection& store, const std::string& userName) {
    const std::string marker = "PRAGMA application_id = " + std::to_string(kStoreApplicationId) +
                               "; PRAGMA user_version = " + std::to_string(kStoreLayoutVersion);
    LONG result = store.Begin(true);
    if (result == ERROR_SUCCESS) {
        result = store.Execute(marker.c_str());
    }
    if (result == ERROR_SUCCESS) {
        result = CreateSchema(store);
    }
    if (result == ERROR_SUCCESS) {
        result = InsertRoot(store, kMachineRootId, "HKEY_LOCAL_MACHINE");
    }
    if (result == ERROR_SUCCESS) {
        result = InsertRoot(store, kUsersRootId, "HKEY_USERS");
    }
    for (const PredefinedKeyRoute& route : kPredefinedKeyRoutes) {
        if (result == ERROR_SUCCESS) {
            int64_t id = 0;
            result = CreateKeyPath(store, route.root, RoutePath(route, userName), id);
        }
    }
    if (result == ERROR_SUCCESS) {
        int64_t id = 0;
        result = CreateKeyPath(store, kUsersRootId, NewUserKeyPath(userName), id);
    }
    if (result == ERROR_SUCCESS) {
        result = store.Commit();
    }
    if (result != ERROR_SUCCESS) {
        store.Rollback();
    }
    return result;
}

LONG CheckStoreSchema(CStoreConnection& store) {
    // Each row of kSchemaRows must be there once, and nothing else; the rows
    // come in no particular order.
    constexpr size_t kRows = sizeof(kSchemaRows) / sizeof(kSchemaRows[0]);
    bool seen[kRows] = {};
    bool same = true;
    const LONG result = store.QueryRows(
        Sql::kSchema, [](CStatement&) {},
        [&](CStatement& s) {
            size_t row = 0;
            while (row < kRows && !ColumnIs(s, 1, kSchemaRows[row].name)) {
                ++row;
            }
            same = row < kRows && !seen[row] && ColumnIs(s, 0, kSchemaRows[row].type) &&
                   ColumnIs(s, 2, kSchemaRows[row].table) && ColumnIs(s, 3, kSchemaRows[row].sql);
            if (same) {
                seen[row] = true;
            }
            return same;
        });
    if (result != ERROR_SUCCESS) {
        return result;
    }
    for (bool found : seen) {
        same = same && found;
    }
    return same ? ERROR_SUCCESS : ERROR_BADDB;
}
