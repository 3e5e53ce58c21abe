// The listing of one open key: its subkeys, then its values.
#pragma once

#include "registry/reg.h"

/// Writes the name of every direct subkey of the key `reg` holds, each
/// followed by a backslash, one flushed line each, in enumeration order.
/// An enumeration failure leaves as the CWindowsError that CReg throws.
void ListSubkeys(CReg& reg);

/// Writes every value of the key `reg` holds as its name (or "[default]" for
/// the empty name), " = " and its text form, one flushed line each, in
/// enumeration order. An enumeration failure leaves as a CWindowsError.
void ListValues(CReg& reg);
