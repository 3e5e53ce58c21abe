// Walks by index keep their place, and stay correct when the store changes
// under them: through this process or through another.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/engine_choice.h"
#include "store_fixture.h"

namespace {

class IndexWalkTest : public StoreTest {
  protected:
    /// The value name at `index` of `key`, or "<code N>".
    std::string ValueAt(HKEY key, DWORD index) { return NameAt(key, index, true); }

    /// The subkey name at `index` of `key`, or "<code N>".
    std::string SubkeyAt(HKEY key, DWORD index) { return NameAt(key, index, false); }

    /// The name of the value, or else the subkey, at `index` of `key`, or "<code N>".
    static std::string NameAt(HKEY key, DWORD index, bool value) {
        char name[64];
        DWORD length = sizeof(name);
        const LONG result =
            value ? RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr)
                  : RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        return result == ERROR_SUCCESS ? std::string(name, length)
                                       : "<code " + std::to_string(result) + ">";
    }

    /// Fills `key` with values v0..v(n-1) and subkeys k0..k(n-1).
    void Fill(HKEY key, int n) {
        for (int i = 0; i < n; ++i) {
            const std::string name = std::to_string(i);
            SetText(key, ("v" + name).c_str(), name);
            Key(key, ("k" + name).c_str());
        }
    }
};

TEST_F(IndexWalkTest, AnyOrderOfIndexesGivesTheEntryAtThatIndex) {
    const HKEY key = Key(HKEY_LOCAL_MACHINE, "Software\\Walk");
    Fill(key, 5);
    const HKEY other = Key(HKEY_LOCAL_MACHINE, "Software\\Walk", false);
    const auto expected = [](const char* prefix, DWORD index) {
        return index < 5 ? prefix + std::to_string(index) : std::string("<code 259>");
    };
    // Forward, the same index again, back, a jump, past the end; and a second
    // handle on the same key walking backwards in between, each keeping its
    // own place.
    const DWORD indexes[] = {0, 1, 1, 2, 0, 4, 5, 3, 4};
    DWORD back = 4;
    for (DWORD index : indexes) {
        EXPECT_EQ(expected("v", index), ValueAt(key, index)) << index;
        EXPECT_EQ(expected("k", index), SubkeyAt(key, index)) << index;
        EXPECT_EQ(expected("v", back), ValueAt(other, back));
        EXPECT_EQ(expected("k", back), SubkeyAt(other, back));
        back = back == 0 ? 4 : back - 1;
    }
}

TEST_F(IndexWalkTest, LongWalksGiveEveryEntryWhole) {
    // More entries than a walk reads ahead at a time, and values whose data
    // outgrow what it reads ahead in bytes, so that walks cross those bounds.
    const HKEY key = Key(HKEY_LOCAL_MACHINE, "Software\\Walk");
    Fill(key, 300);
    std::vector<std::pair<std::string, std::string>> expected;
    expected.reserve(308);
    for (int i = 0; i < 300; ++i) {
        expected.emplace_back("v" + std::to_string(i), std::to_string(i));
    }
    for (int i = 0; i < 8; ++i) {
        const std::string name = "big" + std::to_string(i);
        expected.emplace_back(name, std::string(20000, static_cast<char>('a' + i)));
        SetText(key, name.c_str(), expected.back().second);
    }
    std::vector<std::pair<std::string, std::string>> walked;
    std::vector<char> data(32768);
    for (DWORD index = 0;; ++index) {
        char name[64];
        DWORD length = sizeof(name);
        DWORD size = static_cast<DWORD>(data.size());
        const LONG result = RegEnumValueA(key, index, name, &length, nullptr, nullptr,
                                          reinterpret_cast<BYTE*>(data.data()), &size);
        if (result != ERROR_SUCCESS) {
            EXPECT_EQ(ERROR_NO_MORE_ITEMS, result);
            break;
        }
        ASSERT_GT(size, 0u);
        walked.emplace_back(std::string(name, length), std::string(data.data(), size - 1));
    }
    EXPECT_EQ(expected, walked);

    std::vector<std::string> subkeys;
    subkeys.reserve(300);
    for (int i = 0; i < 300; ++i) {
        subkeys.push_back("k" + std::to_string(i));
    }
    std::sort(subkeys.begin(), subkeys.end());
    EXPECT_EQ(subkeys, Subkeys(key));
}

TEST_F(IndexWalkTest, WalkSeesWritesOfThisProcessMadeBetweenSteps) {
    const HKEY key = Key(HKEY_LOCAL_MACHINE, "Software\\Walk");
    Fill(key, 6);
    EXPECT_EQ("v0", ValueAt(key, 0));
    EXPECT_EQ("v1", ValueAt(key, 1));
    EXPECT_EQ("k0", SubkeyAt(key, 0));
    EXPECT_EQ("k1", SubkeyAt(key, 1));
    // Through another handle: an entry before the place goes, one is added
    // after it. A walk that went on from its place would now give v2 and k2.
    const HKEY writer = Key(HKEY_LOCAL_MACHINE, "Software\\Walk", false);
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(writer, "v0"));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(writer, "k0"));
    SetText(writer, "v6", "6");
    Key(writer, "k9");
    // Index 2 is now v3 (v1 v2 v3 ...) and k3 (k1 k2 k3 ...).
    EXPECT_EQ("v3", ValueAt(key, 2));
    EXPECT_EQ("k3", SubkeyAt(key, 2));
    EXPECT_EQ("v4", ValueAt(key, 3));
    EXPECT_EQ("k4", SubkeyAt(key, 3));
}

TEST_F(IndexWalkTest, WalkSeesWritesOfAnotherProcessMadeBetweenSteps) {
    const HKEY setup = Key(HKEY_LOCAL_MACHINE, "Software\\Walk");
    Fill(setup, 6);
    CloseRegistryEngine();

    // The writer is forked before this process opens the store again, and
    // does its work when told to.
    int go[2];
    int done[2];
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(done));
    const pid_t writer = fork();
    if (writer == 0) {
        char byte = 0;
        int status = read(go[0], &byte, 1) == 1 ? 0 : 1;
        HKEY key = nullptr;
        status |= RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Walk", &key);
        status |= RegDeleteValueA(key, "v1");
        status |= RegDeleteKeyA(key, "k1");
        status |= RegDeleteValueA(key, "v2");
        status |= RegDeleteKeyA(key, "k2");
        CloseRegistryEngine();
        _exit(write(done[1], "x", 1) == 1 && status == 0 ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    const HKEY key = Key(HKEY_LOCAL_MACHINE, "Software\\Walk", false);
    EXPECT_EQ("v0", ValueAt(key, 0));
    EXPECT_EQ("v1", ValueAt(key, 1));
    EXPECT_EQ("k0", SubkeyAt(key, 0));
    EXPECT_EQ("k1", SubkeyAt(key, 1));
    char byte = 0;
    ASSERT_EQ(1, write(go[1], "x", 1));
    ASSERT_EQ(1, read(done[0], &byte, 1));
    int status = 0;
    ASSERT_EQ(writer, waitpid(writer, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Now v0 v3 v4 v5 and k0 k3 k4 k5: index 2 is v4 and k4.
    EXPECT_EQ("v4", ValueAt(key, 2));
    EXPECT_EQ("k4", SubkeyAt(key, 2));
    EXPECT_EQ("v5", ValueAt(key, 3));
    EXPECT_EQ("k5", SubkeyAt(key, 3));
    EXPECT_EQ("<code 259>", ValueAt(key, 4));
    EXPECT_EQ("<code 259>", SubkeyAt(key, 4));
}

}  // namespace
