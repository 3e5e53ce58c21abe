#include "platform/posix/store/key_tree.h"

#include <cstring>

#include "platform/posix/name_limits.h"
#include "platform/posix/file_time.h"
#include "platform/posix/store/store_schema.h"

// ---- Names ----------------------------------------------------------------------

std::string FoldName(const std::string& name) {
    std::string folded(name);
    for (char& c : folded) {
        c = FoldChar(c);
    }
    return folded;
}

// ---- Keys ---------------------------------------------------------------------

namespace {

/// The subkey of `parent` named `name` (any case): 0 with `found` and its id,
/// or ERROR_BADDB for a row the stand-in never writes.
LONG FindSubkey(CStoreConnection& store, int64_t parent, const std::string& name, bool& found,
                int64_t& id) {
    const std::string folded = FoldName(name);
    LONG rowResult = ERROR_SUCCESS;
    const LONG result = store.Query(
        Sql::kFindSubkey, Parameters(parent, folded),
        [&](CStatement& s) {
            std::string storedName;
            rowResult = ReadStoredInteger(s, 0, "a key id", id);
            if (rowResult == ERROR_SUCCESS) {
                rowResult = ReadStoredName(s, 1, kKeyNames, storedName);
            }
        },
        found);
    return result == ERROR_SUCCESS ? rowResult : result;
}

/// Adds the subkey `name` (not too long: FollowKeyPath checks) to `parent` and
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
/// refused with ERROR_INVALID_PARAMETER when the path reaches it, before that
/// level is looked up or made (the levels above it may have been made by
/// then, inside the caller's transaction): the store never holds a row that
/// it would take for damage.
LONG FollowKeyPath(CStoreConnection& store, int64_t from, const KeyPath& parts, bool create,
                   int64_t& id) {
    int64_t current = from;
    for (const std::string& part : parts) {
        if (part.size() > kMaxKeyNameLength) {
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

LONG FindKeyPath(CStoreConnection& store, int64_t from, const KeyPath& parts, int64_t& id) {
    return FollowKeyPath(store, from, parts, false, id);
}

LONG CreateKeyPath(CStoreConnection& store, int64_t from, const KeyPath& parts, int64_t& id) {
    return FollowKeyPath(store, from, parts, true, id);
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

// ---- Values -------------------------------------------------------------------

LONG ReadValueRow(const CStatement& row, int64_t capacity, int64_t& id, StoredValue& value) {
    // The id is the row's own: always an integer.
    id = row.Integer(0);
    LONG result = ReadStoredName(row, 1, kValueNames, value.name);
    if (result == ERROR_SUCCESS) {
        result = ReadStoredType(row, 3, value.type);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    sqlite3_value* data = row.Value(4);
    const int type = sqlite3_value_type(data);  // before reading it, which may convert it
    const char* bytes = static_cast<const char*>(sqlite3_value_blob(data));
    const size_t size = static_cast<size_t>(sqlite3_value_bytes(data));
    value.hasData = type == SQLITE_BLOB;
    if (value.hasData) {
        value.size = size;
        if (size == 0) {
            value.data.clear();  // an empty BLOB has no bytes to point at
        } else {
            value.data.assign(bytes, size);
        }
        return ERROR_SUCCESS;
    }
    // Data that does not fit: "blob:LENGTH" for a BLOB, anything else is damage.
    value.data.clear();
    static const char kPrefix[] = "blob:";
    const size_t prefix = sizeof(kPrefix) - 1;
    const char* const kNotBytes = "value data that is not stored as bytes";
    if (type != SQLITE_TEXT || size <= prefix || size > prefix + 19 ||
        std::memcmp(bytes, kPrefix, prefix) != 0) {
        return row.Damaged(kNotBytes);
    }
    value.size = 0;
    for (size_t i = prefix; i < size; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') {
            return row.Damaged(kNotBytes);
        }
        value.size = value.size * 10 + static_cast<uint64_t>(bytes[i] - '0');
    }
    return capacity < 0 || value.size > static_cast<uint64_t>(capacity) ? ERROR_SUCCESS
                                                                        : row.Damaged(kNotBytes);
}

LONG ReadValue(CStoreConnection& store, int64_t key, const std::string& name, int64_t capacity,
               StoredValue& value) {
    const std::string folded = FoldName(name);
    bool found = false;
    LONG rowResult = ERROR_SUCCESS;
    const LONG result = store.Query(
        Sql::kFindValue, Parameters(key, folded, capacity),
        [&](CStatement& s) {
            int64_t id = 0;
            rowResult = ReadValueRow(s, capacity, id, value);
        },
        found);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (!found) {
        return ERROR_FILE_NOT_FOUND;
    }
    return rowResult;
}

LONG WriteValue(CStoreConnection& store, int64_t key, const std::string& name, DWORD type,
                const BYTE* data, DWORD size) {
    const std::string folded = FoldName(name);
    const int64_t typeCode = type;
    const Blob bytes{data, size};
    LONG result = store.Run(Sql::kUpdateValue, Parameters(key, folded, typeCode, bytes));
    if (result == ERROR_SUCCESS && store.Changes() == 0) {
        result = store.Run(Sql::kInsertValue, Parameters(key, name, folded, typeCode, bytes));
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return TouchKey(store, key);
}

LONG RemoveValue(CStoreConnection& store, int64_t key, const std::string& name) {
    const std::string folded = FoldName(name);
    const LONG result = store.Run(Sql::kDeleteValue, Parameters(key, folded));
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (store.Changes() == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    return TouchKey(store, key);
}

// ---- Checks of rows read back ------------------------------------------------

LONG ReadStoredName(const CStatement& row, int column, const NameColumn& names, std::string& name) {
    // A walk reads every name this way: each column's value is fetched once,
    // and the two are compared where SQLite holds them.
    sqlite3_value* stored = row.Value(column);
    sqlite3_value* fold = row.Value(column + 1);
    const std::string what = std::string("a ") + names.what;
    if (sqlite3_value_type(stored) == SQLITE_NULL) {
        // The statements read a name too long to be one as NULL.
        return row.Damaged(what + " of more than " + std::to_string(names.maxLength) + " bytes");
    }
    if (sqlite3_value_type(stored) != SQLITE_BLOB || sqlite3_value_type(fold) != SQLITE_BLOB) {
        return row.Damaged(what + " that is not stored as bytes");
    }
    const size_t size = static_cast<size_t>(sqlite3_value_bytes(stored));
    if (size > names.maxLength) {
        return row.Damaged(what + " of more than " + std::to_string(names.maxLength) + " bytes");
    }
    if (static_cast<size_t>(sqlite3_value_bytes(fold)) != size) {
        return row.Damaged(what + " whose folded form is not its fold");
    }
    if (size == 0) {
        name.clear();  // the default value's name: an empty BLOB has no bytes
        return ERROR_SUCCESS;
    }
    const char* bytes = static_cast<const char*>(sqlite3_value_blob(stored));
    const char* folded = static_cast<const char*>(sqlite3_value_blob(fold));
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\0') {
            return row.Damaged(what + " holding a zero byte");
        }
        if (FoldChar(bytes[i]) != folded[i]) {
            return row.Damaged(what + " whose folded form is not its fold");
        }
    }
    name.assign(bytes, size);
    return ERROR_SUCCESS;
}

LONG ReadStoredType(const CStatement& row, int column, DWORD& type) {
    sqlite3_value* stored = row.Value(column);
    const bool integer = sqlite3_value_type(stored) == SQLITE_INTEGER;  // before reading it
    const int64_t value = integer ? sqlite3_value_int64(stored) : -1;
    if (value < 0 || value > int64_t{UINT32_MAX}) {
        return row.Damaged("a value type that is not a number from 0 to 4294967295");
    }
    type = static_cast<DWORD>(value);
    return ERROR_SUCCESS;
}

LONG ReadStoredInteger(const CStatement& row, int column, const char* what, int64_t& value) {
    sqlite3_value* stored = row.Value(column);
    if (sqlite3_value_type(stored) != SQLITE_INTEGER) {
        return row.Damaged(std::string(what) + " that is not an integer");
    }
    value = sqlite3_value_int64(stored);
    return ERROR_SUCCESS;
}
