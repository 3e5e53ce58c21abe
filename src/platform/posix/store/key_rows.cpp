#include "platform/posix/store/key_rows.h"

#include "platform/posix/store/file_time.h"
#include "platform/posix/store/key_names.h"
#include "platform/posix/store/row_checks.h"

namespace {

/// The subkey of `parent` named `name` (any case): 0 with `found` and its id,
/// or ERROR_BADDB for a row the stand-in never writes.
LONG FindSubkey(CStoreConnection& store, int64_t parent, const std::string& name, bool& found,
                int64_t& id) {
    const std::string folded = FoldName(name);
    bool sound = true;
    const LONG result = store.Query(
        Sql::kFindSubkey, Parameters(parent, folded),
        [&](CStatement& s) {
            std::string storedName;
            sound =
                ReadStoredInteger(s, 0, id) && ReadStoredName(s, 1, kMaxKeyNameLength, storedName);
        },
        found);
    return result == ERROR_SUCCESS && !sound ? ERROR_BADDB : result;
}

/// Adds the subkey `name` (not too long: WalkKeyPath checks) to `parent` and
/// marks the parent as written.
LONG InsertSubkey(CStoreConnection& store, int64_t parent, const std::string& name, int64_t& id) {
    const std::string folded = FoldName(name);
    const int64_t now = FileTimeNow();
    const LONG result = store.Run(Sql::kInsertKey, Parameters(parent, name, folded, now));
    if (result != ERROR_SUCCESS) {
        return result;
    }
    id = store.LastInsertId();
    return TouchKey(store, parent);
}

/// Finds the key reached from `from` along `parts`, and with `create` makes
/// every level that is missing. A name longer than a key name can be is
/// refused with ERROR_INVALID_PARAMETER before anything is looked up or made:
/// the store never holds a row that it would take for damage.
LONG WalkKeyPath(CStoreConnection& store, int64_t from, const std::vector<std::string>& parts,
                 bool create, int64_t& id) {
    int64_t current = from;
    for (const std::string& part : parts) {
        if (KeyNameTooLong(part)) {
            return ERROR_INVALID_PARAMETER;
        }
        bool found = false;
        LONG result = FindSubkey(store, current, part, found, current);
        if (result == ERROR_SUCCESS && !found) {
            result = create ? InsertSubkey(store, current, part, current) : ERROR_FILE_NOT_FOUND;
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    id = current;
    return ERROR_SUCCESS;
}

}  // namespace

LONG CheckKeyExists(CStoreConnection& store, int64_t id) {
    bool found = false;
    const LONG result = store.Query(Sql::kKeyParent, Parameters(id), IgnoreRow, found);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return found ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LONG FindKeyPath(CStoreConnection& store, int64_t from, const std::vector<std::string>& parts,
                 int64_t& id) {
    return WalkKeyPath(store, from, parts, false, id);
}

LONG CreateKeyPath(CStoreConnection& store, int64_t from, const std::vector<std::string>& parts,
                   int64_t& id) {
    return WalkKeyPath(store, from, parts, true, id);
}

LONG DeleteKeyRow(CStoreConnection& store, int64_t id) {
    bool found = false;
    int64_t parent = 0;
    LONG result = store.Query(
        Sql::kKeyParent, Parameters(id), [&](CStatement& s) { parent = s.Integer(0); }, found);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (!found) {
        return ERROR_KEY_DELETED;
    }
    result = store.Query(Sql::kHasSubkey, Parameters(id), IgnoreRow, found);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (found) {
        return ERROR_ACCESS_DENIED;
    }
    for (Sql sql : {Sql::kDeleteKeyValues, Sql::kDeleteKey}) {
        result = store.Run(sql, Parameters(id));
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    return TouchKey(store, parent);
}

LONG TouchKey(CStoreConnection& store, int64_t id) {
    const int64_t now = FileTimeNow();
    return store.Run(Sql::kTouchKey, Parameters(id, now));
}
