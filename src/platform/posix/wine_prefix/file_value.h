// One value of a key as a registry file holds it: what the reader of its
// line (value_line_reader.h) gives and the writer (value_line_writer.h)
// takes.
#pragma once

#include <cstdint>
#include <string>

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

/// Whether a reader of value lines keeps each value's data, or judges it
/// and keeps its name and type alone (then a line of any length costs no
/// memory).
enum class ValueData { kKept, kJudged };
