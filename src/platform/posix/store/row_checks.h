// Checks of rows read from the store: what the stand-in could never have
// written is damage, never shown as something else.
#pragma once

#include <cstddef>
#include <string>

#include "platform/posix/store/store_statement.h"
#include "platform/win32.h"

/// Reads a name from column `column`, checking it against its folded form in
/// `column + 1`. Returns false unless both are BLOBs, the name holds no NUL
/// byte and at most `maxLength` bytes, and the folded form is the name's fold.
bool ReadStoredName(const CStatement& row, int column, size_t maxLength, std::string& name);

/// Reads a type code from `column`. Returns false unless it is an integer
/// from 0 to 4294967295.
bool ReadStoredType(const CStatement& row, int column, DWORD& type);

/// Reads an integer from `column`. Returns false for anything else.
bool ReadStoredInteger(const CStatement& row, int column, int64_t& value);
