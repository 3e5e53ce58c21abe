#include "cli/version_banner.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "registry/buffer_size.h"

namespace {

/// Where the program's own string table keeps its version text: language
/// 0x0C09 with code page 0x04B0, the only pair that is asked for.
const char kFileVersionQuery[] = "\\StringFileInfo\\0c0904b0\\FileVersion";

const char kUnknownVersion[] = "Unknown";

const char kCreditLine[] = " Reads and edits the Windows registry from the command line.";

/// Copies the version text of the file at `path` into `text` (kBufferSize
/// bytes). Returns false when the file has none, or when it would not fit
/// whole with its zero byte.
bool ReadVersionText(const char* path, char* text) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) {
        return false;
    }
    std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
    if (!block || !GetFileVersionInfoA(path, handle, size, block.get())) {
        return false;
    }
    LPVOID found = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.get(), kFileVersionQuery, &found, &length) || found == nullptr) {
        return false;
    }
    // The text lies inside the block; copy no byte from beyond its end. The
    // length that the query reports is not used: the text ends at its zero.
    const char* source = static_cast<const char*>(found);
    size_t limit = kBufferSize;
    if (source >= block.get() && source < block.get() + size) {
        limit = std::min<size_t>(limit, static_cast<size_t>(block.get() + size - source));
    }
    const void* zero = std::memchr(source, '\0', limit);
    if (zero == nullptr) {
        return false;
    }
    std::memcpy(text, source, static_cast<const char*>(zero) - source + 1);
    return true;
}

/// Fetches the path of `module`'s file into `path` (kBufferSize bytes).
/// Returns false when it cannot be had, or only shortened.
bool ReadModulePath(HMODULE module, char* path) {
    const DWORD length = GetModuleFileNameA(module, path, kBufferSize);
    return length > 0 && length < kBufferSize;
}

}  // namespace

void PrintVersion(HMODULE module, const char* name) {
    char path[kBufferSize];
    char text[kBufferSize];
    if (!ReadModulePath(module, path) || !ReadVersionText(path, text)) {
        std::memcpy(text, kUnknownVersion, sizeof(kUnknownVersion));
    }
    std::cout << name << " Version " << text << '\n' << std::flush;
    std::cout << kCreditLine << '\n' << std::flush;
}
