/*
 * Builds, opens and removes the registry tree on which the calls run. WipeScratch comes first,
 * since MakeScratch adds keys and values but removes none. Both stop at the first failing call and
 * return its code.
 */
#include "scratch_key.h"

#include <string>

const char kScratchPath[] = "Software\\VeskCallEdges";

namespace {

/// Deletes every subkey of `key`, deepest first.
LONG WipeSubkeys(HKEY key) {
    char name[1024];
    // Index 0 each time: deleting a subkey moves the next one up, so a rising index would skip
    // some. A failed delete returns, or the loop would meet the same subkey forever.
    for (;;) {
        // Set anew each turn, because the call overwrites it with the length of the name.
        DWORD length = sizeof(name);
        LONG result = RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        HKEY child = nullptr;
        if (result == ERROR_SUCCESS) {
            result = RegOpenKeyA(key, name, &child);
        }
        if (result == ERROR_SUCCESS) {
            // The child must be empty first: RegDeleteKeyA refuses a key that has subkeys.
            result = WipeSubkeys(child);
            RegCloseKey(child);
        }
        if (result == ERROR_SUCCESS) {
            result = RegDeleteKeyA(key, name);
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
}

}  // namespace

LONG WipeScratch() {
    HKEY key = nullptr;
    LONG result = RegOpenKeyA(HKEY_CURRENT_USER, kScratchPath, &key);
    if (result == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (result == ERROR_SUCCESS) {
        result = WipeSubkeys(key);
        RegCloseKey(key);
    }
    return result == ERROR_SUCCESS ? RegDeleteKeyA(HKEY_CURRENT_USER, kScratchPath) : result;
}

// Entries may share a key, as RegCreateKeyA opens one that exists.
LONG MakeScratch(const ScratchValue* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const std::string path = std::string(kScratchPath) + "\\" + values[i].key;
        HKEY key = nullptr;
        LONG result = RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), &key);
        if (result == ERROR_SUCCESS && values[i].bytes != nullptr) {
            result = RegSetValueExA(key, values[i].name.c_str(), 0, values[i].type,
                                    reinterpret_cast<const BYTE*>(values[i].bytes), values[i].size);
        }
        if (key != nullptr) {
            RegCloseKey(key);
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}

ScratchKey::ScratchKey(const char* path) {
    const std::string full = std::string(kScratchPath) + "\\" + path;
    RegOpenKeyA(HKEY_CURRENT_USER, full.c_str(), &handle_);
}

ScratchKey::~ScratchKey() {
    // Null when the constructor's open failed.
    if (handle_ != nullptr) {
        RegCloseKey(handle_);
    }
}
