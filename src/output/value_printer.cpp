#include "output/value_printer.h"

#include <algorithm>
#include <cstdint>
#include <iostream>

namespace {

/// How the data of a type is written after its tag.
enum class Form {
    kNothing,       ///< no data shown
    kText,          ///< bytes up to the first zero byte
    kBytes,         ///< every byte in lowercase hex, each followed by a space
    kLittleEndian,  ///< the first four bytes as a number, byte 0 least significant
    kBigEndian,     ///< the first four bytes as a number, byte 0 most significant
    kList,          ///< the strings of a zero-separated list, run together
};

/// One registry type code, its tag and its form.
struct TypeRow {
    DWORD type;
    Form form;
    const char* tag;
};

const TypeRow kTypeTable[] = {
    {REG_NONE, Form::kNothing, "(NONE) "},
    {REG_SZ, Form::kText, "(STRING) "},
    {REG_EXPAND_SZ, Form::kText, "(EXPAND STRING) "},
    {REG_BINARY, Form::kBytes, "(BINARY) "},
    {REG_DWORD, Form::kLittleEndian, "(DWORD) "},
    {REG_DWORD_BIG_ENDIAN, Form::kBigEndian, "(DWORD BIG ENDIAN) "},
    {REG_LINK, Form::kText, "(LINK) "},
    {REG_MULTI_SZ, Form::kList, "(MULTI STRINGS) "},
    {REG_RESOURCE_LIST, Form::kText, "(RESOURCE LIST) "},
};

/// The tag of every code outside the table; it has no trailing space.
const char kUnknownTag[] = "(UNKNOWN)";

/// Writes the bytes from `begin` up to the first zero byte or `end`, whichever
/// comes first, and returns where it stopped.
const BYTE* WriteString(const BYTE* begin, const BYTE* end) {
    const BYTE* stop = std::find(begin, end, BYTE{0});
    std::cout.write(reinterpret_cast<const char*>(begin), stop - begin);
    return stop;
}

/// Writes each data byte in base 16, lowercase, without leading zeros.
void WriteBytes(const BYTE* begin, const BYTE* end) {
    static const char kDigits[] = "0123456789abcdef";
    for (const BYTE* p = begin; p != end; ++p) {
        if (*p >= 16) {
            std::cout.put(kDigits[*p >> 4]);
        }
        std::cout.put(kDigits[*p & 15]);
        std::cout.put(' ');
    }
}

/// Writes the strings of the list one after another; an empty string, or the
/// end of the data, ends the list.
void WriteList(const BYTE* begin, const BYTE* end) {
    const BYTE* position = begin;
    while (position != end && *position != 0) {
        position = WriteString(position, end);
        if (position != end) {
            ++position;
        }
    }
}

/// Writes the first four data bytes as an unsigned number, byte 0 least
/// significant; bytes missing from a shorter value count as zero.
void WriteNumber(const ValueData& value) {
    uint32_t number = 0;
    const DWORD count = std::min<DWORD>(value.size, 4);
    for (DWORD i = 0; i < count; ++i) {
        number |= static_cast<uint32_t>(value.data[i]) << (8 * i);
    }
    std::cout << number;
}

/// Writes a big-endian number: the first four data bytes are reversed in
/// place, then read as for REG_DWORD. A shorter value is read in place,
/// most significant byte first, its missing low bytes counting as zero.
void WriteBigEndian(ValueData& value) {
    if (value.size >= 4) {
        std::reverse(value.data, value.data + 4);
        WriteNumber(value);
        return;
    }
    uint32_t number = 0;
    for (DWORD i = 0; i < value.size; ++i) {
        number |= static_cast<uint32_t>(value.data[i]) << (8 * (3 - i));
    }
    std::cout << number;
}

}  // namespace

void PrintValue(ValueData& value) {
    const TypeRow* row = std::find_if(std::begin(kTypeTable), std::end(kTypeTable),
                                      [&](const TypeRow& r) { return r.type == value.type; });
    if (row == std::end(kTypeTable)) {
        std::cout << kUnknownTag;
        return;
    }
    std::cout << row->tag;
    const DWORD size = std::min<DWORD>(value.size, kBufferSize);
    const BYTE* begin = value.data;
    const BYTE* end = value.data + size;
    switch (row->form) {
        case Form::kNothing:
            break;
        case Form::kText:
            WriteString(begin, end);
            break;
        case Form::kBytes:
            WriteBytes(begin, end);
            break;
        case Form::kLittleEndian:
            WriteNumber(value);
            break;
        case Form::kBigEndian:
            WriteBigEndian(value);
            break;
        case Form::kList:
            WriteList(begin, end);
            break;
    }
}
