/*
 * Stands in for the platform's registry, message and version functions in unit tests. Most
 * functions log their name in the shared instance and pass their arguments to its hook, which a
 * test replaces through Fake(). The hooks are empty until Reset() fills them, and calling an empty
 * std::function throws, so Reset() comes before the first call. The message functions have no
 * hook: they answer from a fixed table and count the buffers in use.
 */
#include "fakes/fake_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

FakePlatform instance;
uintptr_t nextHandle = 1;

/// The fake message table.
const char* FakeDescription(DWORD code) {
    // The texts end in a line break, as the system's messages do, so callers have one to strip.
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            return "The fake cannot find it.\r\n";
        case ERROR_ACCESS_DENIED:
            return "The fake denies access.\r\n";
        default:
            return nullptr;
    }
}

}  // namespace

// FakeHandle(1) is 0x1004: never null for small `n`, and far below the predefined keys, which
// start at 0x80000000.
HKEY FakeHandle(uintptr_t n) {
    return reinterpret_cast<HKEY>(0x1000 + n * 4);
}

FakePlatform& Fake() {
    return instance;
}

void FakePlatform::Reset() {
    // Handle numbers start over, so the first default open after a reset yields FakeHandle(1) in
    // every test.
    nextHandle = 1;
    // Open and create get copies of this lambda, but both draw on the one counter, so their
    // handles never coincide. `result` must not be null.
    auto newHandle = [](HKEY, LPCSTR, PHKEY result) {
        *result = FakeHandle(nextHandle++);
        return ERROR_SUCCESS;
    };
    open = newHandle;
    create = newHandle;
    close = [](HKEY) { return ERROR_SUCCESS; };
    // The default failures write no outputs; a test that reads them needs its own hook.
    query = [](HKEY, LPCSTR, LPDWORD, LPBYTE, LPDWORD) { return ERROR_FILE_NOT_FOUND; };
    set = [](HKEY, LPCSTR, DWORD, const BYTE*, DWORD) { return ERROR_SUCCESS; };
    enumKey = [](HKEY, DWORD, LPSTR, LPDWORD, LPSTR, LPDWORD) { return ERROR_NO_MORE_ITEMS; };
    enumValue = [](HKEY, DWORD, LPSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD) {
        return ERROR_NO_MORE_ITEMS;
    };
    deleteKey = [](HKEY, LPCSTR) { return ERROR_SUCCESS; };
    deleteValue = [](HKEY, LPCSTR) { return ERROR_SUCCESS; };
    moduleFileName = [](HMODULE, LPSTR, DWORD) { return DWORD{0}; };
    versionInfoSize = [](LPCSTR) { return DWORD{0}; };
    versionInfo = [](LPCSTR, DWORD, LPVOID) { return BOOL{0}; };
    versionQuery = [](LPCVOID, LPCSTR, LPVOID*, PUINT) { return BOOL{0}; };
    calls.clear();
    liveAllocations = 0;
    lastFormatFlags = 0;
    lastFormatLanguage = 0;
}

// Counts exact matches of the whole name, such as "RegOpenKeyA".
int FakePlatform::Count(const std::string& function) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), function));
}

extern "C" {

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    // Logged before the hook runs, so a call counts even when its hook fails, and a hook that
    // looks at the log finds its own call there.
    instance.calls.push_back("RegOpenKeyA");
    return instance.open(key, subKey, result);
}

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    instance.calls.push_back("RegCreateKeyA");
    return instance.create(key, subKey, result);
}

LONG RegCloseKey(HKEY key) {
    instance.calls.push_back("RegCloseKey");
    return instance.close(key);
}

// The reserved argument is dropped here; a hook cannot check it.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    instance.calls.push_back("RegQueryValueExA");
    return instance.query(key, valueName, type, data, dataSize);
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
    instance.calls.push_back("RegSetValueExA");
    return instance.set(key, valueName, type, data, dataSize);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPSTR className,
                   LPDWORD classLength, PFILETIME) {
    instance.calls.push_back("RegEnumKeyExA");
    return instance.enumKey(key, index, name, nameLength, className, classLength);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize) {
    instance.calls.push_back("RegEnumValueA");
    return instance.enumValue(key, index, name, nameLength, type, data, dataSize);
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    instance.calls.push_back("RegDeleteKeyA");
    return instance.deleteKey(key, subKey);
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    instance.calls.push_back("RegDeleteValueA");
    return instance.deleteValue(key, valueName);
}

// Acts as with FORMAT_MESSAGE_ALLOCATE_BUFFER whatever the flags say: `buffer` is really the
// address of a char pointer, which receives a new block that the caller must give to LocalFree.
// The flags and language are only recorded for the test to check.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD,
                     va_list*) {
    instance.calls.push_back("FormatMessageA");
    instance.lastFormatFlags = flags;
    instance.lastFormatLanguage = languageId;
    const char* text = FakeDescription(messageId);
    // For an unknown code the caller's pointer stays as it was and nothing is counted.
    if (text == nullptr) {
        return 0;
    }
    // The block has room for the zero byte, but the returned length leaves it out: the text for
    // ERROR_ACCESS_DENIED takes 26 bytes and returns 25.
    const size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(length));
    std::memcpy(copy, text, length);
    *reinterpret_cast<char**>(buffer) = copy;
    ++instance.liveAllocations;
    return static_cast<DWORD>(std::strlen(text));
}

HLOCAL LocalFree(HLOCAL memory) {
    instance.calls.push_back("LocalFree");
    // Freeing null is logged but must not lower the count, since no buffer belongs to it.
    if (memory != nullptr) {
        --instance.liveAllocations;
    }
    std::free(memory);
    return nullptr;
}

// Not logged, so it does not appear in `calls`.
HMODULE GetModuleHandleA(LPCSTR) {
    return nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    instance.calls.push_back("GetModuleFileNameA");
    return instance.moduleFileName(module, fileName, size);
}

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
    instance.calls.push_back("GetFileVersionInfoSizeA");
    if (handle != nullptr) {
        *handle = 0;
    }
    return instance.versionInfoSize(fileName);
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD length, LPVOID data) {
    instance.calls.push_back("GetFileVersionInfoA");
    return instance.versionInfo(fileName, length, data);
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length) {
    instance.calls.push_back("VerQueryValueA");
    return instance.versionQuery(block, subBlock, buffer, length);
}

}  // extern "C"
