/*
 * Checks the text that ListSubkeys and ListValues write for a key, with a fake registry in place
 * of the system's. The fixture installs the registry's answers and then wraps both enumeration
 * functions, so that the room offered to each call is noted before the call is passed on. A test
 * fills in subkeys and values, captures std::cout and compares the text, while call counts show
 * how far each walk went.
 */
#include "output/key_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "fakes/fake_registry.h"
#include "registry/windows_error.h"
#include "stream_capture.h"

namespace {

class KeyListingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Install comes first, so that the functions copied below are the ones that answer from
        // the registry.
        registry.Install();
        // Note the room each enumeration is offered, then answer from the registry.
        const auto enumKey = Fake().enumKey;
        // The earlier function is captured by value; calling Fake().enumKey in here would call
        // this lambda again without end.
        Fake().enumKey = [this, enumKey](HKEY key, DWORD index, LPSTR name, LPDWORD nameLength,
                                         LPSTR className, LPDWORD classLength) {
            // Noted before the call, which overwrites the room with the length of the name.
            lengthsSeen.push_back(*nameLength);
            return enumKey(key, index, name, nameLength, className, classLength);
        };
        const auto enumValue = Fake().enumValue;
        Fake().enumValue = [this, enumValue](HKEY key, DWORD index, LPSTR name, LPDWORD nameLength,
                                             LPDWORD type, LPBYTE data, LPDWORD size) {
            lengthsSeen.push_back(*nameLength);
            return enumValue(key, index, name, nameLength, type, data, size);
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

    FakeRegistry registry;
    // One entry for each enumeration call, subkeys and values alike, in call order.
    std::vector<DWORD> lengthsSeen;
};

TEST_F(KeyListingTest, WritesSubkeysThenValuesOneLineEach) {
    // Two subkeys and five values make 3 + 6 = 9 calls, as each walk ends with one that finds
    // nothing more.
    registry.subkeys = {"A", "B b"};
    registry.values = {
        {"", REG_SZ, std::string("x\0", 2)}, {"Size", REG_DWORD, std::string("\x05\0\0\0", 4)},
        {"a = b", REG_BINARY, "\x01"},       {"two\nlines", REG_SZ, std::string("one\ntwo\0", 8)},
        {"[default]", REG_NONE, ""},
    };
    // The unnamed value is written as [default], so a value really named that gets the same label.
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
    // The third value's name does not fit the listing's buffer with its zero.
    registry.subkeys = {"S"};
    registry.values = {{"a", REG_SZ, std::string("1\0", 2)},
                       {"b", REG_SZ, std::string("2\0", 2)},
                       {std::string(kBufferSize, 'c'), REG_SZ, std::string("3\0", 2)},
                       {"d", REG_SZ, std::string("4\0", 2)}};
    StreamCapture out(std::cout);
    CReg reg(HKEY_CURRENT_USER, "Software");
    ListSubkeys(reg);
    try {
        ListValues(reg);
        FAIL() << "no CWindowsError";
    } catch (const CWindowsError& error) {
        EXPECT_EQ("CReg::EnumValue: ", error.context);
        EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), error.code);
    }
    EXPECT_EQ("S\\\na = (STRING) 1\nb = (STRING) 2\n", out.Text());
    // Two values and the call that fails; "d" is not asked for.
    EXPECT_EQ(3, Fake().Count("RegEnumValueA"));
}

TEST_F(KeyListingTest, WalksRunToTheirEndWhenStandardOutputHasFailed) {
    registry.subkeys = {"A", "B"};
    registry.values = {{"a", REG_BINARY, "\x01"}, {"b", REG_BINARY, "\x02"}};
    StreamCapture out(std::cout);
    std::cout.setstate(std::ios::badbit);
    CReg reg(HKEY_CURRENT_USER, "Software");
    ListSubkeys(reg);
    ListValues(reg);
    // Two names and the call that ends the walk, for subkeys and values alike.
    EXPECT_EQ(3, Fake().Count("RegEnumKeyExA"));
    EXPECT_EQ(3, Fake().Count("RegEnumValueA"));
    EXPECT_EQ("", out.Text());
}

}  // namespace
