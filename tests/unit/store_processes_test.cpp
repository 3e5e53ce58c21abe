// Several processes on one store wait for each other instead of failing.
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "platform/posix/engine_choice.h"
#include "store_fixture.h"

namespace {

// Two forked children write to one registry key at the same time, and the parent then counts and
// reads back what they left. The fork happens with the parent's engine closed, so each child opens
// the store for itself. A pipe nobody writes to holds both children back until the parent closes
// it. The children report only through their exit codes, and the parent looks at the key after
// both have ended.
class StoreProcessesTest : public StoreTest {};

TEST_F(StoreProcessesTest, TwoProcessesWritingOneKeyAtOnceKeepEveryWrite) {
    constexpr int kWrites = 150;
    const HKEY key = Key(HKEY_LOCAL_MACHINE, "Software\\Shared");
    SetText(key, "Counter", "");
    CloseRegistryEngine();

    int gate[2];
    ASSERT_EQ(0, pipe(gate));
    std::vector<pid_t> writers;
    for (const char* prefix : {"a", "b"}) {
        const pid_t child = fork();
        if (child == 0) {
            // With its own copy of the write end open, the child's read would never see the end of
            // the pipe.
            close(gate[1]);
            char byte;
            int failed = read(gate[0], &byte, 1) != 0;
            HKEY shared = nullptr;
            failed += RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Shared", &shared) != 0;
            for (int i = 0; i < kWrites; ++i) {
                const std::string name = prefix + std::to_string(i);
                failed += RegSetValueExA(shared, name.c_str(), 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(name.c_str()),
                                         static_cast<DWORD>(name.size() + 1)) != 0;
                // Both also rewrite one value, and make and remove keys.
                failed += RegSetValueExA(shared, "Counter", 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(prefix), 2) != 0;
                HKEY sub = nullptr;
                failed += RegCreateKeyA(shared, name.c_str(), &sub) != 0;
                failed += RegCloseKey(sub) != 0;
            }
            // _exit leaves at once, so the child does not go on into the rest of the test run it
            // copied.
            _exit(failed == 0 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        writers.push_back(child);
    }
    close(gate[0]);
    close(gate[1]);  // both start now
    for (pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(writer, waitpid(writer, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const HKEY after = Key(HKEY_LOCAL_MACHINE, "Software\\Shared", false);
    const std::vector<std::string> values = ValueNames(after);
    // 150 names from each child and Counter, set before the fork: 301.
    EXPECT_EQ(static_cast<size_t>(2 * kWrites + 1), values.size());
    EXPECT_EQ(values.size(), std::set<std::string>(values.begin(), values.end()).size());
    EXPECT_EQ(static_cast<size_t>(2 * kWrites), Subkeys(after).size());
    for (int i = 0; i < kWrites; ++i) {
        for (const char* prefix : {"a", "b"}) {
            const std::string name = prefix + std::to_string(i);
            EXPECT_EQ(name, Data(after, name.c_str()));
        }
    }
    const std::string last = Data(after, "Counter");
    // Either child may write last.
    EXPECT_TRUE(last == "a" || last == "b") << last;
}

}  // namespace
