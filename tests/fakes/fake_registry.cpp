#include "fakes/fake_registry.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fakes/fake_platform.h"
#include "registry/value_data.h"

namespace {

/// A fault in the code under test that the platform would not notice at once,
/// such as a write of more data than the record holds: stop the process here.
void Fault(bool happened) {
    if (happened) {
        std::abort();
    }
}

/// Puts `text` and its zero byte into `buffer` of `capacity` bytes. Returns
/// false when they do not fit: then, with `truncate`, the buffer gets as much
/// of the text as fits before a zero, else nothing.
bool PutText(const std::string& text, LPSTR buffer, DWORD capacity, bool truncate) {
    Fault(buffer == nullptr);
    if (text.size() < capacity) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return true;
    }
    if (truncate && capacity > 0) {
        std::memcpy(buffer, text.data(), capacity - 1);
        buffer[capacity - 1] = '\0';
    }
    return false;
}

/// Whether a value of `type` holds text, to which a reader adds a missing zero.
bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

/// Puts a value's data into `data` of `capacity` bytes, with a zero after text
/// that lacks one when there is room. Returns ERROR_MORE_DATA, writing
/// nothing, when it does not fit.
LONG PutData(const FakeValue& value, LPBYTE data, DWORD capacity) {
    const std::string& bytes = value.data;
    if (bytes.size() > capacity) {
        return ERROR_MORE_DATA;
    }
    std::copy(bytes.begin(), bytes.end(), data);
    if (IsText(value.type) && !bytes.empty() && bytes.back() != '\0' && bytes.size() < capacity) {
        data[bytes.size()] = 0;
    }
    return ERROR_SUCCESS;
}

/// Answers a query: the type and the size needed always, the data when it
/// fits.
LONG PutValue(const FakeValue& value, LPDWORD type, LPBYTE data, LPDWORD size) {
    Fault(size == nullptr || data == nullptr);
    const LONG result = PutData(value, data, *size);
    if (type != nullptr) {
        *type = value.type;
    }
    *size = static_cast<DWORD>(value.data.size());
    return result;
}

/// Answers an enumerated value: data that does not fit leaves the name and its
/// length alone; a name that does not fit is cut short and keeps the length
/// as given; the type and the size needed come back either way.
LONG PutEntry(const FakeValue& value, LPSTR name, LPDWORD nameLength, LPDWORD type, LPBYTE data,
              LPDWORD size) {
    Fault(nameLength == nullptr || size == nullptr || data == nullptr);
    LONG result = PutData(value, data, *size);
    if (result == ERROR_SUCCESS) {
        if (PutText(value.name, name, *nameLength, true)) {
            *nameLength = static_cast<DWORD>(value.name.size());
        } else {
            result = ERROR_MORE_DATA;
        }
    }
    if (type != nullptr) {
        *type = value.type;
    }
    *size = static_cast<DWORD>(value.data.size());
    return result;
}

/// Answers an enumerated subkey, or, when its name or the empty class name's
/// zero does not fit, writes nothing at all.
LONG PutSubkey(const std::string& subkey, LPSTR name, LPDWORD nameLength, LPSTR className,
               LPDWORD classLength) {
    Fault(nameLength == nullptr);
    if (className != nullptr && classLength != nullptr && *classLength == 0) {
        return ERROR_MORE_DATA;
    }
    if (!PutText(subkey, name, *nameLength, false)) {
        return ERROR_MORE_DATA;
    }
    *nameLength = static_cast<DWORD>(subkey.size());
    if (classLength != nullptr) {
        // Keys have no class name here.
        if (className != nullptr) {
            className[0] = '\0';
        }
        *classLength = 0;
    }
    return ERROR_SUCCESS;
}

}  // namespace

bool FakeRegistry::Fails() {
    return ++calls_ == failAt;
}

bool FakeRegistry::Known(HKEY key) const {
    const uintptr_t value = reinterpret_cast<uintptr_t>(key);
    return (value >= reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT) &&
            value <= reinterpret_cast<uintptr_t>(HKEY_DYN_DATA)) ||
           open_.count(key) != 0;
}

LONG FakeRegistry::OpenKey(HKEY parent, LPCSTR path, PHKEY result) {
    if (Fails()) {
        return failCode;
    }
    if (!Known(parent)) {
        return ERROR_INVALID_HANDLE;
    }
    if (path != nullptr && path[0] == '\\') {
        return ERROR_BAD_PATHNAME;
    }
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
        if (strcasecmp(value.name.c_str(), wanted) == 0) {
            return &value;
        }
    }
    return nullptr;
}

void FakeRegistry::Install() {
    FakePlatform& fake = Fake();
    fake.Reset();
    fake.open = [this](HKEY parent, LPCSTR path, PHKEY result) -> LONG {
        return OpenKey(parent, path, result);
    };
    fake.create = fake.open;
    fake.close = [this](HKEY key) -> LONG {
        if (Fails()) {
            closeFailed = true;
            return failCode;
        }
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
        return PutValue(*value, type, data, size);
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
        return PutSubkey(subkeys[index], name, nameLength, className, classLength);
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
        return PutEntry(values[index], name, nameLength, type, data, size);
    };
    fake.deleteKey = [this](HKEY key, LPCSTR path) -> LONG {
        if (Fails()) {
            return failCode;
        }
        if (!Known(key)) {
            return ERROR_INVALID_HANDLE;
        }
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
