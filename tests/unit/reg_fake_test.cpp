// CReg against the fake platform: the failures a real store cannot be made to
// produce on demand.
#include <gtest/gtest.h>

#include <cstring>

#include "fakes/fake_platform.h"
#include "registry/reg.h"
#include "registry/windows_error.h"
#include "thrown_error.h"

namespace {

// Drives CReg through scripted platform calls: a test assigns lambdas to the fake's hooks, runs
// CReg, then checks the result or error, the handle still held and the platform calls recorded.
// SetUp resets the fake before each test, so hooks and recorded calls from one test do not reach
// the next. A hook stays in force once set, so it also answers the close made by a destructor at
// the end of a test. Thrown runs a callable and hands back the CWindowsError that left it, whose
// context names the failing operation and whose code is the platform's result.
class RegFakeTest : public ::testing::Test {
  protected:
    void SetUp() override { Fake().Reset(); }
};

TEST_F(RegFakeTest, FailedCloseKeepsTheHandleAndTheDestructorTriesOnceMore) {
    Fake().close = [](HKEY) { return ERROR_INVALID_HANDLE; };
    {
        // The inner scope makes the destructor run before the last count is taken. Because the
        // failed Close leaves the handle set, the destructor still has a key to close and the
        // count goes from 1 to 2.
        CReg reg(HKEY_CURRENT_USER, "Software");
        const HKEY held = reg.handle;
        const CWindowsError error = Thrown([&] { reg.Close(); });
        EXPECT_EQ("CReg::Close: ", error.context);
        EXPECT_EQ(6u, error.code);
        EXPECT_EQ(held, reg.handle);
        EXPECT_EQ(1, Fake().Count("RegCloseKey"));
    }  // the destructor must swallow the second failure
    EXPECT_EQ(2, Fake().Count("RegCloseKey"));
}

TEST_F(RegFakeTest, ClosingNoKeyMakesNoCall) {
    CReg reg(HKEY_CURRENT_USER, nullptr);
    reg.Close();
    // The first Close released the key and set the handle to null, so this one finds nothing to
    // release and the count stays at 1.
    reg.Close();
    EXPECT_EQ(nullptr, reg.handle);
    EXPECT_EQ(1, Fake().Count("RegCloseKey"));
}

TEST_F(RegFakeTest, FailedOpenThrowsWithTheCodeAndLeavesNothingToClose) {
    Fake().open = [](HKEY, LPCSTR, PHKEY) { return ERROR_FILE_NOT_FOUND; };
    // The exception leaves the constructor, so the object never exists and its destructor does not
    // run. A count of zero closes therefore shows that the failed open itself released nothing.
    const CWindowsError error = Thrown([] { CReg reg(HKEY_CURRENT_USER, "Missing"); });
    EXPECT_EQ("CReg::Open: ", error.context);
    EXPECT_EQ(2u, error.code);
    EXPECT_EQ(0, Fake().Count("RegCloseKey"));
}

TEST_F(RegFakeTest, ReopenClosesTheHeldKeyFirstAndStopsWhenThatCloseFails) {
    CReg reg(HKEY_CURRENT_USER, "A");
    reg.Open(HKEY_CURRENT_USER, "B");
    EXPECT_EQ((std::vector<std::string>{"RegOpenKeyA", "RegCloseKey", "RegOpenKeyA"}),
              Fake().calls);
    // Set only now, so that the reopen from "A" to "B" succeeds and only the close inside the next
    // Open fails.
    Fake().close = [](HKEY) { return ERROR_ACCESS_DENIED; };
    const HKEY held = reg.handle;
    // The context is that of Close, not Open, because the error from the inner close passes
    // through unchanged. Key "C" is never opened: the open count stays at 2 and the handle is
    // still the one for "B".
    EXPECT_EQ("CReg::Close: ", Thrown([&] { reg.Open(HKEY_CURRENT_USER, "C"); }).context);
    EXPECT_EQ(held, reg.handle);
    EXPECT_EQ(2, Fake().Count("RegOpenKeyA"));
}

TEST_F(RegFakeTest, EnumerationFailingAtTheThirdEntryThrowsThere) {
    Fake().enumValue = [](HKEY, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD type,
                          LPBYTE data, LPDWORD size) {
        // Entries 0 and 1 succeed with the names "a" and "b"; entry 2 asks for 1025 bytes, one
        // more than a record's 1024.
        if (index == 2) {
            *size = 1025;
            return ERROR_MORE_DATA;
        }
        name[0] = static_cast<char>('a' + index);
        name[1] = '\0';
        *nameLength = 1;
        *type = REG_BINARY;
        data[0] = 7;
        *size = 1;
        return ERROR_SUCCESS;
    };
    CReg reg(HKEY_CURRENT_USER, "Software");
    char name[kBufferSize];
    uint32_t length = kBufferSize;
    ValueData value;
    EXPECT_TRUE(reg.EnumValue(0, name, length, value));
    EXPECT_STREQ("a", name);
    EXPECT_EQ(1u, length);
    // The length is capacity on the way in and name length on the way out. It is 1 after the first
    // call, so it must be set again before the next.
    length = kBufferSize;
    EXPECT_TRUE(reg.EnumValue(1, name, length, value));
    EXPECT_STREQ("b", name);
    length = kBufferSize;
    const CWindowsError error = Thrown([&] { reg.EnumValue(2, name, length, value); });
    EXPECT_EQ("CReg::EnumValue: ", error.context);
    EXPECT_EQ(234u, error.code);
}

TEST_F(RegFakeTest, EnumKeyPassesItsOwnClassBufferAndCopiesTheLengthBackOnEveryResult) {
    DWORD seenClassLength = 0;
    Fake().enumKey = [&](HKEY, DWORD index, LPSTR, LPDWORD nameLength, LPSTR className,
                         LPDWORD classLength) {
        // Records the class capacity CReg passes in, which the caller never supplies; it has to be
        // the full 1024.
        seenClassLength = *classLength;
        EXPECT_NE(nullptr, className);
        *nameLength = 77 + index;
        // Index 0 ends the list, which EnumKey reports as false, and index 1 is a real failure,
        // which it throws. The lengths 77 and 78 tell the two calls apart and show that both paths
        // write the length back.
        return index == 0 ? ERROR_NO_MORE_ITEMS : ERROR_ACCESS_DENIED;
    };
    CReg reg(HKEY_LOCAL_MACHINE, "");
    char name[kBufferSize];
    uint32_t length = kBufferSize;
    EXPECT_FALSE(reg.EnumKey(0, name, length));
    EXPECT_EQ(77u, length);
    EXPECT_EQ(1024u, seenClassLength);
    length = kBufferSize;
    EXPECT_EQ("CReg::EnumKey: ", Thrown([&] { reg.EnumKey(1, name, length); }).context);
    EXPECT_EQ(78u, length);
}

TEST_F(RegFakeTest, CreateKeyHandsTheNewKeyToTheReceiverOrClosesIt) {
    Fake().close = [](HKEY key) {
        // Only the second handle given out fails to close, which is the key created without a
        // receiver.
        return key == FakeHandle(2) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
    };
    CReg parent(HKEY_CURRENT_USER, "Software");  // handle 1
    parent.CreateKey("New", nullptr);            // handle 2; its failed close goes unnoticed
    EXPECT_EQ(1, Fake().Count("RegCloseKey"));

    CReg receiver(HKEY_CURRENT_USER, "Other");  // handle 3
    parent.CreateKey("Newer", &receiver);       // handle 4, closing 3 first
    EXPECT_EQ(FakeHandle(4), receiver.handle);
    EXPECT_EQ(FakeHandle(1), parent.handle);
    // The two closes are the failed one for handle 2 and the one for handle 3, which the receiver
    // gave up to take handle 4. The parent keeps handle 1 throughout.
    EXPECT_EQ(2, Fake().Count("RegCloseKey"));
}

TEST_F(RegFakeTest, EveryOperationNamesItselfWhenItFails) {
    Fake().create = [](HKEY, LPCSTR, PHKEY) { return ERROR_ACCESS_DENIED; };
    // This has to be an error other than ERROR_FILE_NOT_FOUND, which QueryValue answers with false
    // instead of throwing.
    Fake().query = [](HKEY, LPCSTR, LPDWORD, LPBYTE, LPDWORD) { return ERROR_MORE_DATA; };
    Fake().set = [](HKEY, LPCSTR, DWORD, const BYTE*, DWORD) { return ERROR_ACCESS_DENIED; };
    Fake().deleteKey = [](HKEY, LPCSTR) { return ERROR_ACCESS_DENIED; };
    Fake().deleteValue = [](HKEY, LPCSTR) { return ERROR_FILE_NOT_FOUND; };
    CReg reg(HKEY_CURRENT_USER, "Software");
    ValueData value;
    value.type = REG_SZ;
    value.size = 0;
    EXPECT_EQ("CReg::CreateKey: ", Thrown([&] { reg.CreateKey("X", nullptr); }).context);
    EXPECT_EQ("CReg::QueryValue: ", Thrown([&] { reg.QueryValue("X", value); }).context);
    EXPECT_EQ("CReg::SetValue: ", Thrown([&] { reg.SetValue("X", value); }).context);
    EXPECT_EQ("CReg::DeleteKey: ", Thrown([&] { reg.DeleteKey("X"); }).context);
    const CWindowsError deleted = Thrown([&] { reg.DeleteValue("X"); });
    EXPECT_EQ("CReg::DeleteValue: ", deleted.context);
    EXPECT_EQ(2u, deleted.code);  // a missing value is an error for delete
}

TEST_F(RegFakeTest, QueryStartsFromTheFullCapacityAndAMissingValueIsFalse) {
    DWORD seenSize = 0;
    Fake().query = [&](HKEY, LPCSTR, LPDWORD, LPBYTE, LPDWORD size) {
        seenSize = *size;
        return ERROR_FILE_NOT_FOUND;
    };
    CReg reg(HKEY_CURRENT_USER, "Software");
    ValueData value;
    // A leftover size must not limit the read: QueryValue has to pass 1024 to the platform, not
    // this 3.
    value.size = 3;
    EXPECT_FALSE(reg.QueryValue("Missing", value));
    EXPECT_EQ(1024u, seenSize);
}

}  // namespace
