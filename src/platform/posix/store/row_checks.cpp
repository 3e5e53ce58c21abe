#include "platform/posix/store/row_checks.h"

#include <sqlite3.h>

#include <cstdint>

#include "platform/posix/store/key_names.h"

bool ReadStoredName(const CStatement& row, int column, size_t maxLength, std::string& name) {
    // A walk reads every name this way: each column's value is fetched once,
    // and the two are compared where SQLite holds them.
    sqlite3_value* stored = row.Value(column);
    sqlite3_value* fold = row.Value(column + 1);
    if (sqlite3_value_type(stored) != SQLITE_BLOB || sqlite3_value_type(fold) != SQLITE_BLOB) {
        return false;
    }
    const size_t size = static_cast<size_t>(sqlite3_value_bytes(stored));
    if (size > maxLength || static_cast<size_t>(sqlite3_value_bytes(fold)) != size) {
        return false;
    }
    if (size == 0) {
        name.clear();  // the default value's name: an empty BLOB has no bytes
        return true;
    }
    const char* bytes = static_cast<const char*>(sqlite3_value_blob(stored));
    const char* folded = static_cast<const char*>(sqlite3_value_blob(fold));
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\0' || FoldChar(bytes[i]) != folded[i]) {
            return false;
        }
    }
    name.assign(bytes, size);
    return true;
}

bool ReadStoredType(const CStatement& row, int column, DWORD& type) {
    int64_t value = 0;
    if (!ReadStoredInteger(row, column, value) || value < 0 || value > int64_t{UINT32_MAX}) {
        return false;
    }
    type = static_cast<DWORD>(value);
    return true;
}

bool ReadStoredInteger(const CStatement& row, int column, int64_t& value) {
    sqlite3_value* stored = row.Value(column);
    if (sqlite3_value_type(stored) != SQLITE_INTEGER) {
        return false;
    }
    value = sqlite3_value_int64(stored);
    return true;
}
