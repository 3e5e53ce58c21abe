#include "platform/posix/value_rows.h"

#include "platform/posix/key_names.h"
#include "platform/posix/key_rows.h"

LONG ReadValue(CStoreConnection& store, int64_t key, const std::string& name, StoredValue& value) {
    const std::string folded = FoldName(name);
    bool found = false;
    const LONG result = store.Query(
        Sql::kFindValue,
        [&](CStatement& s) {
            s.Bind(1, key);
            s.Bind(2, folded);
        },
        [&](CStatement& s) {
            value.type = static_cast<DWORD>(s.Integer(0));
            value.data = s.Bytes(1);
        },
        found);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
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
    if (store.Changes() == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    return TouchKey(store, key);
}
