// The value lines of a registry file: every form that Wine's loader reads
// exactly, each it would spoil, and the one form Wine writes (all measured
// under Wine 8).
#include "platform/posix/wine_prefix/value_line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/utf16_text.h"
#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/value_line_writer.h"

namespace {

/// String data as the wide functions see it: UTF-16LE with its final zero.
std::string Wide(const std::u16string& text) {
    // The added unit becomes two zero bytes: x gives 78 00 00 00. Text that already ends in a zero
    // gets one more, so the four units a, 0, b, 0 come out as ten bytes.
    return Utf16LeBytes(text + u'\0');
}

/// Reads the value line that `text` begins with (after its blanks), with the
/// lines after it for continuations. Returns the problem, or "" and `value`;
/// `problemLine` is the line (from 1) at fault, `next` where reading stopped.
std::string Read(const std::string& text, FileValue& value, size_t* problemLine = nullptr,
                 size_t* next = nullptr) {
    // ReadValueLine is given `lines` too, and takes continuation lines from where this first line
    // ended.
    CFileLines lines(text, 0);
    std::string_view line;
    lines.Next(line);
    // The first line must hold something other than blanks: find_first_not_of would otherwise give
    // npos and substr would throw.
    line = line.substr(line.find_first_not_of(" \t"));
    size_t problemAt = 0;
    const char* problem = ReadValueLine(line, lines, value, problemAt);
    if (problemLine != nullptr) {
        *problemLine = LineNumberAt(text, problemAt);
    }
    if (next != nullptr) {
        *next = lines.NextStart();
    }
    return problem == nullptr ? "" : problem;
}

/// A value line of `type` with `data` in the hex form, as another program
/// could write string data.
void AppendHexLine(std::string& out, const std::u16string& name, uint32_t type,
                   const std::string& data) {
    // Names go out unit by unit with no escapes, so they must be plain ASCII without quotes or
    // backslashes. The type is written in decimal but read as hex, so it must be below 10.
    out += "\"" + std::string(name.begin(), name.end()) + "\"=hex(" + std::to_string(type) + "):";
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < data.size(); ++i) {
        out += i == 0 ? "" : ",";
        // The cast keeps a byte above 7F from being a negative index where char is signed: E9
        // gives e, then 9.
        out += kDigits[static_cast<unsigned char>(data[i]) >> 4];
        out += kDigits[data[i] & 0xF];
    }
    out += "\n";
}

struct ReadCase {
    std::string line;
    std::u16string name;
    uint32_t type;
    std::string data;
};

// Hex digits may be in either case, and a single digit makes a byte. The type in brackets is hex
// too: b is 11. A dword is stored low byte first, so 0000002a becomes 2a 00 00 00, and no digits
// at all mean zero. Hex bytes may be parted by a comma or by blanks, and one comma may end the
// list. Rows whose data holds zero bytes give a length, as a bare literal would stop at the first.
const ReadCase kReadCases[] = {
    {"\"a\"=\"x\"", u"a", 1, Wide(u"x")},
    {"@=\"x\"", u"", 1, Wide(u"x")},
    {"\"\"=\"x\"", u"", 1, Wide(u"x")},
    {"  \"a\" = \"x\"", u"a", 1, Wide(u"x")},
    {"\"a\"\t=\t\"x\"  ", u"a", 1, Wide(u"x")},
    {"@ = \"x\"", u"", 1, Wide(u"x")},
    {"\"a\"=\"\"", u"a", 1, Wide(u"")},
    {"\"a\"=str:\"x\"", u"a", 1, Wide(u"x")},
    {"\"a\"=str(2):\"%x%\"", u"a", 2, Wide(u"%x%")},
    {"\"a\"=str(7):\"a\\0b\\0\"", u"a", 7, Wide(std::u16string(u"a\0b\0", 4))},
    {"\"a\\\"b\\\\\"=\"c\"", u"a\"b\\", 1, Wide(u"c")},
    {"\"\xC3\xA9\"=\"\xCE\xB1\xF0\x9F\x98\x80\"", u"\u00E9", 1, Wide(u"\u03B1\U0001F600")},
    {"\"a\"=dword:0000002a", u"a", 4, std::string("\x2a\0\0\0", 4)},
    {"\"a\"=dword:1", u"a", 4, std::string("\x01\0\0\0", 4)},
    {"\"a\"=dword:ABCDEF01", u"a", 4, "\x01\xEF\xCD\xAB"},
    {"\"a\"=dword:", u"a", 4, std::string(4, '\0')},
    {"\"a\"=dword: 5 ", u"a", 4, std::string("\x05\0\0\0", 4)},
    {"\"a\"=hex:00,ff,10", u"a", 3, std::string("\x00\xff\x10", 3)},
    {"\"a\"=hex:AB,cd", u"a", 3, "\xab\xcd"},
    {"\"a\"=hex:1,2", u"a", 3, "\x01\x02"},
    {"\"a\"=hex:01 ,02", u"a", 3, "\x01\x02"},
    {"\"a\"=hex:01, 02", u"a", 3, "\x01\x02"},
    {"\"a\"=hex:01  02", u"a", 3, "\x01\x02"},
    {"\"a\"=hex:01\t02", u"a", 3, "\x01\x02"},
    {"\"a\"=hex:01,02,", u"a", 3, "\x01\x02"},
    {"\"a\"=hex:01 ,", u"a", 3, "\x01"},
    {"\"a\"=hex:01,02 ", u"a", 3, "\x01\x02"},
    {"\"a\"=hex:", u"a", 3, ""},
    {"\"a\"=hex(0):", u"a", 0, ""},
    {"\"a\"=hex(b):01,02,03,04,05,06,07,08", u"a", 11, "\x01\x02\x03\x04\x05\x06\x07\x08"},
    {"\"a\"=hex(B):01", u"a", 11, "\x01"},
    {"\"a\"=hex(ffff1003):01", u"a", 0xffff1003, "\x01"},
    {"\"a\"=hex(4):01,02,03,04", u"a", 4, "\x01\x02\x03\x04"},
    {"\"a\"=hex:01,\\\n  02,03", u"a", 3, "\x01\x02\x03"},
    {"\"a\"=hex:01\\\n  02", u"a", 3, "\x01\x02"},
    {"\"a\"=hex:01 ,\\\n 02", u"a", 3, "\x01\x02"},
    {"\"a\"=hex:01,\\\n\\\n  02", u"a", 3, "\x01\x02"},
    {"\"a\"=hex:01,\\\n02", u"a", 3, "\x01\x02"},
    {"\"a\"=hex:01,\\\n  0", u"a", 3, std::string("\x01\x00", 2)},
    {"\"a\"=hex:01,\\\r\n  02\r\n", u"a", 3, "\x01\x02"},
};

TEST(ValueText, ReadsEveryFormWineReadsExactly) {
    for (const ReadCase& c : kReadCases) {
        FileValue value;
        ASSERT_EQ("", Read(c.line, value)) << c.line;
        EXPECT_EQ(c.name, value.name) << c.line;
        EXPECT_EQ(c.type, value.type) << c.line;
        EXPECT_EQ(c.data, value.data) << c.line;
    }
}

// The blank line is used up but the line after it is not: the data is the one byte 01, and `next`
// is the offset of "b". Without the blank line the next value would be taken as hex data, as the
// refused rows show.
TEST(ValueText, AContinuationEndsAtABlankLine) {
    const std::string text = "\"a\"=hex:01,\\\n\n\"b\"=\"x\"\n";
    FileValue value;
    size_t next = 0;
    ASSERT_EQ("", Read(text, value, nullptr, &next));
    EXPECT_EQ("\x01", value.data);
    EXPECT_EQ(text.find("\"b\""), next);
}

TEST(ValueText, NamesUpTo16383Units) {
    FileValue value;
    EXPECT_EQ("", Read("\"" + std::string(16383, 'n') + "\"=\"x\"", value));
    EXPECT_EQ(16383u, value.name.size());
    // Wine drops the value of a longer name without a word.
    EXPECT_EQ("a value name longer than 16,383 characters",
              Read("\"" + std::string(16384, 'n') + "\"=\"x\"", value));
}

struct RefusedCase {
    std::string text;
    size_t line;       // the line at fault
    // Shown only when a row fails; nothing is compared with it.
    const char* wine;  // what Wine makes of it
};

const RefusedCase kRefusedCases[] = {
    {"\"a\"=foo:\"x\"", 1, "an empty REG_NONE"},
    {"\"a\"=qword:1", 1, "an empty REG_NONE"},
    {"\"a\"=\"unterminated", 1, "an empty REG_NONE"},
    {"\"a\"=str(2):x", 1, "an empty REG_NONE"},
    {"\"a\"=str(1):\"x\"", 1, "an empty REG_NONE"},
    {"\"a\"=str(07):\"x\"", 1, "an empty REG_NONE"},
    {"\"a\"=Str(2):\"x\"", 1, "an empty REG_NONE"},
    {"\"a\"=str(2) :\"x\"", 1, "an empty REG_NONE"},
    {"\"a\"=str(2): \"x\"", 1, "an empty REG_NONE"},
    {"\"a\"=str(7):\"a\\\n\"", 1, "an empty REG_NONE"},
    {"\"a\"=\"x\" junk", 1, "\"x\", the rest dropped"},
    {"\"a\"", 1, "the line dropped"},
    {"\"unterminated=1", 1, "the line dropped"},
    {"@foo=\"x\"", 1, "the line dropped"},
    {"\"a\"=", 1, "an empty REG_NONE"},
    {"\"a\"=DWORD:1", 1, "an empty REG_NONE"},
    {"\"a\"=dword:123456789", 1, "dword:23456789"},
    {"\"a\"=dword:1 junk", 1, "dword:00000001"},
    {"\"a\"=dword:1\\", 1, "dword:00000001"},
    {"\"a\"=dword:0x10", 1, "dword:00000010"},
    {"\"a\"=dword:-1", 1, "dword:ffffffff"},
    {"\"a\"=dword:0000000g", 1, "dword:00000000"},
    {"\"a\"=HEX:01", 1, "an empty REG_NONE"},
    {"\"a\"=hex: 01", 1, "an empty REG_NONE"},
    {"\"a\"=hex:,01", 1, "an empty REG_NONE"},
    {"\"a\"=hex:01,,02", 1, "an empty REG_NONE"},
    {"\"a\"=hex:01 , ,02", 1, "an empty REG_NONE"},
    {"\"a\"=hex:-1", 1, "an empty REG_NONE"},
    {"\"a\"=hex:01 junk", 1, "an empty REG_NONE"},
    {"\"a\"=hex:012", 1, "hex:12"},
    {"\"a\"=hex:0x1", 1, "hex:01"},
    {"\"a\"=hex(100000000):01", 1, "hex(0):01"},
    {"\"a\"=hex(0x4):01", 1, "hex(4):01"},
    {"\"a\"=hex():01", 1, "(not measured)"},
    {"\"a\"=hex:01,\\ ", 1, "(not measured)"},
    {"\"a\"=hex:01,\\\n  ,02", 2, "an empty REG_NONE"},
    {"\"a\"=hex:01,\\\n  \"x\"=\"y\"", 2, "an empty REG_NONE, the next line lost"},
    {"\"a\"=hex:01\\\n\"g\"=hex:01,\\\n", 2, "an empty REG_NONE, the next line lost"},
    {"\"a\"=hex:01,\\\n[Key] 1", 2, "an empty REG_NONE, the key line lost"},
    {"\"a\"=hex:01,\\", 1, "an empty REG_NONE: the file ends"},
    {"\"a\"=hex:01,\\\n", 1, "an empty REG_NONE: the file ends"},
    {"\"a\"=hex:01,\\\n  02,\\", 2, "an empty REG_NONE: the file ends"},
    {"\"a\xE9\"=\"x\"", 1, "the name \"a\", the byte dropped"},
    {"\"a\"=\"\xE9\"", 1, "the data \"\", the byte dropped"},
};

TEST(ValueText, RefusesWhatWineWouldSpoil) {
    for (const RefusedCase& c : kRefusedCases) {
        FileValue value;
        size_t line = 0;
        EXPECT_NE("", Read(c.text, value, &line)) << c.text << " (Wine: " << c.wine << ")";
        EXPECT_EQ(c.line, line) << c.text;
    }
}

/// A value's line as Wine writes it.
std::string Written(const std::u16string& name, uint32_t type, const std::string& data) {
    std::string out;
    AppendValueLine(out, FileValue{name, type, data});
    return out;
}

// For types 1, 2 and 7 the data goes out as a quoted string only when its size is even and its
// last unit is zero. That one zero is left off, as reading puts it back: 78 00 00 00 gives "x".
TEST(ValueText, WritesStringDataThatEndsInItsZeroAsAString) {
    EXPECT_EQ("@=\"x\"\n", Written(u"", 1, Wide(u"x")));
    EXPECT_EQ("\"a\"=\"\"\n", Written(u"a", 1, Wide(u"")));
    EXPECT_EQ("\"a\"=str(2):\"%x%\"\n", Written(u"a", 2, Wide(u"%x%")));
    EXPECT_EQ("\"a\"=str(7):\"a\\0b\\0\"\n", Written(u"a", 7, Wide(std::u16string(u"a\0b\0", 4))));
    EXPECT_EQ("\"a\"=str(7):\"\"\n", Written(u"a", 7, std::string(2, '\0')));
    // Only the last zero goes.
    EXPECT_EQ("\"a\"=\"x\\0\"\n", Written(u"a", 1, Wide(std::u16string(u"x\0", 2))));
    // Data that does not end in a zero unit, or of an odd size, goes out as hex.
    EXPECT_EQ("\"a\"=hex(1):41,00\n", Written(u"a", 1, std::string("A\0", 2)));
    // The last two bytes are zero, but three bytes are no whole number of units.
    EXPECT_EQ("\"a\"=hex(1):41,00,00\n", Written(u"a", 1, std::string("A\0\0", 3)));
    EXPECT_EQ("\"a\"=hex(2):\n", Written(u"a", 2, ""));
    EXPECT_EQ("\"a\"=hex(7):00\n", Written(u"a", 7, std::string(1, '\0')));
    // A quote and a backslash get a backslash before them, a tab has its own short escape, and the
    // units above 127 go out as \x with their hex digits.
    EXPECT_EQ("\"q\\\"\\\\\\xe9\"=\"\\t\\x65e5\"\n", Written(u"q\"\\\u00E9", 1, Wide(u"\t\u65E5")));
}

TEST(ValueText, WritesOtherTypesAsDwordOrHex) {
    // Exactly four bytes make a dword, low byte first: 01 02 03 04 is 04030201. Two bytes or none
    // keep type 4 in the hex form.
    EXPECT_EQ("\"a\"=dword:04030201\n", Written(u"a", 4, "\x01\x02\x03\x04"));
    EXPECT_EQ("\"a\"=hex(4):01,02\n", Written(u"a", 4, "\x01\x02"));
    EXPECT_EQ("\"a\"=hex(4):\n", Written(u"a", 4, ""));
    EXPECT_EQ("\"a\"=hex(5):01,02,03,04\n", Written(u"a", 5, "\x01\x02\x03\x04"));
    // Type 3 goes without a number; the other types in hex form carry theirs, itself in hex.
    EXPECT_EQ("\"a\"=hex:00,ff\n", Written(u"a", 3, std::string("\x00\xff", 2)));
    EXPECT_EQ("\"a\"=hex:\n", Written(u"a", 3, ""));
    EXPECT_EQ("\"a\"=hex(0):\n", Written(u"a", 0, ""));
    EXPECT_EQ("\"a\"=hex(b):01,00,00,00,00,00,00,00\n",
              Written(u"a", 11, std::string("\x01\0\0\0\0\0\0\0", 8)));
    EXPECT_EQ("\"a\"=hex(10):01\n", Written(u"a", 0x10, "\x01"));
    EXPECT_EQ("@=hex(ffff1003):01\n", Written(u"", 0xffff1003, "\x01"));
}

// The length is looked at after each byte and its comma. `@=hex:` is 6 characters, so 23 bytes
// reach 75 and the 24th reaches 78, where the line breaks. A continuation starts at 2 for its
// blanks, so it holds 25 bytes: 24 reach 74, the 25th 77.
TEST(ValueText, BreaksHexLinesAfter76Characters) {
    const std::string ones40 = std::string(40, '\x01');
    // Twenty bytes with their commas, 60 characters. The escaped name in the second case makes a
    // prefix of 47, so that line breaks after ten bytes, at 77.
    const std::string items = "01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,";
    // Wine breaks after the comma that passes column 76, and goes on after two blanks.
    EXPECT_EQ("@=hex:" + items +
                  "01,01,01,01,\\\n  01,01,01,01,01,01,01,01,01,01,01,01,01,01,"
                  "01,01\n",
              Written(u"", 3, ones40));
    // The name counts as written, escapes and all.
    EXPECT_EQ(
        "\"\\xe9\\xe9\\xe9\\xe9\\xe9\\xe9\\xe9\\xe9\\xe9\\xe9\"=hex:01,01,01,01,01,01,01,01,"
        "01,01,\\\n  " +
            items + "01,01,01,01,01,\\\n  01,01,01,01,01\n",
        Written(std::u16string(10, u'\u00E9'), 3, ones40));
    // A name past column 76 breaks the line after the first byte.
    EXPECT_EQ("\"" + std::string(80, 'n') + "\"=hex:01,\\\n  01,01\n",
              Written(std::u16string(80, u'n'), 3, "\x01\x01\x01"));
    // No break after the last byte.
    const std::string exact = std::string(23, '\x01');
    EXPECT_EQ("@=hex:" + items + "01,01,01\n", Written(u"", 3, exact));
}

TEST(ValueText, WhatItWritesReadsBack) {
    // The literal is split after \x01 so that the 7 is not taken into the escape; the written form
    // must keep the two apart as well. `odd` has a string type but three bytes, so it has to come
    // back through hex(1), and the long binary rows run over several lines.
    const FileValue values[] = {
        {u"", 1, Wide(u"x")},
        {u"q\"\\[]\u00E9\U0001F600\t", 2,
         Wide(u"\x01"
              u"7\u00E9a")},
        {u"m", 7, Wide(std::u16string(u"a\0b\0", 4))},
        {u"d", 4, "\x01\x02\x03\x04"},
        {u"b", 3, std::string(200, '\xfe')},
        {u"n", 0, ""},
        {u"odd", 1, std::string("A\0\0", 3)},
        {std::u16string(100, u'\u65E5'), 0x12345678, std::string(90, '\x7f')},
    };
    for (const FileValue& value : values) {
        std::string out;
        AppendValueLine(out, value);
        FileValue read;
        ASSERT_EQ("", Read(out, read)) << out;
        EXPECT_EQ(value.name, read.name) << out;
        EXPECT_EQ(value.type, read.type) << out;
        EXPECT_EQ(value.data, read.data) << out;
    }
}

// CopyValueLine must give the same text as reading a line into a FileValue and writing that out,
// but in parts. Several rows are in forms the writer would not choose, such as str: or a hex(4) of
// four bytes, so copying the line unchanged would fail.
TEST(ValueText, CopiesALineAsItWouldWriteItsValueAPartAtATime) {
    // Long data in every form, escapes across the parts that go out: a
    // character above 127 before a hex digit, a control before an octal one.
    std::u16string text;
    // 20,000 rounds of two units and 20,000 of three make 100,000 units, or 200,002 bytes once
    // Wide adds the zero.
    for (int i = 0; i < 40000; ++i) {
        text += i % 2 == 0 ? u"\u00E9a"
                           : u"\x01"
                             u"7b";
    }
    std::string longHex;
    // 300,000 bytes make over 900,000 characters of hex, so the size check below holds only if the
    // line goes out in parts.
    AppendValueLine(longHex, FileValue{u"h", kTypeBinary, std::string(300000, '\x5a')});
    std::string stringAsHex;  // REG_SZ data ending in its zero, as hex
    AppendHexLine(stringAsHex, u"s", 1, Wide(text));
    std::string cases[] = {
        "\"a\"=\"" + std::string(200000, 'x') + "\"\n",
        [&] {
            std::string line;
            AppendValueLine(line, FileValue{u"e", kTypeExpandString, Wide(text)});
            return line;
        }(),
        "\"s\"=str:\"plain\"\n",
        longHex,
        stringAsHex,
        "  \"b\"=hex:01 ,02,\\\n  03\n",
        "\"d\"=hex(4):01,02,03,04\n",
        "\"u\"=hex(7):41,00,00\n",
        "@=dword:2A\n",
        "\"n\"=hex(0):\n",
    };
    for (const std::string& line : cases) {
        FileValue value;
        ASSERT_EQ("", Read(line, value)) << line.substr(0, 80);
        std::string expected;
        AppendValueLine(expected, value);
        // What goes out is handed on at each part, as a writer would.
        std::string copied;
        std::string out;
        size_t most = 0;
        // The callback takes what `out` holds and must empty it, or the next part would carry the
        // same text again.
        const char* problem = CopyValueLine(line, 0, out, [&] {
            most = std::max(most, out.size());
            copied += out;
            out.clear();
        });
        // Whatever is still in `out` after the last callback has to be added by the caller.
        copied += out;
        EXPECT_EQ(nullptr, problem) << line.substr(0, 80);
        // EXPECT_EQ would print both lines in full, hundreds of thousands of characters.
        EXPECT_TRUE(expected == copied) << line.substr(0, 80) << "\n" << copied.substr(0, 200);
        EXPECT_LT(most, size_t{300000}) << line.substr(0, 80);
    }
}

}  // namespace
