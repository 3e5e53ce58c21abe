// Key paths and the names along them as every engine takes them: their
// limits, and how a path splits into its levels. A name's limit counts what
// the engine keeps: bytes in the store, UTF-16 units in a Wine prefix's files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32.h"

/// The longest key name that the registry accepts.
constexpr size_t kMaxKeyNameLength = 255;

/// The longest value name that the registry accepts.
constexpr size_t kMaxValueNameLength = 16383;

/// The longest key path, in bytes, that one call takes. The platform counts a
/// path in 16-bit characters with a 16-bit byte count, terminator included.
constexpr size_t kMaxKeyPathLength = 32766;

/// The levels of a key path, each a key name.
typedef std::vector<std::string> KeyPath;

/// Whether a key path is longer than one call takes (null is not).
bool KeyPathTooLong(const char* path);

/// Splits a subkey path at its backslashes into `parts`, dropping the empty
/// parts that a trailing backslash or two backslashes in a row leave. A null
/// or empty path gives no parts. Returns 0, or ERROR_BAD_PATHNAME when the path
/// begins with a backslash.
LONG SplitKeyPath(const char* path, KeyPath& parts);
