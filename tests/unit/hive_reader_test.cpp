// The hive reader over real hives: names in both encodings, lookups in any
// case, subkeys in list order by index and whole, values inline, in cells
// and in big data, classes, and the ends of each list.
#include "platform/posix/hive/hive_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hive_test_files.h"
#include "platform/posix/hive/hive_names.h"

using namespace hive;

namespace {

/// A test hive opened and read.
struct ReadHive {
    // The reader's initializer uses hive.image, so hive must stay declared before reader: members
    // are built in declaration order. Whether the image opened is not checked here; the result
    // stays in hive.opened.
    explicit ReadHive(const std::string& name) : hive(TestHiveBytes(name), name) {}
    TestHive hive;
    CHiveReader reader{hive.image};
};

/// The UTF-8 names of the subkeys of `key`, in order.
std::vector<std::string> SubkeyNames(const CHiveReader& reader, const KeyNode& key) {
    std::vector<std::string> names;
    KeyNode subkey;
    // Any result but success ends the list, a failure as well as the end. Callers compare the
    // whole list, so a failure halfway shows up as missing names.
    for (uint32_t index = 0; reader.SubkeyAt(key, index, subkey) == ERROR_SUCCESS; ++index) {
        names.push_back(Utf8Of(subkey.name));
    }
    return names;
}

TEST(HiveReaderTest, TheRootAndItsSubkeysInListOrder) {
    ReadHive system("SYSTEM");
    KeyNode root;
    ASSERT_EQ(ERROR_SUCCESS, FindKey(system.reader, "", root));
    EXPECT_EQ("CMI-CreateHive{F10156BE-0E87-4EFB-969E-5DA29D131144}", Utf8Of(root.name));
    EXPECT_NE(0, root.flags & kKeyHiveEntry);
    EXPECT_EQ((std::vector<std::string>{"ControlSet001", "ControlSet002", "MountedDevices", "RNG",
                                        "Select", "Setup", "Software", "WPA"}),
              SubkeyNames(system.reader, root));
    // Indexes count from 0, so subkeyCount is the first one past the end: with the eight subkeys
    // above, index 8.
    KeyNode past;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, system.reader.SubkeyAt(root, root.subkeyCount, past));

    ReadHive ntuser("NTUSER.DAT");
    ASSERT_EQ(ERROR_SUCCESS, FindKey(ntuser.reader, "", root));
    // The order is that of upper-cased names. "Environment" comes before "EUDC" because 'N' is
    // less than 'U'; a plain byte comparison would reverse them, as 'U' (0x55) is less than 'n'
    // (0x6E).
    EXPECT_EQ((std::vector<std::string>{"AppEvents", "Console", "Control Panel", "Environment",
                                        "EUDC", "Identities", "Keyboard Layout", "Network",
                                        "Printers", "Software", "System"}),
              SubkeyNames(ntuser.reader, root));
}

TEST(HiveReaderTest, AValueFoundByPathAndNameInAnyCase) {
    ReadHive system("SYSTEM");
    KeyNode select;
    ASSERT_EQ(ERROR_SUCCESS, FindKey(system.reader, "sELECT", select));
    ValueNode current;
    ASSERT_EQ(ERROR_SUCCESS, system.reader.FindValue(select, u"CURRENT", current));
    EXPECT_EQ("Current", Utf8Of(current.name));
    EXPECT_EQ(REG_DWORD, current.type);
    EXPECT_TRUE(current.inlineData);
    std::string data;
    ASSERT_EQ(ERROR_SUCCESS, system.reader.ValueData(current, data));
    // The length is given because the literal holds NULs; without it the string would end after
    // one byte. The four bytes are the number 1, lowest byte first.
    EXPECT_EQ(std::string("\x01\0\0\0", 4), data);
    ValueNode missing;
    // One unit more than the stored name must not match, so a comparison that stops at the shorter
    // name's end would fail here. The empty name asks for an unnamed value, which this key does
    // not have.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, system.reader.FindValue(select, u"Currentx", missing));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, system.reader.FindValue(select, u"", missing));
    KeyNode services;
    EXPECT_EQ(ERROR_SUCCESS, FindKey(system.reader, "controlset001\\SERVICES\\Tcpip", services));
    // The first part is found and the second is not, so the error comes from the second step of
    // the lookup. After it `services` no longer describes a key.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, FindKey(system.reader, "ControlSet001\\Nothing", services));
}

TEST(HiveReaderTest, NonAsciiNamesAndNamesWithANulInside) {
    ReadHive oddNames("odd_names");
    KeyNode root;
    ASSERT_EQ(ERROR_SUCCESS, FindKey(oddNames.reader, "", root));
    // The explicit 8 counts 4 letters, the NUL and 3 letters; built from the bare literal the name
    // would be "zero".
    EXPECT_EQ((std::vector<std::string>{"abcd_äöüß", "weird™", std::string("zero\0key", 8)}),
              SubkeyNames(oddNames.reader, root));
    // `found` and `value` are only the beginnings of the expected names, since a C string cannot
    // reach past a NUL.
    struct Case {
        std::u16string lookup;
        const char* found;  ///< the key's name, or null when there is none
        const char* value;
    };
    // The last two cases belong together: the name with its NUL is found at its full 8 units,
    // while "zero" alone is not, so the NUL must not end the comparison.
    const std::vector<Case> cases = {
        {u"ABCD_ÄÖÜß", "abcd_äöüß", "abcd_äöüß"},
        {u"abcd_äöüss", nullptr, nullptr},  // ß has no single upper case
        {u"WEIRD™", "weird™", "symbols $£₤₧€"},
        {std::u16string(u"ZERO\0KEY", 8), "zero", "zero"},
        {u"zero", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // The lookups are 9, 10, 6, 8 and 4 units long, so the length alone tells which case
        // failed, without printing UTF-16 or a NUL.
        SCOPED_TRACE(c.lookup.size());
        KeyNode key;
        // FindSubkey is called directly because FindKey turns each byte of its path into one unit:
        // the three UTF-8 bytes of ™ would become three units and match nothing.
        const LONG result = oddNames.reader.FindSubkey(root, c.lookup, key);
        if (c.found == nullptr) {
            EXPECT_EQ(ERROR_FILE_NOT_FOUND, result);
            continue;
        }
        ASSERT_EQ(ERROR_SUCCESS, result);
        // A position of 0 means that the name starts with the expected text; for the key with the
        // NUL this compares only "zero".
        EXPECT_EQ(0u, Utf8Of(key.name).find(c.found));
        ValueNode value;
        ASSERT_EQ(ERROR_SUCCESS, oddNames.reader.ValueAt(key, 0, value));
        EXPECT_EQ(0u, Utf8Of(value.name).find(c.value));
        EXPECT_EQ(ERROR_NO_MORE_ITEMS, oddNames.reader.ValueAt(key, 1, value));
    }
}

TEST(HiveReaderTest, DataInlineAndInCellsOfEverySizeAroundACell) {
    ReadHive hive("rlenvalue_test_hive");
    KeyNode key;
    ASSERT_EQ(ERROR_SUCCESS, FindKey(hive.reader, "ModerateValueParent", key));
    // 33 digits, as many as the longest value below; each value holds the first `size` of them.
    const std::string digits = "0123456789ABCDEF0123456789ABCDEF0";
    // Three bytes fit in the value's own four-byte data field. With the 4-byte cell header, 30 to
    // 33 bytes come to 34 to 37 and round up to a cell of at least 40, which has room for 36. The
    // length must therefore come from the value, not from its cell.
    const std::vector<std::pair<std::u16string, size_t>> values = {
        {u"3Bytes", 3},   {u"16Bytes", 16}, {u"30Bytes", 30},
        {u"31Bytes", 31}, {u"32Bytes", 32}, {u"33Bytes", 33},
    };
    for (const auto& [name, size] : values) {
        SCOPED_TRACE(size);
        ValueNode value;
        ASSERT_EQ(ERROR_SUCCESS, hive.reader.FindValue(key, name, value));
        EXPECT_EQ(REG_BINARY, value.type);
        std::string data;
        ASSERT_EQ(ERROR_SUCCESS, hive.reader.ValueData(value, data));
        EXPECT_EQ(digits.substr(0, size), data);
    }
}

TEST(HiveReaderTest, BigDataIsReadWholeFromItsSegments) {
    ReadHive system("SYSTEM");
    KeyNode root;
    ASSERT_EQ(ERROR_SUCCESS, FindKey(system.reader, "", root));
    // Every value of more than a segment, found by a walk of the whole hive.
    size_t big = 0;
    std::vector<KeyNode> keys{root};
    while (!keys.empty()) {
        // A copy, not a reference: pop_back destroys the element, and the pushes below may move
        // the rest.
        const KeyNode key = keys.back();
        keys.pop_back();
        for (uint32_t index = 0; index < key.valueCount; ++index) {
            ValueNode value;
            ASSERT_EQ(ERROR_SUCCESS, system.reader.ValueAt(key, index, value));
            // A value of exactly one segment still fits in a plain cell, so it is skipped too;
            // only a larger one needs segments.
            if (value.size <= kMaxDataSegment) {
                continue;
            }
            ++big;
            const uint8_t* cell = nullptr;
            uint32_t size = 0;
            ASSERT_EQ(ERROR_SUCCESS,
                      system.hive.image.Cell(value.dataField, 0, "data", cell, size));
            // The signature shows that the data really goes through a segment list, so the read
            // below cannot pass by way of one large cell.
            EXPECT_TRUE(HasSignature(cell, "db", 2));
            std::string data;
            ASSERT_EQ(ERROR_SUCCESS, system.reader.ValueData(value, data));
            EXPECT_EQ(value.size, data.size());
        }
        KeyNode subkey;
        for (uint32_t index = 0; system.reader.SubkeyAt(key, index, subkey) == ERROR_SUCCESS;
             ++index) {
            keys.push_back(subkey);
        }
    }
    // Without this the test would pass on a hive with no big data, having checked nothing.
    EXPECT_GT(big, 0u);
}

TEST(HiveReaderTest, IndexRootsListTheirLeavesInOrder) {
    ReadHive system("SYSTEM");
    KeyNode root;
    ASSERT_EQ(ERROR_SUCCESS, FindKey(system.reader, "", root));
    // The keys whose subkey list is an index root, found by a walk.
    size_t roots = 0;
    std::vector<KeyNode> keys{root};
    while (!keys.empty()) {
        const KeyNode key = keys.back();
        keys.pop_back();
        std::vector<HiveKey> subkeys;
        ASSERT_EQ(ERROR_SUCCESS, system.reader.Subkeys(key, subkeys));
        ASSERT_EQ(key.subkeyCount, subkeys.size());
        const uint8_t* list = nullptr;
        uint32_t size = 0;
        // The order of the conditions matters: a key without subkeys has no list cell to look up,
        // and `list` may be read only once Cell has succeeded.
        const bool isRoot = key.subkeyCount > 0 &&
                            system.hive.image.Cell(key.subkeyList, 4, "list", list, size) == 0 &&
                            ListKindOf(list) == ListKind::kIndexRoot;
        for (uint32_t index = 0; index < subkeys.size(); ++index) {
            KeyNode subkey;
            ASSERT_EQ(ERROR_SUCCESS, system.reader.Key(subkeys[index], subkey));
            // Key reads a node by its cell alone; CheckChild then holds that node against the
            // parent whose list named it, so it has to come second.
            ASSERT_EQ(ERROR_SUCCESS, system.reader.CheckChild(key, subkey));
            // Under an index root an index has to be carried across leaves: with leaves of two
            // entries, index 3 is the second entry of the second leaf. The whole list, the lookup
            // by index and the lookup by name must all give the same cell.
            if (isRoot) {
                KeyNode byIndex;
                ASSERT_EQ(ERROR_SUCCESS, system.reader.SubkeyAt(key, index, byIndex));
                EXPECT_EQ(subkeys[index], byIndex.cell);
                KeyNode byName;
                ASSERT_EQ(ERROR_SUCCESS,
                          system.reader.FindSubkey(key, UpcaseName(subkey.name.ToUnits()), byName));
                EXPECT_EQ(subkeys[index], byName.cell);
            }
            keys.push_back(subkey);
        }
        roots += isRoot ? 1 : 0;
    }
    // An exact count for this hive, so the comparisons above are known to have run, and a root
    // taken for a leaf shows as a lower number.
    EXPECT_EQ(2u, roots);
}

TEST(HiveReaderTest, ClassNames) {
    ReadHive system("SYSTEM");
    // The boot key's four parts are the classes of these keys: 8 hex digits each.
    for (const char* path :
         {"ControlSet001\\Control\\Lsa\\JD", "ControlSet001\\Control\\Lsa\\Skew1",
          "ControlSet001\\Control\\Lsa\\GBG", "ControlSet001\\Control\\Lsa\\Data"}) {
        SCOPED_TRACE(path);
        KeyNode key;
        ASSERT_EQ(ERROR_SUCCESS, FindKey(system.reader, path, key));
        std::u16string className;
        bool hasClass = false;
        ASSERT_EQ(ERROR_SUCCESS, system.reader.ClassName(key, className, hasClass));
        EXPECT_TRUE(hasClass);
        ASSERT_EQ(8u, className.size());
        for (char16_t unit : className) {
            EXPECT_TRUE((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'));
        }
    }
    KeyNode select;
    ASSERT_EQ(ERROR_SUCCESS, FindKey(system.reader, "Select", select));
    // Both outputs start with wrong contents, so the checks below prove that ClassName resets
    // them. Having no class is a success, not an error.
    std::u16string className = u"stale";
    bool hasClass = true;
    ASSERT_EQ(ERROR_SUCCESS, system.reader.ClassName(select, className, hasClass));
    EXPECT_FALSE(hasClass);
    EXPECT_TRUE(className.empty());
}

TEST(HiveReaderTest, SecurityCellsFormARingSharedByKeys) {
    ReadHive system("SYSTEM");
    KeyNode root;
    ASSERT_EQ(ERROR_SUCCESS, FindKey(system.reader, "", root));
    SecurityNode first;
    ASSERT_EQ(ERROR_SUCCESS, system.reader.Security(root, first));
    EXPECT_GT(first.references, 0u);
    // 20 bytes is the fixed header of a self-relative descriptor. This must be an ASSERT, because
    // the next check reads the descriptor's first byte.
    ASSERT_GE(first.descriptorSize, 20u);
    EXPECT_EQ(1, first.descriptor[0]);  // a self-relative descriptor of revision 1
    // Round the ring from the root's: each cell's next names it as previous.
    SecurityNode at = first;
    // The step that closes the ring is not counted, as the && stops before the increment. A ring
    // of three cells ends with 2, so the check for more than 1 asks for at least three. A ring
    // that never closes stops at 100000 and fails the last check.
    size_t cells = 0;
    do {
        KeyNode holder;
        holder.security = at.flink;
        SecurityNode next;
        ASSERT_EQ(ERROR_SUCCESS, system.reader.Security(holder, next));
        EXPECT_EQ(at.cell, next.blink);
        at = next;
    } while (at.cell != first.cell && ++cells < 100000);
    EXPECT_GT(cells, 1u);
    EXPECT_LT(cells, 100000u);
    KeyNode damaged = root;
    // The subkey list is a real cell within the bins, so the refusal has to come from what the
    // cell holds and not from its offset.
    damaged.security = root.subkeyList;
    EXPECT_EQ(ERROR_BADDB, system.reader.Security(damaged, at));
}

TEST(HiveReaderTest, TextThatUtf8CannotCarryIs1113) {
    std::string utf8;
    // U+1F600 is two UTF-16 units, a surrogate pair, which must be joined into one four-byte
    // sequence; converting each unit alone would give six bytes.
    EXPECT_EQ(ERROR_SUCCESS, AppendHiveText(u"ok \u00e4\U0001F600", utf8));
    EXPECT_EQ("ok \xc3\xa4\xf0\x9f\x98\x80", utf8);
    // 0xD800 opens a surrogate pair, but 'b' cannot close it, so the text has no UTF-8 form.
    const char16_t lone[] = {u'a', 0xD800, u'b'};
    EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, AppendHiveText(std::u16string_view(lone, 3), utf8));
    // A stored name: Latin-1 bytes, or UTF-16 units.
    const uint8_t latin[] = {'a', 0xE4};
    const StoredName compressed{latin, 2, true};
    EXPECT_EQ(u"a\u00e4", compressed.ToUnits());
    // Units are stored low byte first: 00 D8 is 0xD800 and 78 00 is 'x'. The length of 4 is in
    // bytes, hence two units. Reading the name succeeds; only its conversion to UTF-8 fails.
    const uint8_t units[] = {0x00, 0xD8, 'x', 0};
    const StoredName wide{units, 4, false};
    EXPECT_EQ(2u, wide.Units());
    EXPECT_EQ("<1113>", Utf8Of(wide));
}

}  // namespace
