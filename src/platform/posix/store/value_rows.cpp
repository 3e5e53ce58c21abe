/*
 * Reads, writes and deletes a key's values through statements run on a store connection. Lookups
 * go by the folded name, so case makes no difference, and ReadValue has ReadValueRow decode the
 * row inside the query's callback. A successful write or delete ends by touching the key, and the
 * caller's write transaction holds both changes together.
 */
#include "platform/posix/store/value_rows.h"

#include <cstring>

#include "platform/posix/store/key_names.h"
#include "platform/posix/store/key_rows.h"
#include "platform/posix/store/row_checks.h"

LONG ReadValueRow(const CStatement& row, int64_t capacity, int64_t& id, StoredValue& value) {
    // The id is the row's own: always an integer.
    id = row.Integer(0);
    if (!ReadStoredName(row, 1, kMaxValueNameLength, value.name) ||
        !ReadStoredType(row, 3, value.type)) {
        return ERROR_BADDB;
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
    // At most 19 digits: even 9999999999999999999 fits in 64 bits, so the loop below cannot
    // overflow. A bare "blob:" is refused as well.
    if (type != SQLITE_TEXT || size <= prefix || size > prefix + 19 ||
        std::memcmp(bytes, kPrefix, prefix) != 0) {
        return ERROR_BADDB;
    }
    value.size = 0;
    for (size_t i = prefix; i < size; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') {
            return ERROR_BADDB;
        }
        value.size = value.size * 10 + static_cast<uint64_t>(bytes[i] - '0');
    }
    // A length is right only for data over the capacity: with capacity 100, "blob:250" gives size
    // 250 and no data, while "blob:80" is damage. The sign is tested first because -1 cast to
    // unsigned would exceed every size and refuse them all.
    return capacity < 0 || value.size > static_cast<uint64_t>(capacity) ? ERROR_SUCCESS
                                                                        : ERROR_BADDB;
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
    // rowResult still says success when no row came, so it counts only after both checks.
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
    // The update is not given `name`, so an existing value keeps its spelling; only when it
    // changed no row is the value inserted.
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
