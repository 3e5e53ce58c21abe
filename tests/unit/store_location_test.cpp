// Where the store lives: the environment first, the user's passwd entry last.
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/store/store_file.h"
#include "scoped_environment.h"

namespace {

// VESK_REGISTRY wins and is taken as it stands, even when relative. XDG_DATA_HOME counts only when
// absolute, so "relative" falls through to HOME. An empty variable is passed over like an absent
// one.
TEST(StoreLocation, FollowsTheEnvironment) {
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(nullptr, user);
    // getpwuid returns static storage that a later call may overwrite, so the folder is copied
    // before FindStoreLocation runs.
    const std::string passwdHome = user->pw_dir;
    struct LocationCase {
        const char* store;
        const char* data;
        const char* home;
        std::string expected;
    };
    const LocationCase cases[] = {
        {"/s/registry.db", "/d", "/h", "/s/registry.db"},
        {"relative.db", nullptr, "/h", "relative.db"},
        {"", "/d", "/h", "/d/vesk/registry.db"},
        {nullptr, "/d", "/h", "/d/vesk/registry.db"},
        {nullptr, "relative", "/h", "/h/.local/share/vesk/registry.db"},
        {nullptr, "", "/h", "/h/.local/share/vesk/registry.db"},
        {nullptr, nullptr, "/h", "/h/.local/share/vesk/registry.db"},
        {nullptr, nullptr, "", passwdHome + "/.local/share/vesk/registry.db"},
        {nullptr, nullptr, nullptr, passwdHome + "/.local/share/vesk/registry.db"},
    };
    // All three variables are set anew for every row, so neither the row before nor the caller's
    // environment decides a result.
    for (const LocationCase& c : cases) {
        ScopedEnvironment environment;
        environment.Set("VESK_REGISTRY", c.store);
        environment.Set("XDG_DATA_HOME", c.data);
        environment.Set("HOME", c.home);
        std::string path;
        ASSERT_TRUE(FindStoreLocation(path));
        EXPECT_EQ(c.expected, path) << (c.store ? c.store : "-") << " " << (c.data ? c.data : "-")
                                    << " " << (c.home ? c.home : "-");
    }
}

}  // namespace
