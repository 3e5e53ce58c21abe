/*
 * Runs the ANSI registry functions on the one handle that a CReg owns. ThrowUnlessSuccess turns a
 * failing code into an exception carrying the method's name; the query and the enumerations first
 * pick out the code that means "nothing there" and return false for it. Open goes through Close,
 * so a held key is released before its handle is overwritten.
 */
#include "registry/reg.h"

#include "registry/buffer_size.h"
#include "registry/windows_error.h"

namespace {

/// Throws the failure of a registry call, unless it succeeded.
void ThrowUnlessSuccess(LONG result, const char* context) {
    if (result != ERROR_SUCCESS) {
        throw CWindowsError(static_cast<DWORD>(result), context);
    }
}

}  // namespace

// The handle must be null before Open, whose first step is a Close that would otherwise act on an
// indeterminate handle.
CReg::CReg(HKEY parent, const char* path) : handle(nullptr) {
    Open(parent, path);
}

CReg::~CReg() {
    // A destructor is noexcept by default, so an exception leaving it would end the program.
    try {
        Close();
    } catch (...) {
        // A handle whose close fails is abandoned; nothing is reported.
    }
}

void CReg::Open(HKEY parent, const char* path) {
    Close();
    ThrowUnlessSuccess(RegOpenKeyA(parent, path, &handle), "CReg::Open: ");
}

void CReg::CreateKey(const char* path, CReg* receiver) {
    HKEY created = nullptr;
    ThrowUnlessSuccess(RegCreateKeyA(handle, path, &created), "CReg::CreateKey: ");
    if (receiver != nullptr) {
        receiver->Close();
        receiver->handle = created;
        return;
    }
    RegCloseKey(created);
}

void CReg::Close() {
    if (handle == nullptr) {
        return;
    }
    ThrowUnlessSuccess(RegCloseKey(handle), "CReg::Close: ");
    handle = nullptr;
}

bool CReg::QueryValue(const char* name, ValueData& value) {
    // Set afresh for each call: the platform reads the capacity here and overwrites it with the
    // value's length.
    value.size = kBufferSize;
    const LONG result =
        RegQueryValueExA(handle, name, nullptr, &value.type, value.data, &value.size);
    if (result == ERROR_FILE_NOT_FOUND) {
        return false;
    }
    ThrowUnlessSuccess(result, "CReg::QueryValue: ");
    return true;
}

void CReg::SetValue(const char* name, const ValueData& value) {
    ThrowUnlessSuccess(RegSetValueExA(handle, name, 0, value.type, value.data, value.size),
                       "CReg::SetValue: ");
}

bool CReg::EnumKey(uint32_t index, char* name, uint32_t& nameLength) {
    // On Windows DWORD is unsigned long, a distinct type from uint32_t, so the call needs a local
    // of its own.
    DWORD length = nameLength;
    char className[kBufferSize];
    DWORD classLength = kBufferSize;
    const LONG result =
        RegEnumKeyExA(handle, index, name, &length, nullptr, className, &classLength, nullptr);
    // Copied back before the result is judged, so the caller gets it on false and on a throw too.
    nameLength = length;
    if (result == ERROR_NO_MORE_ITEMS) {
        return false;
    }
    ThrowUnlessSuccess(result, "CReg::EnumKey: ");
    return true;
}

bool CReg::EnumValue(uint32_t index, char* name, uint32_t& nameLength, ValueData& value) {
    DWORD length = nameLength;
    value.size = kBufferSize;
    const LONG result =
        RegEnumValueA(handle, index, name, &length, nullptr, &value.type, value.data, &value.size);
    nameLength = length;
    if (result == ERROR_NO_MORE_ITEMS) {
        return false;
    }
    ThrowUnlessSuccess(result, "CReg::EnumValue: ");
    return true;
}

void CReg::DeleteKey(const char* path) {
    ThrowUnlessSuccess(RegDeleteKeyA(handle, path), "CReg::DeleteKey: ");
}

void CReg::DeleteValue(const char* name) {
    ThrowUnlessSuccess(RegDeleteValueA(handle, name), "CReg::DeleteValue: ");
}
