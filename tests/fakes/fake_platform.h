// A fake platform for unit tests: every platform function the tool calls is a
// replaceable hook, and every call is logged.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"

/// The hooks and the call log. Reset() restores the defaults: opens and
/// creates succeed with fresh handles, closes succeed, a query finds nothing,
/// enumerations are empty, the message table knows ERROR_FILE_NOT_FOUND and ERROR_ACCESS_DENIED,
/// and there is no module path and no version information.
struct FakePlatform {
    std::function<LONG(HKEY, LPCSTR, PHKEY)> open;
    std::function<LONG(HKEY, LPCSTR, PHKEY)> create;
    std::function<LONG(HKEY)> close;
    std::function<LONG(HKEY, LPCSTR, LPDWORD, LPBYTE, LPDWORD)> query;
    std::function<LONG(HKEY, LPCSTR, DWORD, const BYTE*, DWORD)> set;
    std::function<LONG(HKEY, DWORD, LPSTR, LPDWORD, LPSTR, LPDWORD)> enumKey;
    std::function<LONG(HKEY, DWORD, LPSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD)> enumValue;
    std::function<LONG(HKEY, LPCSTR)> deleteKey;
    std::function<LONG(HKEY, LPCSTR)> deleteValue;
    // Module and version hooks; by default there is no path and no version.
    std::function<DWORD(HMODULE, LPSTR, DWORD)> moduleFileName;
    std::function<DWORD(LPCSTR)> versionInfoSize;
    std::function<BOOL(LPCSTR, DWORD, LPVOID)> versionInfo;
    std::function<BOOL(LPCVOID, LPCSTR, LPVOID*, PUINT)> versionQuery;

    std::vector<std::string> calls;  ///< "RegOpenKeyA", "RegCloseKey", ... in call order
    int liveAllocations = 0;         ///< FormatMessageA buffers not yet freed
    DWORD lastFormatFlags = 0;
    DWORD lastFormatLanguage = 0;

    void Reset();
    /// How many times the named function was called.
    int Count(const std::string& function) const;
};

/// The fake in force for this test process.
FakePlatform& Fake();

/// A handle value that the fake hands out, distinct from the predefined keys.
HKEY FakeHandle(uintptr_t n);
