// Key paths and the names along them as every engine takes them: how a path
// splits into its levels, and whether one call takes it (the limits are in
// name_limits.h).
#pragma once

#include <string>
#include <vector>

#include "platform/posix/name_limits.h"
#include "platform/win32.h"

/// The levels of a key path, each a key name.
typedef std::vector<std::string> KeyPath;

/// Whether a key path is longer than one call takes (null is not).
bool KeyPathTooLong(const char* path);

/// Splits a subkey path at its backslashes into `parts`, dropping the empty
/// parts that a trailing backslash or two backslashes in a row leave. A null
/// or empty path gives no parts. Returns 0, or ERROR_BAD_PATHNAME when the path
/// begins with a backslash.
LONG SplitKeyPath(const char* path, KeyPath& parts);
