// One registry value in transit between CReg and its callers.
#pragma once

#include "platform/win32.h"
#include "registry/buffer_size.h"

/// A value's type code, data and byte count. Deliberately a plain record with
/// no constructor: nothing clears it, and only the first `size` data bytes
/// belong to the value. DWORD is the platform's unsigned 32-bit type.
struct ValueData {
    DWORD type;              ///< registry type code, such as REG_SZ or REG_DWORD
    BYTE data[kBufferSize];  ///< the value's bytes; those past `size` are leftovers
    DWORD size;              ///< number of data bytes in use
};
