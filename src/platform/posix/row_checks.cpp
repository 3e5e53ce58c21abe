#include "platform/posix/row_checks.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>

#include "platform/posix/key_names.h"

bool ReadStoredName(const CStatement& row, int column, size_t maxLength, std::string& name,
                    std::string& folded) {
    if (row.Type(column) != SQLITE_BLOB || row.Type(column + 1) != SQLITE_BLOB ||
        row.Size(column) > maxLength) {
        return false;
    }
    name = row.Bytes(column);
    folded = row.Bytes(column + 1);
    return name.find('\0') == std::string::npos && folded == FoldName(name);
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
    if (row.Type(column) != SQLITE_INTEGER) {
        return false;
    }
    value = row.Integer(column);
    return true;
}
