// How the registry functions hand what they found to the caller's outputs:
// which buffer gets what when a name or data does not fit, and in which order
// the outputs are written.
#pragma once

#include <cstdint>

#include "platform/posix/registry_engine.h"
#include "platform/win32.h"

/// How many bytes of data a caller has room for: kNoData when it wants none.
int64_t DataCapacity(const BYTE* buffer, const DWORD* size);

/// What a query that finds no value, or fails, leaves in its outputs: a type
/// of 0, and a size of 0 when no data was asked for. Returns `status`.
LONG NoValue(LPDWORD type, LPBYTE data, LPDWORD size, LONG status);

/// Hands a queried value to the caller. Every capacity is read before any
/// output is written, so one variable may serve as two outputs; the size is
/// written last. Returns 0, or ERROR_MORE_DATA with no data written when it
/// does not fit.
LONG CopyValue(const StoredValue& value, LPDWORD type, LPBYTE data, LPDWORD size);

/// Hands an enumerated value to the caller. Data that does not fit leaves the
/// name and its length alone; a name that does not fit is cut short and keeps
/// the length as given. Capacities are read first; the outputs are written
/// in the order length, type, size. Returns 0 or ERROR_MORE_DATA.
LONG CopyEntry(const StoredValue& value, LPSTR name, LPDWORD nameLength, LPDWORD type, LPBYTE data,
               LPDWORD size);

/// Hands an enumerated subkey to the caller, or, when its name or the empty
/// class name's zero does not fit, nothing at all. Capacities are read first.
/// Returns 0 or ERROR_MORE_DATA.
LONG CopySubkey(const SubkeyEntry& entry, LPSTR name, LPDWORD nameLength, LPSTR className,
                LPDWORD classLength, PFILETIME lastWriteTime);
