// The values of a key in the store.
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/store/store_connection.h"

/// One value as the store holds it; its data only when that was asked for
/// and fits.
struct StoredValue {
    std::string name;  ///< as first written
    DWORD type = REG_NONE;
    uint64_t size = 0;     ///< the data's size in bytes
    bool hasData = false;  ///< whether `data` holds the data
    std::string data;
};

/// The capacity of a caller that wants no data: a value's data is read only
/// when its size is at most the capacity, so with this never.
constexpr int64_t kNoData = -1;

/// Reads the value of key `key` named `name` (any case) into `value`, its data
/// only when it holds at most `capacity` bytes. Returns 0,
/// ERROR_FILE_NOT_FOUND, or ERROR_BADDB for a row the stand-in never writes.
LONG ReadValue(CStoreConnection& store, int64_t key, const std::string& name, int64_t capacity,
               StoredValue& value);

/// Reads a row of the value statements (id, name, folded, type, and the data
/// when it holds at most `capacity` bytes, else "TYPE:LENGTH") into `id` and
/// `value`. Returns 0, or ERROR_BADDB for a row the stand-in never writes.
LONG ReadValueRow(const CStatement& row, int64_t capacity, int64_t& id, StoredValue& value);

/// Writes the value `name` of key `key`. A value whose name differs only in
/// case is replaced in its place and keeps its name; a new value goes last.
/// Marks the key as written. Needs a write transaction.
LONG WriteValue(CStoreConnection& store, int64_t key, const std::string& name, DWORD type,
                const BYTE* data, DWORD size);

/// Deletes the value `name` (any case) of key `key` and marks the key as
/// written. Returns 0 or ERROR_FILE_NOT_FOUND. Needs a write transaction.
LONG RemoveValue(CStoreConnection& store, int64_t key, const std::string& name);
