// Which registry values hold text: the types whose data ends in a zero and
// which the 8-bit functions convert.
#pragma once

#include "platform/win32.h"

/// Whether a value of `type` holds text (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ).
inline bool IsTextType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}
