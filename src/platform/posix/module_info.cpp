// The stand-in's module and version functions. The running program is the one
// module there is, and its own executable file is the one file that carries
// version information: the version text from the build's one definition.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/posix/key_handles.h"
#include "platform/win32.h"
#include "version.h"

namespace {

/// The value of the running program's module handle: the platform's usual
/// load address of a program.
constexpr uintptr_t kOwnModuleValue = 0x400000;
static_assert(kOwnModuleValue > kLastKeyHandleValue, "a key handle would be the module's");

/// The handle of the running program's module: never null and never a
/// registry key's handle.
HMODULE OwnModule() {
    return reinterpret_cast<HMODULE>(kOwnModuleValue);
}

/// The version information of the program's own file, as one opaque block.
struct VersionBlock {
    char magic[8];
    char fileVersion[sizeof(VESK_VERSION_TEXT)];
    char productVersion[sizeof(VESK_VERSION_TEXT)];
};

const char kVersionMagic[8] = "VeskVer";

/// One query path that VerQueryValueA answers, and where its text lies.
struct VersionEntry {
    const char* query;
    size_t offset;
};

const VersionEntry kVersionEntries[] = {
    {"\\StringFileInfo\\0c0904b0\\FileVersion", offsetof(VersionBlock, fileVersion)},
    {"\\StringFileInfo\\0c0904b0\\ProductVersion", offsetof(VersionBlock, productVersion)},
};

/// The full path of the running program's executable, or empty when the
/// system does not tell it.
std::string OwnExecutablePath() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", &path[0], path.size());
        if (length < 0) {
            return std::string();
        }
        if (static_cast<size_t>(length) < path.size()) {
            path.resize(static_cast<size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

/// True when `path` names the running program's own executable file.
bool IsOwnFile(const char* path) {
    struct stat own;
    struct stat other;
    if (path == nullptr || stat("/proc/self/exe", &own) != 0 || stat(path, &other) != 0) {
        return false;
    }
    return own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

}  // namespace

extern "C" {

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    return moduleName == nullptr ? OwnModule() : nullptr;
}

// As on the platform, a path that does not fit is cut to size - 1 bytes and
// terminated, and the result is then `size`; nothing is written past `size`.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    if ((module != nullptr && module != OwnModule()) || fileName == nullptr || size == 0) {
        return 0;
    }
    const std::string path = OwnExecutablePath();
    if (path.empty()) {
        return 0;
    }
    const size_t copied = std::min<size_t>(path.size(), size - 1);
    std::memcpy(fileName, path.data(), copied);
    fileName[copied] = '\0';
    return path.size() < size ? static_cast<DWORD>(path.size()) : size;
}

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
    if (handle != nullptr) {
        *handle = 0;
    }
    return IsOwnFile(fileName) ? static_cast<DWORD>(sizeof(VersionBlock)) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD length, LPVOID data) {
    if (data == nullptr || length < sizeof(VersionBlock) || !IsOwnFile(fileName)) {
        return 0;
    }
    VersionBlock block;
    std::memcpy(block.magic, kVersionMagic, sizeof(block.magic));
    std::memcpy(block.fileVersion, VESK_VERSION_TEXT, sizeof(block.fileVersion));
    std::memcpy(block.productVersion, VESK_VERSION_TEXT, sizeof(block.productVersion));
    std::memcpy(data, &block, sizeof(block));
    return 1;
}

// Query paths compare without regard to letter case, as on the platform.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr ||
        std::memcmp(block, kVersionMagic, sizeof(kVersionMagic)) != 0) {
        return 0;
    }
    for (const VersionEntry& entry : kVersionEntries) {
        if (strcasecmp(subBlock, entry.query) == 0) {
            char* text = static_cast<char*>(const_cast<void*>(block)) + entry.offset;
            *buffer = text;
            if (length != nullptr) {
                *length = static_cast<UINT>(std::strlen(text) + 1);
            }
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
