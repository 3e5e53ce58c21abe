// The limits of key names, value names and key paths, in one place. A limit
// of the registry functions counts a name as its engine keeps it
// (CRegistryEngine::NameLength): bytes in the store, UTF-16 units in a Wine
// prefix and in a hive. What Wine's loader takes from a prefix's files is
// another limit, one unit longer for a key name, and named apart.
#pragma once

#include <cstddef>

/// The longest key name that the registry functions accept.
constexpr size_t kMaxKeyNameLength = 255;

/// The longest value name that the registry functions accept.
constexpr size_t kMaxValueNameLength = 16383;

/// The longest key path, in bytes, that one call takes. The platform counts a
/// path in 16-bit characters with a 16-bit byte count, terminator included.
constexpr size_t kMaxKeyPathLength = 32766;

/// The longest key name part, in UTF-16 units, that Wine's loader creates
/// from a registry file: one more than the functions accept.
constexpr size_t kMaxKeyNameUnits = 256;

/// The longest value name, in UTF-16 units, that Wine's loader keeps from a
/// registry file.
constexpr size_t kMaxValueNameUnits = 16383;
