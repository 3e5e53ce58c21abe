// The registry calls of the edge table, each with the arguments of one row,
// run on the scratch tree and recorded by Outputs.
#pragma once

#include <functional>
#include <string>

#include "call_record.h"

/// One call with its arguments: returns its result and records its outputs.
using Call = std::function<LONG(Outputs&)>;

/// Pointer arguments that a call passes as null, or outputs that share one
/// variable (recorded under the first one's name).
enum Pass : unsigned {
    kAll = 0,
    kNoName = 1u << 0,
    kNoLength = 1u << 1,
    kNoType = 1u << 2,
    kNoData = 1u << 3,
    kNoSize = 1u << 4,
    kReserved = 1u << 5,  ///< a non-null reserved argument
    kLengthIsSize = 1u << 6,
    kLengthIsType = 1u << 7,
    kTypeIsSize = 1u << 8,
};

/// The parent key of an open, create or delete.
enum class Parent {
    kScratch,  ///< the scratch key "Limits"
    kNull,
    kUnknown,      ///< a handle that was never handed out
    kDeleted,      ///< an open handle whose key was deleted
    kClassesRoot,  ///< HKEY_CLASSES_ROOT itself
};

/// RegEnumKeyExA on "Names" (one subkey, "abcdef") with a name buffer of
/// `capacity` bytes, and with a class buffer of `classCapacity` bytes unless
/// that is kUnset. kLengthIsSize passes one variable as both lengths.
Call EnumKey(DWORD capacity, DWORD classCapacity = kUnset, unsigned pass = kAll, DWORD index = 0);

/// RegEnumValueA on `key` (one value) with a name and a data buffer of these
/// capacities.
Call EnumValue(const char* key, DWORD nameCapacity, DWORD dataCapacity, unsigned pass = kAll,
               DWORD index = 0);

/// RegQueryValueExA of the value `name` of `key` into a buffer of `capacity` bytes.
Call Query(const char* key, const std::string& name, DWORD capacity, unsigned pass = kAll);

/// RegOpenKeyA, or with `create` RegCreateKeyA, of `path` below `parent`;
/// records the handle it leaves. kNoName passes no result pointer.
Call OpenKey(Parent parent, const std::string& path, bool create, unsigned pass = kAll);

/// RegCreateKeyA of `path` below the scratch key "Limits", then whether the
/// first level of `path` exists.
Call CreateAndLook(const std::string& path);

/// RegDeleteKeyA of `path` below `parent`.
Call DeleteKey(Parent parent, const std::string& path);

/// RegSetValueExA of a two-byte value of `type` as `name` below `parent`, or
/// with kNoData of no data and a size of 4.
Call SetValue(Parent parent, const std::string& name, unsigned pass = kAll, DWORD type = REG_SZ);

/// RegSetValueExA of `size` bytes of `bytes` as a value of `type`, then a
/// query of what was stored into a buffer of 16 bytes.
Call SetAndQuery(const char* bytes, DWORD size, DWORD type);

/// RegQueryValueExA of the size and type of `name` below `parent`, no data asked for.
Call QueryBelow(Parent parent, const std::string& name);

/// RegDeleteValueA of `name` below `parent`.
Call DeleteValue(Parent parent, const std::string& name);

/// RegEnumValueA of the value of "Longest" (its name has 16,383 bytes) with a
/// name buffer of `capacity` bytes.
Call EnumLongestName(DWORD capacity);
