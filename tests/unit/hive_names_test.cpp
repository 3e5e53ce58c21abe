// Names as Windows compares them in a hive: the upper case of each unit, the
// order of a subkey list, and the hash of a hash leaf, checked against the
// hashes Windows stored in a real hive.
#include "platform/posix/hive/hive_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hive_test_files.h"

using namespace hive;

namespace {

TEST(HiveNamesTest, UpperCaseUnitByUnit) {
    struct Case {
        char16_t unit;
        char16_t upper;
    };
    const std::vector<Case> cases = {
        {u'a', u'A'},           {u'Z', u'Z'}, {u'{', u'{'}, {u'\u00e4', u'\u00c4'},  // ä
        {u'\u00df', u'\u00df'},  // ß: its upper case is two letters
        {u'\u00ff', u'\u0178'},  // ÿ
        {u'\u01c5', u'\u01c4'},  // a title-case letter
        {u'\u03c9', u'\u03a9'},  // ω
        {u'\u0436', u'\u0416'},  // ж
        {u'\u2122', u'\u2122'},  // ™
        {u'\uff41', u'\uff21'},  // fullwidth a
        {0xD800, 0xD800},        // half a surrogate pair
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.upper, UpcaseUnit(c.unit)) << static_cast<int>(c.unit);
    }
    EXPECT_EQ(u"ABCD_\u00c4\u00d6\u00dc\u00df", UpcaseName(u"abcd_\u00e4\u00f6\u00fc\u00df"));
}

TEST(HiveNamesTest, NamesCompareAsTheirUpperCases) {
    EXPECT_EQ(0, CompareHiveNames(u"Software", u"SOFTWARE"));
    EXPECT_TRUE(SameHiveName(u"\u00e4x", u"\u00c4X"));
    EXPECT_FALSE(SameHiveName(u"ab", u"abc"));
    EXPECT_LT(CompareHiveNames(u"ab", u"abc"), 0);
    EXPECT_LT(CompareHiveNames(u"a", u"B"), 0);
    // "_" (0x5F) sorts after the upper-case letters, as Windows sorts it.
    EXPECT_GT(CompareHiveNames(u"_x", u"zz"), 0);
}

TEST(HiveNamesTest, HashesAndHintsAreThoseWindowsStoredInLeaves) {
    // Hives of format 1.5 keep hash leaves; of 1.3, fast leaves with hints.
    for (const char* name : {"SYSTEM", "transactions_NTUSER.DAT", "NTUSER.DAT", "UsrClass.dat"}) {
        SCOPED_TRACE(name);
        TestHive hive(TestHiveBytes(name), name);
        ASSERT_EQ(ERROR_SUCCESS, hive.opened);
        const CHiveReader reader(hive.image);
        KeyNode root;
        ASSERT_EQ(ERROR_SUCCESS, FindKey(reader, "", root));
        // Every hash leaf below the root's first two levels.
        size_t checked = 0;
        std::vector<KeyNode> keys{root};
        for (size_t next = 0; next < keys.size() && next < 2000; ++next) {
            const KeyNode key = keys[next];
            if (key.subkeyCount == 0) {
                continue;
            }
            const uint8_t* list = nullptr;
            uint32_t size = 0;
            ASSERT_EQ(ERROR_SUCCESS, hive.image.Cell(key.subkeyList, 4, "list", list, size));
            const ListKind kind = ListKindOf(list);
            const bool leaf = kind == ListKind::kHashLeaf || kind == ListKind::kFastLeaf;
            for (uint32_t i = 0; leaf && i < Le16(list + kListCount); ++i) {
                KeyNode subkey;
                ASSERT_EQ(ERROR_SUCCESS,
                          reader.Key(Le32(list + 4 + 8 * static_cast<size_t>(i)), subkey));
                const std::u16string units = subkey.name.ToUnits();
                if (kind == ListKind::kHashLeaf) {
                    EXPECT_EQ(Le32(list + 8 + 8 * static_cast<size_t>(i)), HiveNameHash(units))
                        << Utf8Of(subkey.name);
                } else {
                    // The hint: the name's first 4 characters, as they are.
                    for (size_t at = 0; at < 4 && at < units.size() && units[at] < 0x80; ++at) {
                        EXPECT_EQ(units[at], list[8 + 8 * static_cast<size_t>(i) + at])
                            << Utf8Of(subkey.name);
                    }
                }
                ++checked;
            }
            KeyNode subkey;
            for (uint32_t i = 0; reader.SubkeyAt(key, i, subkey) == ERROR_SUCCESS; ++i) {
                keys.push_back(subkey);
            }
        }
        EXPECT_GT(checked, 100u);
    }
}

}  // namespace
