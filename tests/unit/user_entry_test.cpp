// The user's entry: from the password file where the name service reads it
// first, from the name service wherever else.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/posix/store/user_entry.h"

namespace {

/// A password file, a name service configuration and a stand-in for the name
/// service's command, in a folder of their own.
class UserEntryTest : public ::testing::Test {
  protected:
    // Builds the folder and the fake command; the other two files are written by Sources(), which
    // every test calls before it asks for a user.
    void SetUp() override {
        char pattern[] = "/tmp/vesk-user-entry-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
        nsswitch = folder + "/nsswitch.conf";
        passwdFile = folder + "/passwd";
        getent = folder + "/getent";
        // The name service knows uid 0 and nothing else.
        std::ofstream(getent) << "#!/bin/sh\n"
                                 "[ \"$1 $2\" = 'passwd 0' ] || exit 2\n"
                                 "echo 'from-service:x:0:0:The service:/srv/home:/bin/sh'\n";
        // The script has to be executable to be run as a command. It exits with 2 for any other
        // uid, as getent does for a key it cannot find.
        chmod(getent.c_str(), 0755);
    }
    // The files go first because rmdir removes only an empty folder.
    void TearDown() override {
        for (const std::string& file : {nsswitch, passwdFile, getent}) {
            unlink(file.c_str());
        }
        rmdir(folder.c_str());
    }
    /// Writes the two files and returns the sources that name them.
    UserEntrySources Sources(const std::string& conf, const std::string& entries) {
        // Opening truncates what an earlier row wrote, and the temporary stream closes at the end
        // of the statement, so the content is complete before anyone reads it.
        std::ofstream(nsswitch) << conf;
        std::ofstream(passwdFile) << entries;
        return {nsswitch.c_str(), passwdFile.c_str(), getent.c_str()};
    }

    std::string folder;
    std::string nsswitch;
    std::string passwdFile;
    std::string getent;
};

// The file and the script give different names for uid 0, "fixture-root" and "from-service", so
// the name found tells which of them answered.
TEST_F(UserEntryTest, ThePasswordFileAnswersOnlyWhereTheNameServiceReadsItFirst) {
    const std::string files = "# the usual\npasswd:         files systemd\ngroup: files\n";
    const std::string entries = "daemon:x:1:1::/:/bin/sh\nfixture-root:x:0:0::/root:/bin/sh\n";
    struct EntryCase {
        const char* what;
        std::string conf;
        std::string entries;
        bool fromFile;
        std::string name;
        std::string home;
    };
    // The file has to decline whenever its answer might not be the system's: when another service
    // comes first, when there is no passwd line, or when a "+" line brings in entries from
    // elsewhere. The uid field must be a number as a whole, so "00x" is not 0. Lines with too few
    // fields or an empty name are skipped, and blanks before a name are dropped.
    const EntryCase cases[] = {
        {"files first", files, entries, true, "fixture-root", "/root"},
        {"files alone, tabs, a comment", "passwd:\tfiles # local\n", entries, true, "fixture-root",
         "/root"},
        {"the first of two entries for one uid", files, entries + "second:x:0:0::/:/bin/sh\n", true,
         "fixture-root", "/root"},
        {"blank, comment and broken lines skipped", files,
         "\n# x:x:0:0::/:\nbroken:x:0\n:x:0:0::/:/bin/sh\n  fixture-root:x:0:0::/r:/bin/sh\n", true,
         "fixture-root", "/r"},
        {"uid missing from the file", files, "daemon:x:1:1::/:/bin/sh\n", false, "from-service",
         "/srv/home"},
        {"uid that only looks the same", files, "fixture-root:x:00x:0::/:/bin/sh\n", false,
         "from-service", "/srv/home"},
        {"another service first", "passwd: sss files\n", entries, false, "from-service",
         "/srv/home"},
        {"compat lines that another service fills in", files, entries + "+::::::\n", false,
         "from-service", "/srv/home"},
        {"no passwd line", "group: files\n", entries, false, "from-service", "/srv/home"},
    };
    for (const EntryCase& c : cases) {
        const UserEntrySources sources = Sources(c.conf, c.entries);
        UserEntry entry;
        // The file alone is asked first, to see whether it declines; FindUser then has to succeed
        // in every row, through the service if need be.
        EXPECT_EQ(c.fromFile, FindUserInPasswdFile(sources, 0, entry)) << c.what;
        ASSERT_TRUE(FindUser(sources, 0, entry)) << c.what;
        EXPECT_EQ(c.name, entry.name) << c.what;
        EXPECT_EQ(c.home, entry.home) << c.what;
        EXPECT_EQ(c.name, LoginNameOf(0, sources)) << c.what;
    }
}

// The service is asked through the system's real command, and its answer is compared with the
// system's own password file.
TEST_F(UserEntryTest, TheSystemsNameServiceAnswersForUsersTheFileLacks) {
    // Root is in every password file, and the name service says the same.
    UserEntrySources sources = Sources("passwd: files\n", "");
    sources.getent = kSystemUserEntrySources.getent;
    UserEntry fromService;
    ASSERT_TRUE(FindUserInNameService(sources, 0, fromService));
    UserEntry fromFile;
    // This succeeds only where the system's configuration lists files first, the same condition
    // that the rows above set up.
    ASSERT_TRUE(FindUserInPasswdFile(kSystemUserEntrySources, 0, fromFile));
    EXPECT_EQ(fromFile.name, fromService.name);
    EXPECT_EQ(fromFile.home, fromService.home);
}

// The password file is empty and the script knows only uid 0, so both sources fail and the
// fallbacks decide.
TEST_F(UserEntryTest, WithoutAnyAnswerTheNameIsUserElseTheUid) {
    const UserEntrySources sources = Sources("passwd: files\n", "");
    const char* saved = std::getenv("USER");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string savedUser = saved != nullptr ? saved : "";
    setenv("USER", "from-environment", 1);
    EXPECT_EQ("from-environment", LoginNameOf(4000000123u, sources));
    unsetenv("USER");
    // The uid is above 2147483647, so printing it as a signed 32-bit number would give -294967173.
    EXPECT_EQ("4000000123", LoginNameOf(4000000123u, sources));
    // If USER was absent at the start, the unsetenv above has already restored that state.
    if (saved != nullptr) {
        setenv("USER", savedUser.c_str(), 1);
    }
}

}  // namespace
