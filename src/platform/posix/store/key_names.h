// Names of keys and values as the stand-in keeps them, and key paths: their
// limits, how they compare, and how a path splits into its levels.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32.h"

/// The longest key name, in bytes, that the registry accepts.
constexpr size_t kMaxKeyNameLength = 255;

/// The longest value name, in bytes, that the registry accepts.
constexpr size_t kMaxValueNameLength = 16383;

/// The longest key path, in bytes, that one call takes. The platform counts a
/// path in 16-bit characters with a 16-bit byte count, terminator included.
constexpr size_t kMaxKeyPathLength = 32766;

/// Whether a key name is longer than the registry accepts.
inline bool KeyNameTooLong(const std::string& name) {
    return name.size() > kMaxKeyNameLength;
}

/// Whether a value name is longer than the registry accepts (null, the
/// default value's name, is not).
bool ValueNameTooLong(const char* name);

/// Whether a key path is longer than one call takes (null is not).
bool KeyPathTooLong(const char* path);

/// One byte of a name as FoldName folds it.
inline char FoldChar(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// The form under which a name is compared and sorted: ASCII letters folded to
/// upper case, every other byte kept. Two names are the same name when their
/// folded forms are equal, and subkeys sort by memcmp of their folded forms.
std::string FoldName(const std::string& name);

/// Splits a subkey path at its backslashes into `parts`, dropping the empty
/// parts that a trailing backslash or two backslashes in a row leave. A null
/// or empty path gives no parts. Returns 0, or ERROR_BAD_PATHNAME when the path
/// begins with a backslash.
LONG SplitKeyPath(const char* path, std::vector<std::string>& parts);
