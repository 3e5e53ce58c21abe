// Names in any case, and their order, as Wine's registry has them (measured
// under Wine 8: tests/wine_files/round_trip_test.py repeats it over the BMP).
#include "platform/posix/wine_prefix/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/posix/wine_prefix/utf16_text.h"

namespace {

struct FoldCase {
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
    EXPECT_TRUE(SameName(u"Software\u00C9", u"SOFTWARE\u00E9"));
    EXPECT_TRUE(SameName(u"\u0391\u03B2\u0393", u"\u03B1\u0392\u03B3"));
    EXPECT_TRUE(SameName(u"\u042F\u0431", u"\u044F\u0411"));
    EXPECT_FALSE(SameName(u"i", u"\u0130"));
    EXPECT_FALSE(SameName(u"k", u"\u212A"));
    EXPECT_FALSE(SameName(u"ab", u"abc"));
    // Outside the BMP nothing folds: the two halves of a pair are not letters.
    EXPECT_FALSE(SameName(u"\U00010400", u"\U00010428"));
    EXPECT_EQ(u"software\u00E9", FoldName(u"SoftWARE\u00C9"));
}

TEST(NameOrder, SortsByLowerCaseThenShorterFirst) {
    std::vector<std::u16string> names = {
        u"b", u"_under",     u"A",  u"`tick", u"[x",     u"^caret", u"a1",     u"Zed",    u"10",
        u"9", u"\u00C4pfel", u"ab", u"aB2",   u"\u03A9", u"\u00E9", u"{brace", u"\u0410",
    };
    std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
        return CompareNames(a, b) < 0;
    });
    // In lower case [ \ ] ^ _ and ` sort before the letters; upper case would put them after.
    const std::vector<std::u16string> expected = {
        u"10",  u"9", u"[x",  u"^caret", u"_under",     u"`tick",  u"A",      u"a1",     u"ab",
        u"aB2", u"b", u"Zed", u"{brace", u"\u00C4pfel", u"\u00E9", u"\u03A9", u"\u0410",
    };
    EXPECT_EQ(expected, names);
    EXPECT_LT(CompareNames(u"ab", u"ABC"), 0);
    EXPECT_GT(CompareNames(u"ABC", u"ab"), 0);
    EXPECT_EQ(0, CompareNames(u"\u00C9t\u00C9", u"\u00E9T\u00E9"));
}

}  // namespace
