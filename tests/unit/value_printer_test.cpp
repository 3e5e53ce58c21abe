/*
 * Checks the text that PrintValue writes to std::cout for a typed value, and what the big-endian
 * form does to the record's bytes. The table test sends each row through Render, which builds a
 * record, captures the stream while PrintValue runs and returns the text for comparison. The other
 * test calls PrintValue itself, because it must look at the record afterwards.
 */
#include "output/value_printer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stream_capture.h"

namespace {

struct RenderCase {
    DWORD type;
    std::string data;  ///< the value's bytes; `size` is their count
    std::string expected;
};

/// Renders `data` under `type` in a record whose bytes past the size are
/// garbage, as a record reused by a listing holds.
std::string Render(DWORD type, const std::string& data) {
    ValueData value;
    // The filler is printable and not zero, so a read past `size` shows up as an X in a text or as
    // a wrong number. The one-byte REG_DWORD 05 gives 5 only if the three X bytes after it are
    // left out.
    std::memset(value.data, 'X', sizeof(value.data));
    // A row's data must fit in `value.data`; the longest row here has 1024 bytes.
    std::memcpy(value.data, data.data(), data.size());
    value.type = type;
    value.size = static_cast<DWORD>(data.size());
    StreamCapture out(std::cout);
    PrintValue(value);
    return out.Text();
}

// Keeps zero bytes inside and at the end of a literal, where conversion from a bare literal would
// stop at the first one. `size` counts the zeros that are written out, so "ab\0" is 3.
std::string Z(const char* text, size_t size) {
    return std::string(text, size);
}

TEST(PrintValue, WritesTheTagAndTheFormThatTheTypeSelects) {
    // REG_DWORD takes the low byte first: 01 02 00 is 1 + 2 * 256 = 513. The big-endian form takes
    // the high byte first, so 01 02 is 0x01020000 = 16908288, and a fifth byte is ignored. A
    // multi-string prints its parts with nothing between them and ends at the first empty one, so
    // "a", "", "b" prints only a.
    const RenderCase cases[] = {
        {REG_NONE, "", "(NONE) "},
        {REG_NONE, Z("ab\0", 3), "(NONE) "},
        {REG_SZ, Z("hello\0", 6), "(STRING) hello"},
        {REG_SZ, Z("ab\0cd\0", 6), "(STRING) ab"},
        {REG_SZ, Z("a\nb\0", 4), "(STRING) a\nb"},
        {REG_SZ, "", "(STRING) "},
        {REG_SZ, "abc", "(STRING) abc"},  // no zero byte: ends at the size
        {REG_SZ, std::string(1024, 'a'), "(STRING) " + std::string(1024, 'a')},
        {REG_EXPAND_SZ, Z("%PATH%\\x\0", 9), "(EXPAND STRING) %PATH%\\x"},
        {REG_BINARY, "", "(BINARY) "},
        {REG_BINARY, Z("\x00\x0f\x10\xff", 4), "(BINARY) 0 f 10 ff "},
        {REG_BINARY, Z("\x01\xab", 2), "(BINARY) 1 ab "},
        {REG_DWORD, Z("\0\0\0\0", 4), "(DWORD) 0"},
        {REG_DWORD, "\xff\xff\xff\xff", "(DWORD) 4294967295"},
        {REG_DWORD, Z("\0\0\0\x01", 4), "(DWORD) 16777216"},
        {REG_DWORD, Z("\x05\0\0\0", 4), "(DWORD) 5"},
        {REG_DWORD, Z("\x01\0\0\0\x02\0\0\0", 8), "(DWORD) 1"},
        {REG_DWORD, "\x05", "(DWORD) 5"},  // missing bytes count as zero
        {REG_DWORD, Z("\x01\x02\0", 3), "(DWORD) 513"},
        {REG_DWORD, "", "(DWORD) 0"},
        {REG_DWORD_BIG_ENDIAN, Z("\0\0\0\x01", 4), "(DWORD BIG ENDIAN) 1"},
        {REG_DWORD_BIG_ENDIAN, "\xff\xff\xff\xfe", "(DWORD BIG ENDIAN) 4294967294"},
        {REG_DWORD_BIG_ENDIAN, Z("\x01\x02\x03\x04\x05", 5), "(DWORD BIG ENDIAN) 16909060"},
        {REG_DWORD_BIG_ENDIAN, "\x01", "(DWORD BIG ENDIAN) 16777216"},
        {REG_DWORD_BIG_ENDIAN, "\x01\x02", "(DWORD BIG ENDIAN) 16908288"},
        {REG_DWORD_BIG_ENDIAN, "", "(DWORD BIG ENDIAN) 0"},
        {REG_LINK, Z("\\Registry\\x\0", 12), "(LINK) \\Registry\\x"},
        {REG_MULTI_SZ, Z("one\0two\0\0", 9), "(MULTI STRINGS) onetwo"},
        {REG_MULTI_SZ, Z("one\0two\0", 8), "(MULTI STRINGS) onetwo"},
        {REG_MULTI_SZ, Z("one\0tw", 6), "(MULTI STRINGS) onetw"},
        {REG_MULTI_SZ, Z("a\0\0b\0\0", 6), "(MULTI STRINGS) a"},
        {REG_MULTI_SZ, Z("\0a\0\0", 4), "(MULTI STRINGS) "},
        {REG_MULTI_SZ, "", "(MULTI STRINGS) "},
        {REG_RESOURCE_LIST, Z("rl\0", 3), "(RESOURCE LIST) rl"},
        {REG_FULL_RESOURCE_DESCRIPTOR, Z("ab\0", 3), "(UNKNOWN)"},
        {REG_RESOURCE_REQUIREMENTS_LIST, "ab", "(UNKNOWN)"},
        {REG_QWORD, Z("\x01\0\0\0\0\0\0\0", 8), "(UNKNOWN)"},
        {12, "", "(UNKNOWN)"},
        {4294967295u, "\x01", "(UNKNOWN)"},
    };
    // The binary rows come before the numbers: a hex mode left on the stream
    // would show in them.
    for (const RenderCase& c : cases) {
        EXPECT_EQ(c.expected, Render(c.type, c.data))
            << "type " << c.type << ", size " << c.data.size();
    }
}

TEST(PrintValue, BigEndianNumberReversesTheFirstFourBytesInPlace) {
    ValueData value;
    value.type = REG_DWORD_BIG_ENDIAN;
    const BYTE bytes[] = {1, 2, 3, 4, 5};
    std::memcpy(value.data, bytes, sizeof(bytes));
    value.size = 5;
    StreamCapture out(std::cout);
    PrintValue(value);
    // The fifth byte shows that the reversal stops after four. A caller that still needs the
    // stored order must copy the bytes before printing.
    const BYTE reversed[] = {4, 3, 2, 1, 5};
    EXPECT_EQ(0, std::memcmp(reversed, value.data, sizeof(reversed)));
}

}  // namespace
