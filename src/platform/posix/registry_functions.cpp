// The registry functions of the platform, served by the engine of the run
// (engine_choice.h, behind the seam of registry_engine.h). Each checks its
// arguments as the platform does, then works on the key behind its handle
// (key_access.h), and hands what it found to the caller's outputs
// (registry_outputs.h). A call that reads or writes does so in one
// transaction of the engine, with these exceptions: a walk by index answers
// from what it read ahead with none while nothing has changed; RegCreateKeyA
// looks in one and creates what is missing in a second; and any call through
// HKEY_CURRENT_USER that finds the user's key missing from a registry it may
// write makes that key first, in a write transaction of its own, even when
// the call itself only reads (key_access.h).
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/engine_choice.h"
#include "platform/posix/failure_detail.h"
#include "platform/posix/key_access.h"
#include "platform/posix/key_handles.h"
#include "platform/posix/key_paths.h"
#include "platform/posix/registry_outputs.h"
#include "platform/win32.h"

namespace {

/// A value name as an engine takes it: null is the default value, "".
std::string ValueName(const char* name) {
    return name == nullptr ? std::string() : std::string(name);
}

/// Finds the state of the open or predefined key `key` and splits `path` into
/// its levels. Returns 0, ERROR_INVALID_HANDLE or the path's error.
LONG HandleAndPath(HKEY key, LPCSTR path, KeyHandleState*& handle, KeyPath& parts) {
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
/// new handle to the same key. An open below HKEY_CLASSES_ROOT itself takes
/// one leading backslash as if it were not there, as the platform does (and
/// opens the key itself by "\\" as a new handle). A null `key` and a path too
/// long for one call leave `*result` as it was; every other failure sets it
/// to null.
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
    const bool skipsBackslash = !create && key == HKEY_CLASSES_ROOT && *path == '\\';
    std::lock_guard<std::mutex> lock(RegistryLock());
    KeyHandleState* handle = nullptr;
    KeyPath parts;
    LONG status = HandleAndPath(key, skipsBackslash ? path + 1 : path, handle, parts);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (parts.empty() && handle->route != nullptr && !skipsBackslash) {
        *result = key;
        return ERROR_SUCCESS;
    }
    int64_t id = 0;
    status = InKeyTransaction(*handle, false, [&](CKeyAccess& access) {
        return access.Engine().FindKeyPath(access.Key(), parts, id);
    });
    if (status == ERROR_FILE_NOT_FOUND && create) {
        // Not there yet: look again, and make what is missing, inside one write.
        ForgetFailureDetail();
        status = InKeyTransaction(*handle, true, [&](CKeyAccess& access) {
            return access.Engine().CreateKeyPath(access.Key(), parts, id);
        });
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
    std::lock_guard<std::mutex> lock(RegistryLock());
    if (ValueNameTooLong(valueName)) {
        // No value can have such a name.
        return NoValue(type, data, dataSize, ERROR_FILE_NOT_FOUND);
    }
    StoredValue value;
    const LONG status = InKeyTransaction(key, false, [&](CKeyAccess& access) {
        return access.Engine().ReadValue(access.Key(), ValueName(valueName),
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
    std::lock_guard<std::mutex> lock(RegistryLock());
    if (ValueNameTooLong(valueName)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (data == nullptr && dataSize != 0) {
        return ERROR_NOACCESS;
    }
    return InKeyTransaction(key, true, [&](CKeyAccess& access) {
        return access.Engine().WriteValue(access.Key(), ValueName(valueName), type, data, dataSize);
    });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPSTR className, LPDWORD classLength, PFILETIME lastWriteTime) {
    if (name == nullptr || nameLength == nullptr || reserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(RegistryLock());
    SubkeyEntry entry;
    const LONG status = FindKeyEntry(
        key,
        [&](CRegistryEngine& engine, KeyHandleState& handle) {
            return engine.SubkeyReadAhead(handle.walks.get(), handle.key, index, entry);
        },
        [&](CRegistryEngine& engine, KeyHandleState& handle) {
            return engine.SubkeyAt(handle.walks, handle.key, index, entry);
        });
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
    const int64_t capacity = DataCapacity(data, dataSize);
    const LONG status = FindKeyEntry(
        key,
        [&](CRegistryEngine& engine, KeyHandleState& handle) {
            return engine.ValueReadAhead(handle.walks.get(), handle.key, index, capacity, value);
        },
        [&](CRegistryEngine& engine, KeyHandleState& handle) {
            return engine.ValueAt(handle.walks, handle.key, index, capacity, value);
        });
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
    KeyPath parts;
    const LONG status = HandleAndPath(key, subKey, handle, parts);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (parts.empty() && handle->route != nullptr) {
        return ERROR_ACCESS_DENIED;
    }
    return InKeyTransaction(*handle, true, [&](CKeyAccess& access) {
        CRegistryEngine& engine = access.Engine();
        int64_t target = 0;
        LONG result = engine.FindKeyPath(access.Key(), parts, target);
        if (result == ERROR_SUCCESS) {
            result = RefusePredefinedTarget(engine, target);
        }
        return result == ERROR_SUCCESS ? engine.DeleteKey(target) : result;
    });
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    if (key == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    std::lock_guard<std::mutex> lock(RegistryLock());
    if (ValueNameTooLong(valueName)) {
        // No value can have such a name.
        return ERROR_FILE_NOT_FOUND;
    }
    return InKeyTransaction(key, true, [&](CKeyAccess& access) {
        return access.Engine().RemoveValue(access.Key(), ValueName(valueName));
    });
}

}  // extern "C"
