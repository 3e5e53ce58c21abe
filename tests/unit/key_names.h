// The names below a key, read one index at a time through the registry
// functions, for the fixtures of the store and of the prefix.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

/// Appends the names of the subkeys, or else the values, of `key` to `names`,
/// by index from 0, until a call fails. Returns the code of that call:
/// ERROR_NO_MORE_ITEMS when every name was read.
LONG ReadKeyNames(HKEY key, bool values, std::vector<std::string>& names);
