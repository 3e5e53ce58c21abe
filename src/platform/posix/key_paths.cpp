/*
 * Measures names and paths against their limits and cuts paths into levels; SplitKeyPath checks no
 * length itself.
 */
#include "platform/posix/key_paths.h"

#include <cstring>

bool ValueNameTooLong(const char* name) {
    // Reads at most one byte past the limit, which is enough to tell.
    return name != nullptr && strnlen(name, kMaxValueNameLength + 1) > kMaxValueNameLength;
}

bool KeyPathTooLong(const char* path) {
    return path != nullptr && strnlen(path, kMaxKeyPathLength + 1) > kMaxKeyPathLength;
}

LONG SplitKeyPath(const char* path, KeyPath& parts) {
    parts.clear();
    if (path == nullptr || *path == '\0') {
        return ERROR_SUCCESS;
    }
    if (*path == '\\') {
        return ERROR_BAD_PATHNAME;
    }
    const char* start = path;
    for (const char* p = path;; ++p) {
        if (*p == '\\' || *p == '\0') {
            if (p != start) {
                parts.emplace_back(start, p);
            }
            if (*p == '\0') {
                break;
            }
            start = p + 1;
        }
    }
    return ERROR_SUCCESS;
}
