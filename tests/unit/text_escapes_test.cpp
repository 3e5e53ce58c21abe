// Escapes as Wine writes them in names and string data, and all that its
// loader takes (measured under Wine 8 for every unit of the BMP).
#include "platform/posix/wine_prefix/text_escapes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct WriteCase {
    std::u16string text;
    EscapeContext context;
    std::string written;
};

// Control characters without a letter escape are written in octal, as short as possible, but
// padded to three digits when an octal digit follows: 1 before "7" gives \0017, before "8" just
// \18. Units from 0x80 up are written in hex and padded to four digits before a hex digit: E9
// before "a" gives \x00e9a, before "g" \xe9g. Quotes are escaped only in quoted text, brackets
// only in key names.
const WriteCase kWriteCases[] = {
    {u"plain words", EscapeContext::kQuoted, "plain words"},
    {u"a\\b", EscapeContext::kQuoted, "a\\\\b"},
    {u"q\"t", EscapeContext::kQuoted, "q\\\"t"},
    {u"q\"t", EscapeContext::kKeyName, "q\"t"},
    {u"[x]", EscapeContext::kKeyName, "\\[x\\]"},
    {u"[x]", EscapeContext::kQuoted, "[x]"},
    {u"\a\b\t\n\v\f\r\x1b", EscapeContext::kQuoted, "\\a\\b\\t\\n\\v\\f\\r\\e"},
    {u"\x01", EscapeContext::kQuoted, "\\1"},
    {u"\x01"
     u"7",
     EscapeContext::kQuoted, "\\0017"},
    {u"\x01"
     u"8",
     EscapeContext::kQuoted, "\\18"},
    {std::u16string(u"\0"
                    u"0",
                    2),
     EscapeContext::kQuoted, "\\0000"},
    {std::u16string(u"a\0b", 3), EscapeContext::kQuoted, "a\\0b"},
    {u"\x1f", EscapeContext::kKeyName, "\\37"},
    {u"\x7f", EscapeContext::kQuoted, "\x7f"},
    {u"\u00E9", EscapeContext::kQuoted, "\\xe9"},
    {u"\u00E9a", EscapeContext::kQuoted, "\\x00e9a"},
    {u"\u00E9F", EscapeContext::kQuoted, "\\x00e9F"},
    {u"\u00E90", EscapeContext::kQuoted, "\\x00e90"},
    {u"\u00E9g", EscapeContext::kQuoted, "\\xe9g"},
    {u"\u00E9 ", EscapeContext::kQuoted, "\\xe9 "},
    {u"\u0080", EscapeContext::kQuoted, "\\x80"},
    {u"\u0100f", EscapeContext::kQuoted, "\\x0100f"},
    {u"\u65E5\u672C", EscapeContext::kKeyName, "\\x65e5\\x672c"},
    {u"\U0001F600", EscapeContext::kQuoted, "\\xd83d\\xde00"},
    {u"\U0001F600a", EscapeContext::kQuoted, "\\xd83d\\xde00a"},
};

TEST(TextEscapes, WritesAsWineDoes) {
    for (const WriteCase& c : kWriteCases) {
        // The leading "<" shows that the text is appended and what was there is kept.
        std::string out = "<";
        AppendEscaped(out, c.text, c.context);
        EXPECT_EQ("<" + c.written, out) << c.written;
    }
}

struct ReadCase {
    std::string text;  // what follows an opening quote
    std::u16string read;
};

// A hex escape takes up to four digits and an octal one up to three, so \x00411 reads as "A1" and
// so does \1011. Octal is not cut to a byte: \777 gives 0x1FF. A backslash before anything else,
// or an x without hex digits, yields the character itself. A lone surrogate is kept as one unit
// when it is written as an escape.
const ReadCase kReadCases[] = {
    {"abc\"", u"abc"},
    {"\"", u""},
    {"\\x4\"", u"\x04"},
    {"\\x41\"", u"A"},
    {"\\x041\"", u"A"},
    {"\\x0041\"", u"A"},
    {"\\x00411\"", u"A1"},
    {"\\xE9\"", u"\u00E9"},
    {"\\xg\"", u"xg"},
    {"\\x\"", u"x"},
    {"\\101\"", u"A"},
    {"\\1\"", u"\x01"},
    {"\\1011\"", u"A1"},
    {"\\8\"", u"8"},
    {"\\400\"", u"\u0100"},
    {"\\777\"", u"\u01FF"},
    {"\\q\\[\\]\\'\"", u"q[]'"},
    {"\\\"a\\\\\"", u"\"a\\"},
    {"\\a\\b\\t\\n\\v\\f\\r\\e\"", u"\a\b\t\n\v\f\r\x1b"},
    {"\t raw \x7f\"", u"\t raw \x7f"},
    {"\xC3\xA9t\xC3\xA9\"", u"\u00E9t\u00E9"},
    {"\\\xC3\xA9\"", u"\u00E9"},
    {"\xF0\x9F\x98\x80\"", u"\U0001F600"},
    {"\\xd83d\\xde00\"", u"\U0001F600"},
    {"\\xd83d\"", std::u16string(1, char16_t(0xD83D))},
};

TEST(TextEscapes, ReadsWhatWinesLoaderTakes) {
    for (const ReadCase& c : kReadCases) {
        std::u16string out;
        size_t pos = 0;
        EXPECT_EQ(EscapedRead::kDone, ReadEscaped(c.text, pos, '"', out)) << c.text;
        EXPECT_EQ(c.read, out) << c.text;
        // The position ends just past the closing quote, which here is the end of the text.
        EXPECT_EQ(c.text.size(), pos) << c.text;
    }
    // The read stops at the first quote that no backslash escapes.
    std::u16string out;
    size_t pos = 0;
    ASSERT_EQ(EscapedRead::kDone, ReadEscaped("a\\\"b\" rest\"", pos, '"', out));
    EXPECT_EQ(u"a\"b", out);
    // The characters a, \, ", b and the closing quote make five; the rest of the line is left for
    // the caller.
    EXPECT_EQ(5u, pos);
}

TEST(TextEscapes, RefusesWhatItCannotReadExactly) {
    // In the third row the only quote is escaped, so the text never ends. E9 opens a three-byte
    // sequence that the quote cuts short. ED A0 80 would be the surrogate D800, which UTF-8 does
    // not allow as raw bytes, although the same kind of unit is accepted as an escape.
    const struct {
        std::string text;
        EscapedRead read;
    } cases[] = {
        {"abc", EscapedRead::kUnterminated},     {"abc\\", EscapedRead::kUnterminated},
        {"abc\\\"", EscapedRead::kUnterminated}, {"caf\xE9\"", EscapedRead::kNotUtf8},
        {"\\\xE9\"", EscapedRead::kNotUtf8},     {"\xED\xA0\x80\"", EscapedRead::kNotUtf8},
    };
    for (const auto& c : cases) {
        std::u16string out;
        size_t pos = 0;
        EXPECT_EQ(c.read, ReadEscaped(c.text, pos, '"', out)) << c.text;
    }
}

TEST(TextEscapes, KeyNamesEndAtAnUnescapedBracket) {
    const std::string text = "a\\]b\\[c]rest";
    std::u16string out;
    size_t pos = 0;
    ASSERT_EQ(EscapedRead::kDone, ReadEscaped(text, pos, ']', out));
    EXPECT_EQ(u"a]b[c", out);
    // The position is 8, just past the bare bracket at index 7; the escaped one at index 2 did not
    // end the name.
    EXPECT_EQ(text.find("rest"), pos);
}

TEST(TextEscapes, EveryUnitReadsBackAsWritten) {
    for (const EscapeContext context : {EscapeContext::kQuoted, EscapeContext::kKeyName}) {
        // The counter is wider than 16 bits on purpose: a char16_t would wrap from 0xFFFF to 0 and
        // the loop would never end.
        for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
            // The followers cover each padding choice: "0" is an octal and a hex digit, "8" and
            // "a" are hex only, "g" is neither, and the quote is itself escaped in one context.
            for (const char16_t next : {u'0', u'8', u'a', u'g', u'"'}) {
                const std::u16string text{static_cast<char16_t>(unit), next};
                std::string written;
                AppendEscaped(written, text, context);
                // A raw line break would split an entry over two lines, so both must come out as
                // escapes.
                ASSERT_EQ(std::string::npos, written.find_first_of("\n\r")) << unit;
                // The end mark has to match the context, since quoted text may hold a bare ] and a
                // key name a bare quote.
                const char end = context == EscapeContext::kQuoted ? '"' : ']';
                written += end;
                std::u16string read;
                size_t pos = 0;
                ASSERT_EQ(EscapedRead::kDone, ReadEscaped(written, pos, end, read)) << unit;
                ASSERT_EQ(text, read) << unit;
            }
        }
    }
}

}  // namespace
