// The reader of a registry file's value lines, in two sections:
//   Value lines    one value of a key as a line (or, for long hex, several),
//                  read in every form that Wine's loader takes exactly
//   The parts      the name, string forms and hex data of a line, which the
//                  copy of a line (value_line_writer.h) reads again
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/file_value.h"

// ---- Value lines ----------------------------------------------------------------

/// Reads the value line `line` (its leading blanks gone, starting with @ or ")
/// into `value`, taking hex data's continuation lines from `lines`; with
/// kJudged, `value` gets no data. Refuses what Wine's loader would drop, turn
/// into an empty REG_NONE, or read only in part (text after the data, an
/// over-long name or number). Returns null, or what is wrong; `problemAt` is
/// then the offset of the line at fault.
const char* ReadValueLine(std::string_view line, CFileLines& lines, FileValue& value,
                          size_t& problemAt, ValueData data = ValueData::kKept);

// ---- The parts ------------------------------------------------------------------

/// A form of string data: the words before its opening quote, and its type.
struct StringForm {
    std::string_view prefix;
    uint32_t type;
};

/// How the loader spells string data; Wine writes the first, third and fourth.
inline constexpr StringForm kStringForms[] = {
    {"\"", kTypeString},
    {"str:\"", kTypeString},
    {"str(2):\"", kTypeExpandString},
    {"str(7):\"", kTypeMultiString},
};

/// Reads the name and the = of a value line into `name`, leaving `pos` at
/// the data. Returns null or what is wrong.
const char* ReadValueName(std::string_view line, size_t& pos, std::u16string& name);

/// Takes the bytes of hex data one by one, as they are read.
using ByteTaker = std::function<void(unsigned char)>;

/// Reads a list of bytes, one or two hex digits each, separated by a comma,
/// blanks or both, from `line` at `pos`; a backslash at the end of a line
/// continues the list on the next line of `lines`, after its blanks, and
/// where there is none Wine keeps no data at all, which is refused. Returns
/// null or what is wrong, with `problemAt` the offset of a continuation line
/// at fault (else left as it was). Each byte goes to `take`, unless it is
/// null (the data judged alone).
const char* ReadHexData(std::string_view line, size_t pos, CFileLines& lines, size_t& problemAt,
                        const ByteTaker* take);

/// Reads the type after hex: or hex(type): into `type`, leaving `pos` at the
/// data. Returns null or what is wrong.
const char* ReadHexType(std::string_view line, size_t& pos, uint32_t& type);
