/*
 * Reads, writes and deletes single values of a key, each found by the key and the folded name. A
 * row read back is checked column by column before its size and data are taken. Both changes
 * finish with TouchKey, and only after their own query has succeeded.
 */
#include "platform/posix/value_rows.h"

#include "platform/posix/key_names.h"
#include "platform/posix/key_rows.h"
#include "platform/posix/row_checks.h"

LONG ReadValueRow(const CStatement& row, int64_t& id, StoredValue& value) {
    std::string folded;
    int64_t size = 0;
    // The chain stops at the first unsound column, so column 4 is compared with "blob" only once
    // it is known to be text. A negative size is refused because the cast below would turn -1 into
    // 18446744073709551615.
    const bool sound = ReadStoredInteger(row, 0, id) &&
                       ReadStoredName(row, 1, kMaxValueNameLength, value.name, folded) &&
                       ReadStoredType(row, 3, value.type) && row.Type(4) == SQLITE_TEXT &&
                       row.Bytes(4) == "blob" && ReadStoredInteger(row, 5, size) && size >= 0;
    if (!sound) {
        return ERROR_BADDB;
    }
    value.size = static_cast<uint64_t>(size);
    // The size has its own column, so it is known even when column 6 holds no blob. The data is
    // then emptied, lest a reused `value` keep old bytes.
    value.hasData = row.Type(6) == SQLITE_BLOB;
    if (value.hasData) {
        value.data = row.Bytes(6);
    } else {
        value.data.clear();
    }
    return ERROR_SUCCESS;
}

LONG ReadValue(CStoreConnection& store, int64_t key, const std::string& name, int64_t capacity,
               StoredValue& value) {
    const std::string folded = FoldName(name);
    bool found = false;
    LONG rowResult = ERROR_SUCCESS;
    const LONG result = store.Query(
        Sql::kFindValue,
        [&](CStatement& s) {
            s.Bind(1, key);
            s.Bind(2, folded);
            s.Bind(3, capacity);
        },
        [&](CStatement& s) {
            int64_t id = 0;
            // The row callback returns nothing, so the row's verdict is kept aside and counts only
            // once the query has succeeded and found a row.
            rowResult = ReadValueRow(s, id, value);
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
    bool found = false;
    LONG result = store.Query(
        Sql::kUpdateValue,
        [&](CStatement& s) {
            s.Bind(1, key);
            s.Bind(2, folded);
            s.Bind(3, static_cast<int64_t>(type));
            s.Bind(4, data, size);
        },
        IgnoreRow, found);
    // The update binds only the folded name, so the stored spelling stays. No changed row means
    // there is no such value yet, and the insert binds both spellings.
    if (result == ERROR_SUCCESS && store.Changes() == 0) {
        result = store.Query(
            Sql::kInsertValue,
            [&](CStatement& s) {
                s.Bind(1, key);
                s.Bind(2, name);
                s.Bind(3, folded);
                s.Bind(4, static_cast<int64_t>(type));
                s.Bind(5, data, size);
            },
            IgnoreRow, found);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return TouchKey(store, key);
}

LONG RemoveValue(CStoreConnection& store, int64_t key, const std::string& name) {
    const std::string folded = FoldName(name);
    bool found = false;
    const LONG result = store.Query(
        Sql::kDeleteValue,
        [&](CStatement& s) {
            s.Bind(1, key);
            s.Bind(2, folded);
        },
        IgnoreRow, found);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // Returning here leaves the key unmarked when nothing was deleted.
    if (store.Changes() == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    return TouchKey(store, key);
}
