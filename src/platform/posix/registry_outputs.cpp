#include "platform/posix/registry_outputs.h"

#include <algorithm>
#include <string>

#include "platform/posix/text_values.h"

namespace {

/// Puts `name` and a terminating zero into `buffer` of `capacity` bytes.
/// Returns 0, or ERROR_MORE_DATA when they do not fit: then, with `truncate`,
/// the buffer gets as much of the name as fits before a zero, else nothing.
LONG CopyName(const std::string& name, char* buffer, DWORD capacity, bool truncate) {
    if (name.size() < capacity) {
        buffer[name.copy(buffer, name.size())] = '\0';
        return ERROR_SUCCESS;
    }
    if (truncate && capacity > 0) {
        buffer[name.copy(buffer, capacity - 1)] = '\0';
    }
    return ERROR_MORE_DATA;
}

/// Puts a value's data into `buffer` of `capacity` bytes. Returns 0, or
/// ERROR_MORE_DATA with nothing written when it does not fit (the engine may
/// or may not have read it: the store has not, a Wine prefix has read and
/// converted it first). Text that does not end in a zero gets one after it when
/// the buffer has a byte to spare, as the platform does; no byte past
/// `capacity` is read or written.
LONG CopyData(const StoredValue& value, BYTE* buffer, DWORD capacity) {
    if (value.size > capacity) {
        return ERROR_MORE_DATA;
    }
    const std::string& data = value.data;
    std::copy(data.begin(), data.end(), buffer);
    if (IsTextType(value.type) && !data.empty() && data.back() != '\0' && data.size() < capacity) {
        buffer[data.size()] = 0;
    }
    return ERROR_SUCCESS;
}

}  // namespace

int64_t DataCapacity(const BYTE* buffer, const DWORD* size) {
    return buffer != nullptr && size != nullptr ? int64_t{*size} : kNoData;
}

LONG NoValue(LPDWORD type, LPBYTE data, LPDWORD size, LONG status) {
    if (type != nullptr) {
        *type = REG_NONE;
    }
    if (size != nullptr && data == nullptr) {
        *size = 0;
    }
    return status;
}

LONG CopyValue(const StoredValue& value, LPDWORD type, LPBYTE data, LPDWORD size) {
    const DWORD capacity = size != nullptr ? *size : 0;
    const LONG status = data != nullptr ? CopyData(value, data, capacity) : ERROR_SUCCESS;
    if (type != nullptr) {
        *type = value.type;
    }
    if (size != nullptr) {
        *size = static_cast<DWORD>(value.size);
    }
    return status;
}

LONG CopyEntry(const StoredValue& value, LPSTR name, LPDWORD nameLength, LPDWORD type, LPBYTE data,
               LPDWORD size) {
    const DWORD nameCapacity = *nameLength;
    const DWORD capacity = size != nullptr ? *size : 0;
    LONG status = data != nullptr ? CopyData(value, data, capacity) : ERROR_SUCCESS;
    if (status == ERROR_SUCCESS) {
        status = CopyName(value.name, name, nameCapacity, true);
        if (status == ERROR_SUCCESS) {
            *nameLength = static_cast<DWORD>(value.name.size());
        }
    }
    if (type != nullptr) {
        *type = value.type;
    }
    if (size != nullptr) {
        *size = static_cast<DWORD>(value.size);
    }
    return status;
}

LONG CopySubkey(const SubkeyEntry& entry, LPSTR name, LPDWORD nameLength, LPSTR className,
                LPDWORD classLength, PFILETIME lastWriteTime) {
    const DWORD nameCapacity = *nameLength;
    if (className != nullptr && classLength != nullptr && *classLength == 0) {
        return ERROR_MORE_DATA;
    }
    const LONG status = CopyName(entry.name, name, nameCapacity, false);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    *nameLength = static_cast<DWORD>(entry.name.size());
    if (classLength != nullptr) {
        // Keys have no class: its name is empty.
        if (className != nullptr) {
            className[0] = '\0';
        }
        *classLength = 0;
    }
    if (lastWriteTime != nullptr) {
        lastWriteTime->dwLowDateTime = static_cast<DWORD>(entry.written);
        lastWriteTime->dwHighDateTime =
            static_cast<DWORD>(static_cast<uint64_t>(entry.written) >> 32);
    }
    return ERROR_SUCCESS;
}
