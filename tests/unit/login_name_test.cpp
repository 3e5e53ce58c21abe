// The login name: from the password file where the name service reads it
// first, from the name service wherever else.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/posix/login_name.h"

namespace {

/// A password file and a name service configuration in a folder of their own.
class LoginNameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes over the six X in place, so this must be an array and not a pointer to a
        // literal.
        char pattern[] = "/tmp/vesk-login-name-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
        nsswitch = folder + "/nsswitch.conf";
        passwdFile = folder + "/passwd";
    }
    void TearDown() override {
        // rmdir removes only an empty folder, so the files go first.
        unlink(nsswitch.c_str());
        unlink(passwdFile.c_str());
        rmdir(folder.c_str());
    }
    /// Writes both files and returns the sources that name them.
    LoginNameSources Sources(const std::string& conf, const std::string& entries) {
        // Each temporary stream closes at the end of its statement, so the text is in the file
        // before the function returns. Opening truncates, so each case replaces the files of the
        // one before.
        std::ofstream(nsswitch) << conf;
        std::ofstream(passwdFile) << entries;
        // The paths are members, not locals, so pointers to their text stay valid after the
        // return.
        return {nsswitch.c_str(), passwdFile.c_str()};
    }

    std::string folder;
    std::string nsswitch;
    std::string passwdFile;
};

TEST_F(LoginNameTest, ThePasswordFileAnswersOnlyWhereTheNameServiceReadsItFirst) {
    const passwd* root = getpwuid(0);
    ASSERT_NE(nullptr, root);
    // Copied, because a later getpwuid may overwrite the record that root points to.
    const std::string serviceName = root->pw_name;  // what the name service says for uid 0
    const std::string files = "# the usual\npasswd:         files systemd\ngroup: files\n";
    const std::string entries = "daemon:x:1:1::/:/bin/sh\nfixture-root:x:0:0::/root:/bin/sh\n";
    struct LoginCase {
        const char* what;
        std::string conf;
        std::string entries;
        // Where this is false, LoginNameOf must fall back to the name service.
        bool fromFile;
        std::string expected;
    };
    // The uid field must be a whole number: 00x begins with zeros but is not uid 0. A line that
    // begins with + turns the file down even though fixture-root stands above it.
    const LoginCase cases[] = {
        {"files first", files, entries, true, "fixture-root"},
        {"files alone, tabs, a comment", "passwd:\tfiles # local\n", entries, true, "fixture-root"},
        {"the first of two entries for one uid", files, entries + "second-root:x:0:0::/:/bin/sh\n",
         true, "fixture-root"},
        {"blank, comment and broken lines skipped", files,
         "\n# x:x:0:0\nbroken:x\n:x:0:0::/:/bin/sh\n  fixture-root:x:0:0::/:/bin/sh\n", true,
         "fixture-root"},
        {"uid missing from the file", files, "daemon:x:1:1::/:/bin/sh\n", false, serviceName},
        {"uid that only looks the same", files, "fixture-root:x:00x:0::/:/bin/sh\n", false,
         serviceName},
        {"another service first", "passwd: sss files\n", entries, false, serviceName},
        {"compat lines that another service fills in", files, entries + "+::::::\n", false,
         serviceName},
        {"no passwd line", "group: files\n", entries, false, serviceName},
    };
    for (const LoginCase& c : cases) {
        const LoginNameSources sources = Sources(c.conf, c.entries);
        std::string name;
        // The first call shows whether the file answers, the second which name comes out after any
        // fallback.
        EXPECT_EQ(c.fromFile, FindLoginNameInPasswdFile(sources, 0, name)) << c.what;
        EXPECT_EQ(c.expected, LoginNameOf(0, sources)) << c.what;
    }
}

TEST_F(LoginNameTest, WithoutAnyAnswerTheNameIsUserElseTheUid) {
    // A uid that neither the fixture nor, on a usual machine, the name service knows.
    const uid_t unknown = 4000000123u;
    // A name from the service would be used before USER and the uid, and both checks below would
    // fail.
    if (getpwuid(unknown) != nullptr) {
        GTEST_SKIP() << "the name service knows uid " << unknown;
    }
    const LoginNameSources sources = Sources("passwd: files\n", "");
    const char* saved = std::getenv("USER");
    // Copied, because the changes to the environment below may invalidate the pointer from getenv.
    const std::string savedUser = saved != nullptr ? saved : "";
    setenv("USER", "from-environment", 1);
    EXPECT_EQ("from-environment", LoginNameOf(unknown, sources));
    unsetenv("USER");
    EXPECT_EQ("4000000123", LoginNameOf(unknown, sources));
    // A null pointer means USER was not set at the start, and then it stays unset.
    if (saved != nullptr) {
        setenv("USER", savedUser.c_str(), 1);
    }
}

}  // namespace
