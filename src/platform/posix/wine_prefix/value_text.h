// One value of a key as a line (or, for long hex, several) of a registry
// file: read in every form that Wine's loader takes exactly, written in the
// one form Wine writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/wine_prefix/file_lines.h"

/// One value: its name (empty for the default value), type and data as the
/// wide functions see them (string types in UTF-16LE with their final zero).
struct FileValue {
    std::u16string name;
    uint32_t type = 0;
    std::string data;
};

/// The value types that the files write in a form of their own.
enum : uint32_t {
    kTypeString = 1,
    kTypeExpandString = 2,
    kTypeBinary = 3,
    kTypeDword = 4,
    kTypeMultiString = 7,
};

/// The longest value name, in UTF-16 units, that Wine's loader keeps.
constexpr size_t kMaxValueNameUnits = 16383;

/// Reads the value line `line` (its leading blanks gone, starting with @ or ")
/// into `value`, taking hex data's continuation lines from `lines`. Refuses
/// what Wine's loader would drop, turn into an empty REG_NONE, or read only
/// in part (text after the data, an over-long name or number). Returns null,
/// or what is wrong; `problemAt` is then the offset of the line at fault.
const char* ReadValueLine(std::string_view line, CFileLines& lines, FileValue& value,
                          size_t& problemAt);

/// Appends `value` to `out` as Wine writes it: @ or the quoted name, then
/// "text", str(2):"text" or str(7):"text" for string data that ends in its
/// zero, dword: for 4-byte DWORDs, else hex: (REG_BINARY) or hex(type): with
/// the line broken after 76 characters; and a line break.
void AppendValueLine(std::string& out, const FileValue& value);
