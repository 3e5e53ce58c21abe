// The registry functions of the platform, served from the store.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/store/key_access.h"
#include "platform/posix/store/key_handles.h"
#include "platform/posix/store/key_names.h"
#include "platform/posix/store/key_rows.h"
#include "platform/posix/store/predefined_keys.h"
#include "platform/posix/store/registry_store.h"
#include "platform/posix/store/value_rows.h"
#include "platform/win32.h"

namespace {

/// Whether a value name is too long for the registry (null is the default value).
bool ValueNameTooLong(const char* name) {
    return name != nullptr && strnlen(name, kMaxValueNameLength + 1) > kMaxValueNameLength;
}

/// A value name as the store takes it: null is the default value, "".
std::string ValueName(const char* name) {
    return name == nullptr ? std::string() : std::string(name);
}

/// Whether a value of `type` holds text, to which a reader adds a missing
/// terminating zero.
bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

/// Whether a path is longer than one call takes.
bool KeyPathTooLong(const char* path) {
    return path != nullptr && strnlen(path, kMaxKeyPathLength + 1) > kMaxKeyPathLength;
}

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

/// How many bytes of data a caller has room for: kNoData when it wants none.
int64_t DataCapacity(const BYTE* buffer, const DWORD* size) {
    return buffer != nullptr && size != nullptr ? int64_t{*size} : kNoData;
}

/// Puts a value's data into `buffer` of `capacity` bytes. Returns 0, or
/// ERROR_MORE_DATA with nothing written when it does not fit (then the store
/// has not read it). Text that does not end in a zero gets one after it when
/// the buffer has a byte to spare, as the platform does; no byte past
/// `capacity` is read or written.
LONG CopyData(const StoredValue& value, BYTE* buffer, DWORD capacity) {
    if (value.size > capacity) {
        return ERROR_MORE_DATA;
    }
    const std::string& data = value.data;
    std::copy(data.begin(), data.end(), buffer);
    if (IsText(value.type) && !data.empty() && data.back() != '\0' && data.size() < capacity) {
        buffer[data.size()] = 0;
    }
    return ERROR_SUCCESS;
}

/// What a query that finds no value, or fails, leaves in its outputs: a type
/// of 0, and a size of 0 when no data was asked for. Returns `status`.
LONG NoValue(LPDWORD type, LPBYTE data, LPDWORD size, LONG status) {
    if (type != nullptr) {
        *type = REG_NONE;
    }
    if (size != nullptr && data == nullptr) {
        *size = 0;
    }
    return status;
}

/// Hands a queried value to the caller. Every capacity is read before any
/// output is written, so one variable may serve as two outputs; the size is
/// written last.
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

/// Hands an enumerated value to the caller. Data that does not fit leaves the
/// name and its length alone; a name that does not fit is cut short and keeps
/// the length as given. Capacities are read first; the outputs are written
/// in the order length, type, size.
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

/// Hands an enumerated subkey to the caller, or, when its name or the empty
/// class name's zero does not fit, nothing at all. Capacities are read first.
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

/// The store's mark now, for a walk to compare with the one its entries were
/// read under. Invalid when the store cannot be opened: the call that follows
/// reports why.
StoreMark MarkNow() {
    CStoreConnection* store = nullptr;
    return OpenRegistryStore(store) == ERROR_SUCCESS ? store->Mark() : StoreMark();
}

/// Finds the state of the open or predefined key `key` and splits `path` into
/// its levels. Returns 0, ERROR_INVALID_HANDLE or the path's error.
LONG HandleAndPath(HKEY key, LPCSTR path, const KeyHandleState*& handle,
                   std::vector<std::string>& parts) {
    handle = FindKeyHandle(key);
    if (handle == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    return SplitKeyPath(path, parts);
}

/// Opens the key `path` below `key`, creating the missing levels when `create`
/// is set. An open with a null or empty path gives back `key` itself, whatever
/// it is, unchecked (null included), as the platform does; a create with one
/// checks `key` and gives back a predefined key as itself and an open key as a
/// new handle to the same key. A null `key` and a path too long for one call
/// leave `*result` as it was; every other failure sets it to null.
LONG OpenOrCreate(HKEY key, LPCSTR path, PHKEY result, bool create) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!create && (path == nullptr || *path == '\0')) {
        *result = key;
        return ERROR_SUCCESS;
    }
    if (key == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if (KeyPathTooLong(path)) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    std::lock_guard<std::mutex> lock(RegistryLock());
    const KeyHandleState* handle = nullptr;
    std::vector<std::string> parts;
    LONG status = HandleAndPath(key, path, handle, parts);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (parts.empty() && handle->route != nullptr) {
        *result = key;
        return ERROR_SUCCESS;
    }
    CKeyAccess access;
    status = access.Begin(key, false);
    int64_t id = 0;
    if (status == ERROR_SUCCESS) {
        status = FindKeyPath(access.Store(), access.Key(), parts, id);
    }
    if (status == ERROR_FILE_NOT_FOUND && create) {
        // Not there yet: look again, and make what is missing, inside one write.
        status = access.Begin(key, true);
        if (status == ERROR_SUCCESS) {
            status = CreateKeyPath(access.Store(), access.Key(), parts, id);
        }
    }
    if (status == ERROR_SUCCESS) {
        status = access.Commit();
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    *result = AddKeyHandle(id);
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return OpenOrCreate(key, subKey, result, false);
}

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return OpenOrCreate(key, subKey, result, true);
}

LONG RegCloseKey(HKEY key) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    if (RemoveKeyHandle(key) || IsPredefinedKey(key)) {
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (key == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if (ValueNameTooLong(valueName)) {
        // No value can have such a name.
        return NoValue(type, data, dataSize, ERROR_FILE_NOT_FOUND);
    }
    std::lock_guard<std::mutex> lock(RegistryLock());
    CKeyAccess access;
    StoredValue value;
    LONG status = access.Begin(key, false);
    if (status == ERROR_SUCCESS) {
        status = ReadValue(access.Store(), access.Key(), ValueName(valueName),
                           DataCapacity(data, dataSize), value);
    }
    if (status == ERROR_SUCCESS) {
        status = access.Commit();
    }
    if (status != ERROR_SUCCESS) {
        return NoValue(type, data, dataSize, status);
    }
    return CopyValue(value, type, data, dataSize);
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
    if (key == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if (ValueNameTooLong(valueName)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (data == nullptr && dataSize != 0) {
        return ERROR_NOACCESS;
    }
    std::lock_guard<std::mutex> lock(RegistryLock());
    CKeyAccess access;
    LONG status = access.Begin(key, true);
    if (status == ERROR_SUCCESS) {
        status =
            WriteValue(access.Store(), access.Key(), ValueName(valueName), type, data, dataSize);
    }
    return status == ERROR_SUCCESS ? access.Commit() : status;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPSTR className, LPDWORD classLength, PFILETIME lastWriteTime) {
    if (name == nullptr || nameLength == nullptr || reserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(RegistryLock());
    SubkeyEntry entry;
    KeyHandleState* handle = FindKeyHandle(key);
    const StoreMark before = handle != nullptr ? MarkNow() : StoreMark();
    if (handle == nullptr || !NextReadAhead(handle->subkeys, handle->key, index, before, entry)) {
        CKeyAccess access;
        LONG status = access.Begin(key, false);
        if (status == ERROR_SUCCESS) {
            status = SubkeyAtIndex(access.Store(), access.Key(), index, access.Version(), before,
                                   access.Handle().subkeys, entry);
        }
        if (status == ERROR_SUCCESS) {
            status = access.Commit();
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
    }
    return CopySubkey(entry, name, nameLength, className, classLength, lastWriteTime);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (name == nullptr || nameLength == nullptr || reserved != nullptr ||
        (data != nullptr && dataSize == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(RegistryLock());
    StoredValue value;
    const int64_t capacity = DataCapacity(data, dataSize);
    KeyHandleState* handle = FindKeyHandle(key);
    const StoreMark before = handle != nullptr ? MarkNow() : StoreMark();
    if (handle == nullptr ||
        !NextReadAhead(handle->values, handle->key, index, before, value, capacity)) {
        CKeyAccess access;
        LONG status = access.Begin(key, false);
        if (status == ERROR_SUCCESS) {
            status = ValueAtIndex(access.Store(), access.Key(), index, access.Version(), before,
                                  capacity, access.Handle().values, value);
        }
        if (status == ERROR_SUCCESS) {
            status = access.Commit();
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
    }
    return CopyEntry(value, name, nameLength, type, data, dataSize);
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (subKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (key == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if (KeyPathTooLong(subKey)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(RegistryLock());
    const KeyHandleState* handle = nullptr;
    std::vector<std::string> parts;
    LONG status = HandleAndPath(key, subKey, handle, parts);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (parts.empty() && handle->route != nullptr) {
        return ERROR_ACCESS_DENIED;
    }
    CKeyAccess access;
    status = access.Begin(key, true);
    int64_t target = 0;
    if (status == ERROR_SUCCESS) {
        status = FindKeyPath(access.Store(), access.Key(), parts, target);
    }
    bool predefined = false;
    if (status == ERROR_SUCCESS) {
        status = IsPredefinedTarget(access.Store(), target, UserKeyName(), predefined);
    }
    if (status == ERROR_SUCCESS && predefined) {
        status = ERROR_ACCESS_DENIED;
    }
    if (status == ERROR_SUCCESS) {
        status = DeleteKeyRow(access.Store(), target);
    }
    return status == ERROR_SUCCESS ? access.Commit() : status;
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    if (key == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if (ValueNameTooLong(valueName)) {
        // No value can have such a name.
        return ERROR_FILE_NOT_FOUND;
    }
    std::lock_guard<std::mutex> lock(RegistryLock());
    CKeyAccess access;
    LONG status = access.Begin(key, true);
    if (status == ERROR_SUCCESS) {
        status = RemoveValue(access.Store(), access.Key(), ValueName(valueName));
    }
    return status == ERROR_SUCCESS ? access.Commit() : status;
}

}  // extern "C"
