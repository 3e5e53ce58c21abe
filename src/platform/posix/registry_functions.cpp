// The registry functions of the platform, served from the store.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/key_access.h"
#include "platform/posix/key_handles.h"
#include "platform/posix/key_names.h"
#include "platform/posix/key_rows.h"
#include "platform/posix/predefined_keys.h"
#include "platform/posix/registry_store.h"
#include "platform/posix/value_rows.h"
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

/// Puts `name` and a terminating zero into `buffer`, whose capacity
/// `*length` counts that zero. Returns 0 with the name's length without the
/// zero in `*length`, or ERROR_MORE_DATA with the capacity needed.
LONG CopyName(const std::string& name, char* buffer, DWORD* length) {
    if (name.size() + 1 > *length) {
        *length = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    buffer[name.copy(buffer, name.size())] = '\0';
    *length = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

/// How many bytes of data a caller has room for: kNoData when it wants none.
int64_t DataCapacity(const BYTE* buffer, const DWORD* size) {
    return buffer != nullptr && size != nullptr ? int64_t{*size} : kNoData;
}

/// Hands a value's data to the caller: with no size, nothing; with a size but
/// no buffer, only the size; else the data when it fits the capacity in
/// `*size` (then the store has read it). `*size` always comes back as the
/// data's size. Returns 0 or ERROR_MORE_DATA.
LONG CopyData(const StoredValue& value, BYTE* buffer, DWORD* size) {
    if (size == nullptr) {
        return ERROR_SUCCESS;
    }
    const DWORD capacity = *size;
    *size = static_cast<DWORD>(value.size);
    if (buffer == nullptr) {
        return ERROR_SUCCESS;
    }
    if (value.size > capacity) {
        return ERROR_MORE_DATA;
    }
    std::copy(value.data.begin(), value.data.end(), buffer);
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
/// new handle to the same key.
LONG OpenOrCreate(HKEY key, LPCSTR path, PHKEY result, bool create) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!create && (path == nullptr || *path == '\0')) {
        *result = key;
        return ERROR_SUCCESS;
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
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr) ||
        ValueNameTooLong(valueName)) {
        return ERROR_INVALID_PARAMETER;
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
        return status;
    }
    if (type != nullptr) {
        *type = value.type;
    }
    return CopyData(value, data, dataSize);
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
    if (ValueNameTooLong(valueName) || (data == nullptr && dataSize != 0)) {
        return ERROR_INVALID_PARAMETER;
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
    LONG status = CopyName(entry.name, name, nameLength);
    if (classLength != nullptr) {
        // Keys have no class: its name is empty, but still needs its zero.
        if (className != nullptr && *classLength == 0) {
            *classLength = 1;
            status = ERROR_MORE_DATA;
        } else {
            if (className != nullptr) {
                className[0] = '\0';
            }
            *classLength = 0;
        }
    }
    if (lastWriteTime != nullptr) {
        lastWriteTime->dwLowDateTime = static_cast<DWORD>(entry.written);
        lastWriteTime->dwHighDateTime =
            static_cast<DWORD>(static_cast<uint64_t>(entry.written) >> 32);
    }
    return status;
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
    const LONG nameStatus = CopyName(value.name, name, nameLength);
    if (type != nullptr) {
        *type = value.type;
    }
    const LONG dataStatus = CopyData(value, data, dataSize);
    return nameStatus != ERROR_SUCCESS ? nameStatus : dataStatus;
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (subKey == nullptr) {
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
    if (ValueNameTooLong(valueName)) {
        return ERROR_INVALID_PARAMETER;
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
