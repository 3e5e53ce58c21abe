/*
 * Fills an empty store inside one transaction: marker, tables, the two root keys, the keys that
 * the predefined routes lead to, and last the user's own key. Each step runs only if result is
 * still ERROR_SUCCESS, so the first failure skips the rest and is what the transaction's callback
 * returns.
 */
#include "platform/posix/store/fresh_store.h"

#include "platform/posix/store/file_time.h"
#include "platform/posix/store/key_names.h"
#include "platform/posix/store/key_rows.h"
#include "platform/posix/store/predefined_keys.h"
#include "platform/posix/store/store_layout.h"

namespace {

/// Makes the tables and indexes of kSchemaRows, in their order.
LONG CreateTables(CStoreConnection& store) {
    // Rows not marked as created are passed over; the first statement that fails ends the loop.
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
    // Other code addresses the roots by fixed ids, so a row that got another id makes the build
    // fail.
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
            // The machine root must go in before the users root: ids follow insertion order, and
            // InsertRoot answers ERROR_BADDB when they do not match.
            result = InsertRoot(store, kMachineRootId, "HKEY_LOCAL_MACHINE");
        }
        if (result == ERROR_SUCCESS) {
            result = InsertRoot(store, kUsersRootId, "HKEY_USERS");
        }
        // CreateKeyPath needs somewhere to put the id; nothing here reads it.
        int64_t id = 0;
        for (const PredefinedKeyRoute& route : kPredefinedKeyRoutes) {
            if (result == ERROR_SUCCESS) {
                result = CreateKeyPath(store, route.root, RoutePath(route, userName), id);
            }
        }
        if (result == ERROR_SUCCESS) {
            result = CreateKeyPath(store, kUsersRootId, NewUserKeyPath(userName), id);
        }
        return result;
    });
}
