// UTF-8 and UTF-16 both ways and what each refuses, and UTF-16 as
// little-endian bytes.
#include "platform/posix/utf16_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds valid and malformed text to the converters between UTF-8 and UTF-16 and compares the
// results exactly. One table serves both directions: each valid row is widened, compared and
// turned back into the same bytes. The Append functions add to their output, while WideValueData
// and WideName replace it, which the tests show by starting from text already there.
struct Utf8Case {
    const char* what;
    std::string utf8;
    bool valid;
    std::u16string utf16;  // when valid
};

// U+1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give D83D and the low ten, 0x200, give
// DE00. An overlong form spells a small code point in too many bytes: C0 AF would decode to 0x2F,
// the slash.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", true, u""},
    {"ASCII with a control character", "a\tz", true, u"a\tz"},
    {"two bytes", "\xC3\xA9", true, u"\u00E9"},
    {"three bytes", "\xE6\x97\xA5", true, u"\u65E5"},
    {"four bytes, a surrogate pair", "\xF0\x9F\x98\x80", true, u"\U0001F600"},
    {"the last code point", "\xF4\x8F\xBF\xBF", true, u"\U0010FFFF"},
    {"the last BMP unit", "\xEF\xBF\xBF", true, u"\uFFFF"},
    {"a stray continuation byte", "a\x80", false, u""},
    {"a lead byte at the end", "a\xC3", false, u""},
    {"a lead byte before ASCII", "\xC3z", false, u""},
    {"Latin-1 rather than UTF-8", "caf\xE9", false, u""},
    {"an overlong two-byte slash", "\xC0\xAF", false, u""},
    {"an overlong three-byte form", "\xE0\x80\xAF", false, u""},
    {"an overlong four-byte form", "\xF0\x80\x80\xAF", false, u""},
    {"an encoded high surrogate", "\xED\xA0\x80", false, u""},
    {"an encoded low surrogate", "\xED\xBF\xBF", false, u""},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, u""},
    {"a five-byte lead", "\xF8\x88\x80\x80\x80", false, u""},
    {"0xFF", "\xFF", false, u""},
};

TEST(Utf16Text, Utf8ToUtf16TakesValidTextAndRefusesTheRest) {
    for (const Utf8Case& c : kUtf8Cases) {
        std::u16string out;
        // After a refusal only the result counts; what is left in `out` is not checked.
        EXPECT_EQ(c.valid, AppendUtf16(c.utf8, out)) << c.what;
        if (c.valid) {
            EXPECT_EQ(c.utf16, out) << c.what;
            std::string back;
            EXPECT_TRUE(AppendUtf8(out, back)) << c.what;
            EXPECT_EQ(c.utf8, back) << c.what;
        }
    }
}

TEST(Utf16Text, Utf16ToUtf8RefusesLoneSurrogates) {
    // In the last row the first D83D is alone although a proper pair follows it.
    const std::u16string lone[] = {
        std::u16string(1, char16_t(0xD800)),
        std::u16string(1, char16_t(0xDC00)),
        u"a" + std::u16string(1, char16_t(0xD83D)) + u"b",
        std::u16string{char16_t(0xDE00), char16_t(0xD83D)},  // a pair the wrong way round
        std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
    };
    for (const std::u16string& text : lone) {
        std::string out;
        EXPECT_FALSE(AppendUtf8(text, out)) << ::testing::PrintToString(text);
    }
}

TEST(Utf16Text, AppendsToWhatIsThere) {
    std::u16string wide = u"x";
    ASSERT_TRUE(AppendUtf16("\xC3\xA9", wide));
    EXPECT_EQ(u"x\u00E9", wide);
    std::string narrow = "y";
    ASSERT_TRUE(AppendUtf8(u"\u00E9", narrow));
    EXPECT_EQ("y\xC3\xA9", narrow);
}

TEST(Utf16Text, LittleEndianBytesOfUnits) {
    // The length is given because the text holds zero bytes: four units, 0041, 00E9, D83D and
    // DE00, low byte first.
    EXPECT_EQ(std::string("A\0\xE9\0\x3D\xD8\x00\xDE", 8), Utf16LeBytes(u"A\u00E9\U0001F600"));
    EXPECT_EQ(u"A\u00E9\U0001F600", UnitsOfUtf16Le(std::string("A\0\xE9\0\x3D\xD8\x00\xDE", 8)));
    EXPECT_EQ(u"A", UnitsOfUtf16Le(std::string("A\0\x42", 3)));  // an odd last byte goes
}

TEST(Utf16Text, ValueDataIsWidenedOnlyWhenItIsText) {
    std::string bytes = "old";
    ASSERT_TRUE(WideValueData(true, "A\xC3\xA9", bytes));
    EXPECT_EQ(std::string("A\0\xE9\0", 4), bytes);
    // With false the bytes pass through, zero and all; the same FF is refused below as text.
    ASSERT_TRUE(WideValueData(false, std::string_view("\xC3\0\xFF", 3), bytes));
    EXPECT_EQ(std::string("\xC3\0\xFF", 3), bytes);  // not text: as it is, not UTF-8 or not
    EXPECT_FALSE(WideValueData(true, "\xFF", bytes));
    std::u16string wide = u"stale";
    ASSERT_TRUE(WideName("N\xC3\xA9", wide));
    EXPECT_EQ(u"N\u00E9", wide);
    EXPECT_FALSE(WideName("\xC3", wide));
}

}  // namespace
