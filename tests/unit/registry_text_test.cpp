// The text of a Wine prefix's registry: names in any case and their order;
// and escapes as Wine writes them in names and string data, and all that its
// loader takes.
#include "platform/posix/wine_prefix/registry_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// ---- Names ----------------------------------------------------------------------

// Names in any case, and their order, as Wine's registry has them (measured
// under Wine 8: tests/wine_files/round_trip_test.py repeats it over the BMP).

struct FoldCase {
    // A row where this equals folded asserts that the unit is left alone, which matters as much as
    // the rows that change.
    char16_t unit;
    char16_t folded;
    const char* what;
};

const FoldCase kFoldCases[] = {
    {u'A', u'a', "ASCII"},
    {u'Z', u'z', "ASCII, the last"},
    {u'a', u'a', "lower case stays"},
    {u'_', u'_', "not a letter"},
    {u'\u00C9', u'\u00E9', "E acute"},
    {u'\u00DE', u'\u00FE', "thorn"},
    {u'\u00D7', u'\u00D7', "the multiplication sign between the Latin-1 letters"},
    {u'\u0100', u'\u0101', "Latin Extended-A, in pairs"},
    {u'\u0178', u'\u00FF', "Y diaeresis, far from its lower case"},
    {u'\u03A3', u'\u03C3', "Greek sigma"},
    {u'\u03C2', u'\u03C2', "final sigma is a letter of its own"},
    {u'\u0391', u'\u03B1', "Greek alpha"},
    {u'\u042F', u'\u044F', "Cyrillic ya"},
    {u'\u0401', u'\u0451', "Cyrillic yo"},
    {u'\u10A0', u'\u2D00', "Georgian"},
    {u'\u1F88', u'\u1F80', "Greek with prosgegrammeni, title case that does go both ways"},
    {u'\uFF21', u'\uFF41', "fullwidth A"},
    {u'\uA7AA', u'\u0266', "a letter whose lower case is far below it"},
    // Letters whose lower case goes back to another upper case stay as they are.
    {u'\u0130', u'\u0130', "I with dot above"},
    {u'\u01C5', u'\u01C5', "D with small z with caron, title case"},
    {u'\u03F4', u'\u03F4', "capital theta symbol"},
    {u'\u1E9E', u'\u1E9E', "capital sharp s"},
    {u'\u2126', u'\u2126', "Ohm sign"},
    {u'\u212A', u'\u212A', "Kelvin sign"},
    {u'\u212B', u'\u212B', "Angstrom sign"},
    {char16_t(0xD801), char16_t(0xD801), "a surrogate"},
};

TEST(NameOrder, FoldsEachUnitAsWineDoes) {
    for (const FoldCase& c : kFoldCases) {
        EXPECT_EQ(c.folded, FoldUnit(c.unit)) << c.what;
    }
}

TEST(NameOrder, SameNameInAnyCase) {
    // Each side holds upper case where the other holds lower, so folding just one argument would
    // not make them match.
    EXPECT_TRUE(SameName(u"Software\u00C9", u"SOFTWARE\u00E9"));
    EXPECT_TRUE(SameName(u"\u0391\u03B2\u0393", u"\u03B1\u0392\u03B3"));
    EXPECT_TRUE(SameName(u"\u042F\u0431", u"\u044F\u0411"));
    // Both this pair and the next follow from U+0130 and U+212A folding to themselves; a full
    // Unicode lower-casing would bring them to i and k.
    EXPECT_FALSE(SameName(u"i", u"\u0130"));
    EXPECT_FALSE(SameName(u"k", u"\u212A"));
    EXPECT_FALSE(SameName(u"ab", u"abc"));
    // Outside the BMP nothing folds: the two halves of a pair are not letters.
    EXPECT_FALSE(SameName(u"\U00010400", u"\U00010428"));
    EXPECT_EQ(u"software\u00E9", FoldUtf16Name(u"SoftWARE\u00C9"));
}

TEST(NameOrder, SortsByLowerCaseThenShorterFirst) {
    std::vector<std::u16string> names = {
        u"b", u"_under",     u"A",  u"`tick", u"[x",     u"^caret", u"a1",     u"Zed",    u"10",
        u"9", u"\u00C4pfel", u"ab", u"aB2",   u"\u03A9", u"\u00E9", u"{brace", u"\u0410",
    };
    // CompareNames has to be a strict weak ordering for std::sort. The sort isn't stable, so no
    // two names in the list may be equal in lower case, or their order in the result would be
    // unspecified.
    std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
        return CompareNames(a, b) < 0;
    });
    // In lower case [ \ ] ^ _ and ` sort before the letters; upper case would put them after.
    const std::vector<std::u16string> expected = {
        u"10",  u"9", u"[x",  u"^caret", u"_under",     u"`tick",  u"A",      u"a1",     u"ab",
        u"aB2", u"b", u"Zed", u"{brace", u"\u00C4pfel", u"\u00E9", u"\u03A9", u"\u0410",
    };
    EXPECT_EQ(expected, names);
    // Only the sign of the result is checked. A comparison of raw units would put ABC first, since
    // A is 0x41 and a is 0x61.
    EXPECT_LT(CompareNames(u"ab", u"ABC"), 0);
    EXPECT_GT(CompareNames(u"ABC", u"ab"), 0);
    EXPECT_EQ(0, CompareNames(u"\u00C9t\u00C9", u"\u00E9T\u00E9"));
}

// ---- Escapes --------------------------------------------------------------------

// Escapes as Wine writes them in names and string data, and all that its
// loader takes (measured under Wine 8 for every unit of the BMP).

struct WriteCase {
    std::u16string text;
    EscapeContext context;
    std::string written;
};

// Control units without a letter escape are written in octal and units above 0x7F in hex, as short
// as the next character allows. U+0001 before 8 gives \18, but before 7 it is padded to \0017, or
// the 7 would be read as part of the number. Likewise U+00E9 gives \xe9g before g and \x00e9a
// before a. Inputs with U+0000 pass an explicit length, as a plain literal would end there, and
// split literals keep the compiler from taking the digit into its own \x escape.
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
        // The leading mark shows that AppendEscaped adds to what the string already holds instead
        // of replacing it.
        std::string out = "<";
        AppendEscaped(out, c.text, c.context);
        EXPECT_EQ("<" + c.written, out) << c.written;
    }
}

struct ReadCase {
    std::string text;  // what follows an opening quote
    std::u16string read;
};

// A hex escape takes at most four digits and an octal one at most three, so \x00411 and \1011 both
// read as A followed by 1. Octal may exceed a byte: \400 is 256, U+0100. A backslash before
// anything else, including an x with no hex digit after it or the digit 8, just drops out.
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
        // On success the position ends just past the closing quote, which here is the end of the
        // text.
        EXPECT_EQ(c.text.size(), pos) << c.text;
    }
    // The read stops at the first quote that no backslash escapes.
    std::u16string out;
    size_t pos = 0;
    ASSERT_EQ(EscapedRead::kDone, ReadEscaped("a\\\"b\" rest\"", pos, '"', out));
    EXPECT_EQ(u"a\"b", out);
    // The escaped quote is at index 2 and the closing one at index 4, so the position is 5 and the
    // rest is untouched.
    EXPECT_EQ(5u, pos);
}

TEST(TextEscapes, RefusesWhatItCannotReadExactly) {
    // A final backslash or an escaped quote leaves the text unterminated. The bytes ED A0 80 would
    // encode the surrogate U+D800, which UTF-8 forbids, although the same kind of unit is accepted
    // as a \x escape. Only the result is checked here, not what is left in out or pos.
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
    // The terminator is the caller's choice: with a bracket passed, the escaped one at index 2 is
    // kept as text and the bare one at index 7 ends the name.
    ASSERT_EQ(EscapedRead::kDone, ReadEscaped(text, pos, ']', out));
    EXPECT_EQ(u"a]b[c", out);
    EXPECT_EQ(text.find("rest"), pos);
}

TEST(TextEscapes, EveryUnitReadsBackAsWritten) {
    for (const EscapeContext context : {EscapeContext::kQuoted, EscapeContext::kKeyName}) {
        // The counter is wider than char16_t, which would wrap at 0xFFFF and never end the loop.
        // Unpaired surrogates are covered too and have to survive.
        for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
            // The followers are an octal digit, a digit that is only hex, a hex letter, a letter
            // that is neither, and a quote. An escape written too short would swallow one of the
            // digits and fail the comparison below.
            for (const char16_t next : {u'0', u'8', u'a', u'g', u'"'}) {
                const std::u16string text{static_cast<char16_t>(unit), next};
                std::string written;
                AppendEscaped(written, text, context);
                ASSERT_EQ(std::string::npos, written.find_first_of("\n\r")) << unit;
                // The terminator has to match the context, because each context escapes only its
                // own: a quote stays bare in a key name and a bracket stays bare in quoted text.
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
