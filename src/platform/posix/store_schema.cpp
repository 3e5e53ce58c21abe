#include "platform/posix/store_schema.h"

#include "platform/posix/key_names.h"
#include "platform/posix/key_rows.h"
#include "platform/posix/predefined_keys.h"

namespace {

/// Keys: `name` as first written, `folded` for comparing and sorting; ids are
/// never reused. Values: `id` gives the order in which they were first
/// created. Names and data are BLOBs, so SQLite never converts them.
const char kTables[] =
    "CREATE TABLE keys ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent_id INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " written INTEGER NOT NULL,"
    " UNIQUE (parent_id, folded));"
    "CREATE TABLE key_values ("
    " id INTEGER PRIMARY KEY,"
    " key_id INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE (key_id, folded));"
    "CREATE INDEX key_values_in_order ON key_values (key_id, id);";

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
        result = store.Execute(kTables);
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
        return result;
    }
    return store.Execute("PRAGMA journal_mode = WAL");
}
