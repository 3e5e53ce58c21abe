// The values that the benchmarks list: the same names, types and data for
// the native store and for the .reg file that Wine imports.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

/// One generated value: its name, type and data bytes.
struct BenchValue {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

/// Value `index` of a benchmark key: in turn a short text, a number and eight
/// bytes of binary data, named "Value" and the index in six digits.
BenchValue MakeBenchValue(uint32_t index);

/// The line of a REGEDIT4 file that writes `value`, without its line break.
std::string RegFileLine(const BenchValue& value);
