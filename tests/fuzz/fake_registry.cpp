/*
 * Answers the platform's registry hooks from two flat lists, one of subkey names and one of
 * values, without looking up which key a handle stands for. Install places one lambda per registry
 * function. Each lambda first lets Fails inject the chosen error, then has the handle checked by
 * Known, and only then reads or changes the lists. OpenKey and the close hook share the set of
 * open handles, which a test can inspect after a run.
 */
#include "fake_registry.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fakes/fake_platform.h"
#include "registry/value_data.h"

namespace {

/// A fault in the code under test that the platform would not notice at once,
/// such as a write of more data than the record holds: stop the fuzzer here.
void Fault(bool happened) {
    if (happened) {
        std::abort();
    }
}

/// Copies `text` and its zero byte into a name buffer of `*length` bytes, or
/// reports ERROR_MORE_DATA when it does not fit; the length comes back as the
/// text's length either way.
LONG PutName(const std::string& text, LPSTR buffer, LPDWORD length) {
    Fault(buffer == nullptr || length == nullptr);
    // The capacity has to be read before the next line overwrites it with the text's length.
    const DWORD capacity = *length;
    *length = static_cast<DWORD>(text.size());
    // The zero byte needs room too: a 5-byte name fits a capacity of 6, while a capacity of 5
    // gives ERROR_MORE_DATA with the length set to 5.
    if (text.size() + 1 > capacity) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return ERROR_SUCCESS;
}

/// Copies a value's type and data into the caller's record, or reports
/// ERROR_MORE_DATA with the size needed.
LONG PutData(const FakeValue& value, LPDWORD type, LPBYTE data, LPDWORD size) {
    Fault(size == nullptr || data == nullptr);
    const DWORD capacity = *size;
    *size = static_cast<DWORD>(value.data.size());
    // Data carries no terminator, so data of exactly the capacity fits. When it does not fit, the
    // type is left unwritten.
    if (value.data.size() > capacity) {
        return ERROR_MORE_DATA;
    }
    if (type != nullptr) {
        *type = value.type;
    }
    std::copy(value.data.begin(), value.data.end(), data);
    return ERROR_SUCCESS;
}

}  // namespace

bool FakeRegistry::Fails() {
    // Counting starts at 1, so a failAt of 3 fails the third call alone and 0 matches none.
    return ++calls_ == failAt;
}

bool FakeRegistry::Known(HKEY key) const {
    const uintptr_t value = reinterpret_cast<uintptr_t>(key);
    return (value >= 0x80000000u && value <= 0x80000006u) || open_.count(key) != 0;
}

LONG FakeRegistry::OpenKey(HKEY parent, LPCSTR path, PHKEY result) {
    // The count goes up before any check, so a call with a bad handle or path uses up a number as
    // well.
    if (Fails()) {
        return failCode;
    }
    if (!Known(parent)) {
        return ERROR_INVALID_HANDLE;
    }
    if (path != nullptr && path[0] == '\\') {
        return ERROR_BAD_PATHNAME;
    }
    // Known has already passed, so a parent missing from open_ must be a predefined key. An empty
    // path below an opened handle falls through and gets a new handle, which needs its own close.
    if ((path == nullptr || path[0] == '\0') && open_.count(parent) == 0) {
        *result = parent;  // a predefined key comes back as itself
        return ERROR_SUCCESS;
    }
    *result = FakeHandle(++nextHandle_);
    open_.insert(*result);
    return ERROR_SUCCESS;
}

FakeValue* FakeRegistry::Find(LPCSTR name) {
    const char* wanted = name != nullptr ? name : "";
    for (FakeValue& value : values) {
        // The comparison stops at the first zero byte, and with duplicate names the earliest entry
        // wins. A null name looks for the empty one.
        if (strcasecmp(value.name.c_str(), wanted) == 0) {
            return &value;
        }
    }
    return nullptr;
}

void FakeRegistry::Install() {
    FakePlatform& fake = Fake();
    fake.Reset();
    // The hooks capture this, so the registry must stay alive and in place for as long as they can
    // be called.
    fake.open = [this](HKEY parent, LPCSTR path, PHKEY result) -> LONG {
        return OpenKey(parent, path, result);
    };
    fake.create = fake.open;
    fake.close = [this](HKEY key) -> LONG {
        // The handle stays in open_ after an injected failure; closeFailed lets a leak check allow
        // for that.
        if (Fails()) {
            closeFailed = true;
            return failCode;
        }
        // Closing a predefined key succeeds any number of times, but an opened handle only once,
        // since erase forgets it.
        if (open_.erase(key) != 0 || Known(key)) {
            return ERROR_SUCCESS;
        }
        return ERROR_INVALID_HANDLE;
    };
    fake.query = [this](HKEY key, LPCSTR name, LPDWORD type, LPBYTE data, LPDWORD size) -> LONG {
        if (Fails()) {
            return failCode;
        }
        if (!Known(key)) {
            return ERROR_INVALID_HANDLE;
        }
        const FakeValue* value = Find(name);
        if (value == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        return PutData(*value, type, data, size);
    };
    fake.set = [this](HKEY key, LPCSTR name, DWORD type, const BYTE* data, DWORD size) -> LONG {
        // The data comes from a record of kBufferSize bytes.
        Fault(name == nullptr || data == nullptr || size > kBufferSize);
        if (Fails()) {
            return failCode;
        }
        if (!Known(key)) {
            return ERROR_INVALID_HANDLE;
        }
        std::string bytes(reinterpret_cast<const char*>(data), size);
        if (FakeValue* value = Find(name)) {
            value->type = type;
            value->data = bytes;
        } else {
            // Appending keeps the indexes of existing values unchanged for enumeration.
            values.push_back({name, type, bytes});
        }
        return ERROR_SUCCESS;
    };
    fake.enumKey = [this](HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPSTR className,
                          LPDWORD classLength) -> LONG {
        if (Fails()) {
            return failCode;
        }
        if (!Known(key)) {
            return ERROR_INVALID_HANDLE;
        }
        if (index >= subkeys.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        const LONG result = PutName(subkeys[index], name, nameLength);
        // An empty class name still needs one byte, so a class capacity of 0 gives ERROR_MORE_DATA
        // even when the name fitted.
        if (className != nullptr && classLength != nullptr) {
            // Keys have no class name here.
            const LONG classResult = PutName(std::string(), className, classLength);
            return result != ERROR_SUCCESS ? result : classResult;
        }
        return result;
    };
    fake.enumValue = [this](HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD type,
                            LPBYTE data, LPDWORD size) -> LONG {
        if (Fails()) {
            return failCode;
        }
        if (!Known(key)) {
            return ERROR_INVALID_HANDLE;
        }
        if (index >= values.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        const LONG nameResult = PutName(values[index].name, name, nameLength);
        // Runs even if the name did not fit, so the caller gets both sizes back from one call.
        const LONG dataResult = PutData(values[index], type, data, size);
        return nameResult != ERROR_SUCCESS ? nameResult : dataResult;
    };
    fake.deleteKey = [this](HKEY key, LPCSTR path) -> LONG {
        if (Fails()) {
            return failCode;
        }
        if (!Known(key)) {
            return ERROR_INVALID_HANDLE;
        }
        // The subkey list is left as it is, so a deleted key is still enumerated.
        return path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    };
    fake.deleteValue = [this](HKEY key, LPCSTR name) -> LONG {
        if (Fails()) {
            return failCode;
        }
        if (!Known(key)) {
            return ERROR_INVALID_HANDLE;
        }
        return Find(name) == nullptr ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    };
}
