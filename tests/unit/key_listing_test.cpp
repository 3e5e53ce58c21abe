#include "output/key_listing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "registry/windows_error.h"
#include "stream_capture.h"

namespace {

/// One value as the fake's enumeration hands it out.
struct FakeValue {
    std::string name;
    DWORD type;
    std::string data;
};

class KeyListingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Fake().Reset();
        Fake().enumKey = [this](HKEY, DWORD index, LPSTR name, LPDWORD nameLength, LPSTR, LPDWORD) {
            lengthsSeen.push_back(*nameLength);
            if (index >= subkeys.size()) {
                return ERROR_NO_MORE_ITEMS;
            }
            std::strcpy(name, subkeys[index].c_str());
            *nameLength = static_cast<DWORD>(subkeys[index].size());
            return ERROR_SUCCESS;
        };
        Fake().enumValue = [this](HKEY, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD type,
                                  LPBYTE data, LPDWORD size) {
            lengthsSeen.push_back(*nameLength);
            if (index == failAt) {
                return ERROR_MORE_DATA;
            }
            if (index >= values.size()) {
                return ERROR_NO_MORE_ITEMS;
            }
            const FakeValue& value = values[index];
            std::strcpy(name, value.name.c_str());
            *nameLength = static_cast<DWORD>(value.name.size());
            *type = value.type;
            std::memcpy(data, value.data.data(), value.data.size());
            *size = static_cast<DWORD>(value.data.size());
            return ERROR_SUCCESS;
        };
    }

    /// Lists the key as the view command does and returns standard output.
    std::string List() {
        StreamCapture out(std::cout);
        CReg reg(HKEY_CURRENT_USER, "Software");
        ListSubkeys(reg);
        ListValues(reg);
        return out.Text();
    }

    std::vector<std::string> subkeys;
    std::vector<FakeValue> values;
    DWORD failAt = 0xffffffffu;
    std::vector<DWORD> lengthsSeen;
};

TEST_F(KeyListingTest, WritesSubkeysThenValuesOneLineEach) {
    subkeys = {"A", "B b"};
    values = {
        {"", REG_SZ, std::string("x\0", 2)}, {"Size", REG_DWORD, std::string("\x05\0\0\0", 4)},
        {"a = b", REG_BINARY, "\x01"},       {"two\nlines", REG_SZ, std::string("one\ntwo\0", 8)},
        {"[default]", REG_NONE, ""},
    };
    EXPECT_EQ(
        "A\\\n"
        "B b\\\n"
        "[default] = (STRING) x\n"
        "Size = (DWORD) 5\n"
        "a = b = (BINARY) 1 \n"
        "two\nlines = (STRING) one\ntwo\n"
        "[default] = (NONE) \n",
        List());
    // Every call is offered the whole buffer, whatever the last one returned.
    EXPECT_EQ(std::vector<DWORD>(9, 1024), lengthsSeen);
}

TEST_F(KeyListingTest, EmptyKeyWritesNothing) {
    EXPECT_EQ("", List());
}

TEST_F(KeyListingTest, FailureAtTheThirdValueKeepsTheLinesBeforeIt) {
    subkeys = {"S"};
    values = {{"a", REG_SZ, std::string("1\0", 2)},
              {"b", REG_SZ, std::string("2\0", 2)},
              {"c", REG_SZ, std::string("3\0", 2)}};
    failAt = 2;
    StreamCapture out(std::cout);
    CReg reg(HKEY_CURRENT_USER, "Software");
    ListSubkeys(reg);
    try {
        ListValues(reg);
        FAIL() << "no CWindowsError";
    } catch (const CWindowsError& error) {
        EXPECT_EQ("CReg::EnumValue: ", error.context);
        EXPECT_EQ(234u, error.code);
    }
    EXPECT_EQ("S\\\na = (STRING) 1\nb = (STRING) 2\n", out.Text());
}

TEST_F(KeyListingTest, WalksRunToTheirEndWhenStandardOutputHasFailed) {
    subkeys = {"A", "B"};
    values = {{"a", REG_BINARY, "\x01"}, {"b", REG_BINARY, "\x02"}};
    StreamCapture out(std::cout);
    std::cout.setstate(std::ios::badbit);
    CReg reg(HKEY_CURRENT_USER, "Software");
    ListSubkeys(reg);
    ListValues(reg);
    EXPECT_EQ(3, Fake().Count("RegEnumKeyExA"));
    EXPECT_EQ(3, Fake().Count("RegEnumValueA"));
    EXPECT_EQ("", out.Text());
}

}  // namespace
