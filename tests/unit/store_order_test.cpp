// The orders of the two walks, case folding, and names and data as raw bytes.
#include <string>
#include <vector>

#include "store_fixture.h"

namespace {

class StoreOrderTest : public StoreTest {};

TEST_F(StoreOrderTest, SubkeysSortByTheirUpperCaseFold) {
    const HKEY key = Key(HKEY_LOCAL_MACHINE, "Software\\Order");
    // Folded to upper case, letters sort before [ \ ] ^ _ and the backquote;
    // folded to lower case they would sort after them.
    for (const char* name : {"b", "_under", "A", "`tick", "[x", "^caret", "a1", "Zed", "10", "9",
                             "\xC4pfel", "ab", "aB2"}) {
        Key(key, name);
    }
    EXPECT_EQ((std::vector<std::string>{"10", "9", "A", "a1", "ab", "aB2", "b", "Zed", "[x",
                                        "^caret", "_under", "`tick", "\xC4pfel"}),
              Subkeys(key));
}

TEST_F(StoreOrderTest, ValuesKeepTheOrderInWhichTheyWereFirstCreated) {
    const HKEY key = Key(HKEY_LOCAL_MACHINE, "Software\\Order");
    for (const char* name : {"zulu", "Alpha", "", "mike", "bravo"}) {
        SetText(key, name, name);
    }
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, "mike"));
    SetText(key, "MIKE", "back");    // a deleted value comes back last, as first written now
    SetText(key, "ALPHA", "again");  // a replaced one keeps its place and its name
    EXPECT_EQ((std::vector<std::string>{"zulu", "Alpha", "", "bravo", "MIKE"}), ValueNames(key));
    EXPECT_EQ("again", Data(key, "alpha"));
}

TEST_F(StoreOrderTest, ReplacingAValueTakesTheNewTypeAndData) {
    const HKEY key = Key(HKEY_LOCAL_MACHINE, "Software\\Order");
    SetText(key, "Mixed", "text");
    const DWORD number = 42;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "MIXED", 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&number), 4));
    DWORD type = 0;
    DWORD read = 0;
    DWORD size = sizeof(read);
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "mixed", nullptr, &type,
                                              reinterpret_cast<BYTE*>(&read), &size));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(42u, read);
    EXPECT_EQ(4u, size);
    EXPECT_EQ(std::vector<std::string>{"Mixed"}, ValueNames(key));
}

TEST_F(StoreOrderTest, NamesAndDataAreKeptByteForByte) {
    const HKEY key = Key(HKEY_LOCAL_MACHINE, "Software\\Bytes");
    // Texts SQLite might convert if it took them for numbers or text, high
    // bytes, and data with zeros inside.
    const std::vector<std::string> names = {"1", "01", "1.0", " 1", "\xFF\x80", "\xE4", "\xC4"};
    const std::string data(
        "\x00\x01"
        "0010\xFF\x00",
        8);
    for (const std::string& name : names) {
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name.c_str(), 0, REG_BINARY,
                                                reinterpret_cast<const BYTE*>(data.data()), 8));
        Key(key, name.c_str());
    }
    // High bytes are not letters: \xE4 and \xC4 are two names, not one.
    EXPECT_EQ(names, ValueNames(key));
    EXPECT_EQ((std::vector<std::string>{" 1", "01", "1", "1.0", "\xC4", "\xE4", "\xFF\x80"}),
              Subkeys(key));
    for (const std::string& name : names) {
        EXPECT_EQ(data, Data(key, name.c_str())) << name;
    }
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "empty", 0, REG_NONE, nullptr, 0));
    DWORD type = 99;
    DWORD size = 99;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "empty", nullptr, &type, nullptr, &size));
    EXPECT_EQ(REG_NONE, type);
    EXPECT_EQ(0u, size);
}

}  // namespace
