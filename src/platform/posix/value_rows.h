// The values of a key in the store.
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/store_connection.h"

/// One value as the store holds it.
struct StoredValue {
    std::string name;  ///< as first written
    DWORD type = REG_NONE;
    std::string data;
};

/// Reads the value of key `key` named `name` (any case) into `value`. Returns 0
/// or ERROR_FILE_NOT_FOUND.
LONG ReadValue(CStoreConnection& store, int64_t key, const std::string& name, StoredValue& value);

/// Writes the value `name` of key `key`. A value whose name differs only in
/// case is replaced in its place and keeps its name; a new value goes last.
/// Marks the key as written. Needs a write transaction.
LONG WriteValue(CStoreConnection& store, int64_t key, const std::string& name, DWORD type,
                const BYTE* data, DWORD size);

/// Deletes the value `name` (any case) of key `key` and marks the key as
/// written. Returns 0 or ERROR_FILE_NOT_FOUND. Needs a write transaction.
LONG RemoveValue(CStoreConnection& store, int64_t key, const std::string& name);
