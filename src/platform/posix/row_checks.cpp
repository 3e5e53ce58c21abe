/*
 * Reads columns of a store row only when they have the storage class and range the registry
 * expects, and returns false for the rest so that callers can report a damaged row.
 */
#include "platform/posix/row_checks.h"

#include <sqlite3.h>

#include <cstdint>

#include "platform/posix/key_names.h"

bool ReadStoredName(const CStatement& row, int column, size_t maxLength, std::string& name) {
    const size_t size = row.Size(column);
    // The folded name sits in the column after the name. Equal sizes let the loop below index both
    // with one counter.
    if (row.Type(column) != SQLITE_BLOB || row.Type(column + 1) != SQLITE_BLOB ||
        size > maxLength || row.Size(column + 1) != size) {
        return false;
    }
    // Compared where SQLite holds them: a walk reads every name this way.
    const char* bytes = static_cast<const char*>(row.Data(column));
    const char* folded = static_cast<const char*>(row.Data(column + 1));
    for (size_t i = 0; i < size; ++i) {
        // Names go out as zero-terminated strings, so an inner zero would cut one short.
        if (bytes[i] == '\0' || FoldChar(bytes[i]) != folded[i]) {
            return false;
        }
    }
    name.assign(bytes, size);
    return true;
}

bool ReadStoredType(const CStatement& row, int column, DWORD& type) {
    int64_t value = 0;
    // Without the range check the cast would wrap: 4294967296 would become type 0.
    if (!ReadStoredInteger(row, column, value) || value < 0 || value > int64_t{UINT32_MAX}) {
        return false;
    }
    type = static_cast<DWORD>(value);
    return true;
}

bool ReadStoredInteger(const CStatement& row, int column, int64_t& value) {
    // SQLite converts other storage classes to an integer on request, so the class is checked
    // first.
    if (row.Type(column) != SQLITE_INTEGER) {
        return false;
    }
    value = row.Integer(column);
    return true;
}
