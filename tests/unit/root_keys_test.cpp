/*
 * Checks the lookup from a root key's name to its predefined handle, and the table of names and
 * handles behind it. The lookup is tried with every accepted spelling and with near misses, for
 * which it must return null. The table is then read row by row, so a changed order, handle or end
 * marker shows up even if lookups still work.
 */
#include "registry/root_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LookupCase {
    std::string name;
    HKEY expected;
};

// The match is exact: another case, a space on either side, a trailing dot or a path after the
// name all give null, as do the two roots that are not served.
TEST(LookupRootKey, MapsExactlyTheTableNames) {
    const LookupCase cases[] = {
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKEY_USERS", HKEY_USERS},
        {"HKCR", HKEY_CLASSES_ROOT},
        {"HKCC", HKEY_CURRENT_CONFIG},
        {"HKCU", HKEY_CURRENT_USER},
        {"HKLM", HKEY_LOCAL_MACHINE},
        {"HKU", HKEY_USERS},
        {"hklm", nullptr},
        {"Hkcu", nullptr},
        {"HKEY_Local_Machine", nullptr},
        {" HKLM", nullptr},
        {"HKLM ", nullptr},
        {"HKLM.", nullptr},
        {"HKPD", nullptr},
        {"HKEY_PERFORMANCE_DATA", nullptr},
        {"HKDD", nullptr},
        {"HKEY_DYN_DATA", nullptr},
        {"", nullptr},
        {"HKCU/Software", nullptr},
    };
    for (const LookupCase& c : cases) {
        EXPECT_EQ(c.expected, LookupRootKey(c.name.c_str())) << "name: '" << c.name << "'";
    }
}

TEST(LookupRootKey, NoHighByteAfterARootNameMatches) {
    // Counts in an int, since a char could not hold the whole range where it is signed. There
    // these bytes are negative, which a careless character test could take for the end of the
    // name.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::string name = std::string("HKCU") + static_cast<char>(byte);
        EXPECT_EQ(nullptr, LookupRootKey(name.c_str())) << "byte " << byte;
    }
}

TEST(RootKeyTable, HoldsTenRowsInOrderWithThePlatformHandles) {
    const char* names[] = {"HKEY_CLASSES_ROOT",
                           "HKEY_CURRENT_CONFIG",
                           "HKEY_CURRENT_USER",
                           "HKEY_LOCAL_MACHINE",
                           "HKEY_USERS",
                           "HKCR",
                           "HKCC",
                           "HKCU",
                           "HKLM",
                           "HKU"};
    // The short names repeat the handles of the long ones. The values are compared at full pointer
    // width, so a handle sign-extended to 64 bits would not match.
    const uintptr_t handles[] = {0x80000000, 0x80000005, 0x80000001, 0x80000002, 0x80000003,
                                 0x80000000, 0x80000005, 0x80000001, 0x80000002, 0x80000003};
    for (int i = 0; i < 10; ++i) {
        EXPECT_STREQ(names[i], RootKeyTable[i].name);
        EXPECT_EQ(handles[i], reinterpret_cast<uintptr_t>(RootKeyTable[i].key));
    }
    // Row 10 is the end marker: a loop over the table can stop at the null name without knowing
    // the count.
    EXPECT_EQ(nullptr, RootKeyTable[10].name);
    EXPECT_EQ(nullptr, RootKeyTable[10].key);
}

}  // namespace
