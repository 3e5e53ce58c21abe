// CReg against a real store in a temporary folder.
#include <cstring>
#include <string>
#include <vector>

#include "registry/reg.h"
#include "registry/windows_error.h"
#include "thrown_error.h"
#include "store_fixture.h"

namespace {

// Exercises CReg on keys and values that are really stored, with StoreTest as the base that
// supplies the store. Each test builds the keys it needs, acts through CReg, and checks the
// outcome through CReg or through helpers such as Subkeys and ValueNames that look at the store
// separately. Enumeration shares one name buffer and one length across calls, and the length must
// be set back to the buffer's capacity before each call. Failures are caught with Thrown and
// compared by context and code.
class RegStoreTest : public StoreTest {
  protected:
    /// A record holding `size` bytes of `fill` as REG_BINARY.
    static ValueData Binary(uint32_t size, char fill) {
        ValueData value;
        value.type = REG_BINARY;
        value.size = size;
        // Nothing here checks the size against the record's buffer, so callers must stay within
        // it; the largest request below is 1024.
        std::memset(value.data, fill, size);
        return value;
    }
};

TEST_F(RegStoreTest, OpensCreatesWritesAndReadsBack) {
    CReg user(HKEY_CURRENT_USER, nullptr);
    user.CreateKey("Software\\Vesk\\Test", nullptr);  // every level
    CReg software(HKEY_CURRENT_USER, "Software");
    software.CreateKey("Vesk\\Test", nullptr);  // exists: nothing changes
    CReg test(HKEY_CURRENT_USER, "Software\\Vesk\\Test");
    ValueData written = Binary(3, 'x');
    written.type = REG_SZ;
    // The three bytes are 'h', 'i' and the terminating zero, so the stored size of 3 counts the
    // zero and the text can be read back as a C string.
    std::memcpy(written.data, "hi", 3);
    test.SetValue("Greeting", written);

    ValueData read;
    // The lookup uses another letter case than the write, since value names match without regard
    // to case.
    ASSERT_TRUE(test.QueryValue("greeting", read));
    EXPECT_EQ(REG_SZ, read.type);
    EXPECT_EQ(3u, read.size);
    EXPECT_STREQ("hi", reinterpret_cast<const char*>(read.data));
    EXPECT_FALSE(test.QueryValue("Missing", read));

    // The receiver starts out holding a key under another root, so finding the value under
    // HKEY_CURRENT_USER below proves that CreateKey replaced its handle.
    CReg receiver(HKEY_LOCAL_MACHINE, nullptr);
    software.CreateKey("Vesk\\Other", &receiver);
    receiver.SetValue("", written);  // the receiver holds the created key
    EXPECT_EQ("hi", Data(Key(HKEY_CURRENT_USER, "Software\\Vesk\\Other", false), ""));
    EXPECT_EQ((std::vector<std::string>{"Other", "Test"}),
              Subkeys(Key(HKEY_CURRENT_USER, "Software\\Vesk", false)));
}

TEST_F(RegStoreTest, WalksBothListsAndDeletesBothKinds) {
    CReg key(HKEY_LOCAL_MACHINE, "Software");
    // Created in the reverse of the expected order: subkeys come back sorted without regard to
    // case, so "alpha" precedes "Beta", although a plain byte comparison would put 'B' first.
    key.CreateKey("Walk\\Beta", nullptr);
    key.CreateKey("Walk\\alpha", nullptr);
    CReg walk(HKEY_LOCAL_MACHINE, "Software\\Walk");
    const ValueData value = Binary(2, 'v');
    // Values, unlike subkeys, are expected back in the order they were written; the empty name is
    // the default value and takes its place among them.
    for (const char* name : {"second", "", "first"}) {
        walk.SetValue(name, value);
    }

    std::vector<std::string> subkeys;
    char name[kBufferSize];
    uint32_t length = kBufferSize;
    // The length is restored in the loop step because EnumKey overwrites it: after "alpha" it is
    // 5, which would otherwise be taken as the buffer's capacity.
    for (uint32_t index = 0; walk.EnumKey(index, name, length); ++index, length = kBufferSize) {
        EXPECT_EQ(std::strlen(name), length);
        subkeys.push_back(name);
    }
    EXPECT_EQ((std::vector<std::string>{"alpha", "Beta"}), subkeys);

    std::vector<std::string> values;
    ValueData read;
    length = kBufferSize;
    for (uint32_t index = 0; walk.EnumValue(index, name, length, read);
         ++index, length = kBufferSize) {
        EXPECT_EQ(2u, read.size);
        values.push_back(name);
    }
    EXPECT_EQ((std::vector<std::string>{"second", "", "first"}), values);
    // Past the last entry, the length is what the platform left there.
    EXPECT_EQ(kBufferSize, length);

    walk.DeleteValue(nullptr);  // a null name is the default value
    EXPECT_FALSE(walk.QueryValue("", read));
    walk.DeleteValue("SECOND");
    EXPECT_EQ(std::vector<std::string>{"first"}, ValueNames(walk.handle));
    walk.DeleteKey("ALPHA");
    EXPECT_EQ(std::vector<std::string>{"Beta"}, Subkeys(walk.handle));
    // The key went away under the name "ALPHA", so deleting it again in another case finds nothing
    // and throws.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Thrown([&] { walk.DeleteKey("alpha"); }).code);
    EXPECT_EQ("CReg::DeleteValue: ", Thrown([&] { walk.DeleteValue("gone"); }).context);
}

TEST_F(RegStoreTest, ReadsExactly1024BytesAndThrowsOnMore) {
    CReg key(HKEY_LOCAL_MACHINE, "Software");
    key.SetValue("Full", Binary(1024, 'f'));
    const std::string over(1025, 'o');
    // Written straight through the platform call, because a ValueData record has room for 1024
    // bytes and this value needs one more.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.handle, "Over", 0, REG_BINARY,
                                            reinterpret_cast<const BYTE*>(over.data()), 1025));
    ValueData read;
    ASSERT_TRUE(key.QueryValue("Full", read));
    EXPECT_EQ(1024u, read.size);
    EXPECT_EQ(std::string(1024, 'f'), std::string(reinterpret_cast<char*>(read.data), 1024));

    const CWindowsError error = Thrown([&] { key.QueryValue("Over", read); });
    EXPECT_EQ("CReg::QueryValue: ", error.context);
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), error.code);
    EXPECT_EQ(1025u, read.size);  // the size that was needed
}

TEST_F(RegStoreTest, ANameThatDoesNotFitThrowsAndStillReportsItsLength) {
    CReg key(HKEY_LOCAL_MACHINE, "Software");
    key.CreateKey("Names", nullptr);
    CReg names(HKEY_LOCAL_MACHINE, "Software\\Names");
    // With its terminating zero this name takes exactly 1024 bytes and still fits the buffer; the
    // next one is a single character too long.
    const std::string longest(1023, 'k');
    const std::string tooLong(1024, 'k');
    const std::string longestKey(255, 'k');  // the longest a key name can be
    names.CreateKey(longestKey.c_str(), nullptr);
    names.SetValue(longest.c_str(), Binary(1, 'x'));
    names.SetValue(tooLong.c_str(), Binary(1, 'x'));

    char name[kBufferSize];
    uint32_t length = kBufferSize;
    ValueData read;
    ASSERT_TRUE(names.EnumValue(0, name, length, read));
    EXPECT_EQ(1023u, length);
    length = kBufferSize;
    const CWindowsError value = Thrown([&] { names.EnumValue(1, name, length, read); });
    EXPECT_EQ("CReg::EnumValue: ", value.context);
    // On success the length leaves out the terminating zero, as with 1023 above, but on failure it
    // is the room needed: 1024 characters plus the zero.
    EXPECT_EQ(1025u, length);
    length = 255;  // room for the name but not its terminating zero
    const CWindowsError subkey = Thrown([&] { names.EnumKey(0, name, length); });
    EXPECT_EQ("CReg::EnumKey: ", subkey.context);
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), subkey.code);
    // Again the room needed, 255 characters plus the zero, so a caller could retry with this
    // length.
    EXPECT_EQ(256u, length);
}

TEST_F(RegStoreTest, OpenFailuresThrowFromTheConstructor) {
    // A null root key fails in the open itself, and the platform's code reaches the caller
    // unchanged.
    const CWindowsError null = Thrown([] { CReg key(nullptr, "Software"); });
    EXPECT_EQ("CReg::Open: ", null.context);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), null.code);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND),
              Thrown([] { CReg key(HKEY_LOCAL_MACHINE, "Missing"); }).code);
    // The message is the context followed by the stand-in's own description.
    EXPECT_EQ("CReg::Open: The registry key handle is not open or not valid.\n", null.Message());
}

}  // namespace
