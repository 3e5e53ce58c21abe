// The text form of one registry value.
#pragma once

#include "registry/value_data.h"

/// Writes the value's type tag and its data, in the form its type selects, to
/// std::cout, with no line break and no flush. Reads no data byte at or past
/// `value.size`. For REG_DWORD_BIG_ENDIAN with four or more data bytes the
/// first four are reversed in place, so the record is taken as modifiable.
void PrintValue(ValueData& value);
