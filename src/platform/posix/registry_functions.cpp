// The registry functions of the platform, served from the store. Each checks
// its arguments as the platform does, then works on the key behind its handle
// in one transaction of the store (InKeyTransaction), and hands what it found
// to the caller's outputs (registry_outputs.h).
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/registry_outputs.h"
#include "platform/posix/store/index_walk.h"
#include "platform/posix/store/key_access.h"
#include "platform/posix/store/key_handles.h"
#include "platform/posix/store/key_names.h"
#include "platform/posix/store/key_rows.h"
#include "platform/posix/store/predefined_keys.h"
#include "platform/posix/store/registry_store.h"
#include "platform/posix/store/value_rows.h"
#include "platform/win32.h"

namespace {

/// A value name as the store takes it: null is the default value, "".
std::string ValueName(const char* name) {
    return name == nullptr ? std::string() : std::string(name);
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
LONG HandleAndPath(HKEY key, LPCSTR path, KeyHandleState*& handle,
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
    KeyHandleState* handle = nullptr;
    std::vector<std::string> parts;
    LONG status = HandleAndPath(key, path, handle, parts);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (parts.empty() && handle->route != nullptr) {
        *result = key;
        return ERROR_SUCCESS;
    }
    int64_t id = 0;
    status = InKeyTransaction(*handle, false, [&](CKeyAccess& access) {
        return FindKeyPath(access.Store(), access.Key(), parts, id);
    });
    if (status == ERROR_FILE_NOT_FOUND && create) {
        // Not there yet: look again, and make what is missing, inside one write.
        status = InKeyTransaction(*handle, true, [&](CKeyAccess& access) {
            return CreateKeyPath(access.Store(), access.Key(), parts, id);
        });
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    *result = AddKeyHandle(id);
    return ERROR_SUCCESS;
}

/// Finds the entry at `index` of the key behind `key` for an enumeration, in
/// the walk `walk` of its handle: from the entries that walk read ahead when
/// they answer, else in a read transaction of its own. `capacity` is the
/// caller's room for data (kNoData for none). Returns 0,
/// ERROR_INVALID_HANDLE, ERROR_NO_MORE_ITEMS, or the store's failure.
template <typename Cursor, typename Entry>
LONG FindEntry(HKEY key, DWORD index, int64_t capacity, Cursor KeyHandleState::*walk,
               Entry& entry) {
    KeyHandleState* handle = FindKeyHandle(key);
    if (handle == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    Cursor& cursor = handle->*walk;
    const StoreMark before = MarkNow();
    if (NextReadAhead(cursor, handle->key, index, before, entry, capacity)) {
        return ERROR_SUCCESS;
    }
    return InKeyTransaction(*handle, false, [&](CKeyAccess& access) {
        return EntryAtIndex(access.Store(), access.Key(), index, access.Version(), before, capacity,
                            cursor, entry);
    });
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
    StoredValue value;
    const LONG status = InKeyTransaction(key, false, [&](CKeyAccess& access) {
        return ReadValue(access.Store(), access.Key(), ValueName(valueName),
                         DataCapacity(data, dataSize), value);
    });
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
    return InKeyTransaction(key, true, [&](CKeyAccess& access) {
        return WriteValue(access.Store(), access.Key(), ValueName(valueName), type, data, dataSize);
    });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPSTR className, LPDWORD classLength, PFILETIME lastWriteTime) {
    if (name == nullptr || nameLength == nullptr || reserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(RegistryLock());
    SubkeyEntry entry;
    const LONG status = FindEntry(key, index, kNoData, &KeyHandleState::subkeys, entry);
    if (status != ERROR_SUCCESS) {
        return status;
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
    const LONG status =
        FindEntry(key, index, DataCapacity(data, dataSize), &KeyHandleState::values, value);
    if (status != ERROR_SUCCESS) {
        return status;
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
    KeyHandleState* handle = nullptr;
    std::vector<std::string> parts;
    const LONG status = HandleAndPath(key, subKey, handle, parts);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (parts.empty() && handle->route != nullptr) {
        return ERROR_ACCESS_DENIED;
    }
    return InKeyTransaction(*handle, true, [&](CKeyAccess& access) {
        int64_t target = 0;
        LONG result = FindKeyPath(access.Store(), access.Key(), parts, target);
        bool predefined = false;
        if (result == ERROR_SUCCESS) {
            result = IsPredefinedTarget(access.Store(), target, UserKeyName(), predefined);
        }
        if (result == ERROR_SUCCESS && predefined) {
            result = ERROR_ACCESS_DENIED;
        }
        return result == ERROR_SUCCESS ? DeleteKeyRow(access.Store(), target) : result;
    });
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
    return InKeyTransaction(key, true, [&](CKeyAccess& access) {
        return RemoveValue(access.Store(), access.Key(), ValueName(valueName));
    });
}

}  // extern "C"
