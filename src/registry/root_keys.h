// The names of the registry's predefined root keys.
#pragma once

#include "platform/win32.h"

/// One accepted root name and the predefined key it stands for.
struct RootKeyEntry {
    const char* name;  ///< upper-case name as typed on the command line, or null at the end
    HKEY key;          ///< the predefined key, or null at the end
};

/// Every accepted root name, full names first, closed by an empty row.
extern const RootKeyEntry RootKeyTable[11];

/// Returns the predefined key whose name equals `name` exactly, or null when
/// no row of RootKeyTable has that name.
HKEY LookupRootKey(const char* name);
