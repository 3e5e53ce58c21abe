// The one door to the platform. Every file that calls a registry, message,
// module or version function reaches it through this header, and it holds
// nothing but the platform's own names. On Windows it is the platform itself;
// elsewhere these are our own declarations of the same functions, with the
// platform's names, argument order, meaning and handle values. Three things
// implement them:
//   - Windows itself (<windows.h>, advapi32, version, kernel32);
//   - the stand-in, src/platform/posix/, over the engine of the run: the
//     SQLite store in src/platform/posix/store/ or a Wine prefix's files in
//     src/platform/posix/wine_prefix/;
//   - the fake of the unit tests, tests/fakes/fake_platform.cpp.
// What the program itself needs of the platform it runs on, and is not the
// platform's (process_setup.h, registry_origin.h, multibyte_text.h), has a
// header of its own beside this one, with a file for each platform chosen by
// the build.
#pragma once

#ifdef _WIN32

// Keep windows.h to the base API and its min/max macros out of the standard library's way.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#else

#include <cstdarg>
#include <cstdint>

typedef int32_t LONG;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int BOOL;
typedef unsigned char BYTE;
typedef char CHAR;
typedef DWORD* LPDWORD;
typedef UINT* PUINT;
typedef BYTE* LPBYTE;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HLOCAL;

/// An open registry key, or one of the predefined root keys.
struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;

/// A loaded module (the running program's executable).
struct HINSTANCE__;
typedef HINSTANCE__* HMODULE;

/// A point in time as the registry keeps it; asked for by key enumeration.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* PFILETIME;

// The predefined root keys, with the platform's handle values.
#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003u)
#define HKEY_PERFORMANCE_DATA ((HKEY)(uintptr_t)0x80000004u)
#define HKEY_CURRENT_CONFIG ((HKEY)(uintptr_t)0x80000005u)
#define HKEY_DYN_DATA ((HKEY)(uintptr_t)0x80000006u)

// Registry value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_RESOURCE_LIST 8u
#define REG_FULL_RESOURCE_DESCRIPTOR 9u
#define REG_RESOURCE_REQUIREMENTS_LIST 10u
#define REG_QWORD 11u

// System error codes that the registry functions return.
#define ERROR_SUCCESS ((LONG)0)
#define ERROR_FILE_NOT_FOUND ((LONG)2)
#define ERROR_ACCESS_DENIED ((LONG)5)
#define ERROR_INVALID_HANDLE ((LONG)6)
#define ERROR_NOT_ENOUGH_MEMORY ((LONG)8)
#define ERROR_INVALID_PARAMETER ((LONG)87)
#define ERROR_BAD_PATHNAME ((LONG)161)
#define ERROR_MORE_DATA ((LONG)234)
#define ERROR_NO_MORE_ITEMS ((LONG)259)
#define ERROR_NOACCESS ((LONG)998)
#define ERROR_BADDB ((LONG)1009)
#define ERROR_REGISTRY_IO_FAILED ((LONG)1016)
#define ERROR_KEY_DELETED ((LONG)1018)
#define ERROR_NO_UNICODE_TRANSLATION ((LONG)1113)

// Message formatter flags and language ids.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define LANG_NEUTRAL 0x00u
#define SUBLANG_DEFAULT 0x01u
#define MAKELANGID(primary, sub) ((DWORD)((((DWORD)(sub)) << 10) | (DWORD)(primary)))

extern "C" {

// Registry functions, 8-bit variants.
LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegCloseKey(HKEY key);
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize);
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPSTR className, LPDWORD classLength, PFILETIME lastWriteTime);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);

// The system message table.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, va_list* arguments);
HLOCAL LocalFree(HLOCAL memory);

// Module and version information.
HMODULE GetModuleHandleA(LPCSTR moduleName);
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length, LPVOID data);
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length);

}  // extern "C"

#endif
