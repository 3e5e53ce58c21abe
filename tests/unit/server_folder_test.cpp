// Where the wineserver's folder of a prefix is found, and what is made on the
// way when it is missing: as the Wine installed here finds and makes it, and
// nothing that another user could have put there is taken.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <string>

#include "platform/posix/failure_detail.h"
#include "platform/posix/wine_prefix/server_folder.h"
#include "scoped_environment.h"
#include "wine_prefix_fixture.h"

namespace {

/// Whether `name` is what mkdtemp makes of "wine-XXXXXX".
bool LooksMadeByMkdtemp(const std::string& name) {
    // Eleven characters are the five of "wine-" and the six that mkdtemp puts in place of the Xs,
    // so "wine-Ab12Cd" passes and "wine-Planted", with twelve, does not. With the length known,
    // the loop below covers exactly the places 5 to 10.
    if (name.size() != 11 || name.compare(0, 5, "wine-") != 0) {
        return false;
    }
    for (size_t i = 5; i < name.size(); ++i) {
        // The cast is needed because isalnum is defined only for values of unsigned char and EOF,
        // and a plain char above 127 may be negative.
        if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) {
            return false;
        }
    }
    return true;
}

// An unset TMPDIR and an empty one both give an empty tmpdir, so only tmpdirSet tells them apart;
// the first two cases hold that difference. The other two show that a trailing slash and a
// relative path come through as they are.
TEST(ServerFolderPlaces, TakeTmpdirAsItIsSetAndTheRealUser) {
    struct PlacesCase {
        const char* tmpdir;
        bool set;
    };
    const PlacesCase cases[] = {{nullptr, false}, {"", true}, {"/x/y/", true}, {"rel", true}};
    for (const PlacesCase& c : cases) {
        // Made anew in each pass, so its destructor puts TMPDIR back before the next case, and the
        // process leaves this test with the environment it came with.
        ScopedEnvironment environment;
        environment.Set("TMPDIR", c.tmpdir);
        const ServerFolderPlaces places = ServerFolderPlacesOfThisProcess();
        EXPECT_EQ(c.set, places.tmpdirSet) << (c.tmpdir ? c.tmpdir : "unset");
        EXPECT_EQ(c.tmpdir ? c.tmpdir : "", places.tmpdir);
        EXPECT_EQ("/run/user", places.runUser);
        EXPECT_EQ("/tmp", places.defaultTmp);
        EXPECT_EQ(getuid(), places.uid);
    }
}

TEST(ServerFolderName, IsTheDeviceAndInodeInLowerCaseHexWithoutLeadingZeros) {
    struct NameCase {
        unsigned long long device;
        unsigned long long inode;
        const char* name;
    };
    // The last row has numbers wider than 32 bits. Cut to 32 bits they would give
    // "server-fe-3456789a", so the row fails if a narrower type gets into the formatting. The row
    // with device 0 shows that a zero still prints one digit.
    const NameCase cases[] = {
        {0xfe00, 0xa7491c, "server-fe00-a7491c"},
        {0x1, 0xABC, "server-1-abc"},
        {0x0, 0x7, "server-0-7"},
        {0x10000000fe, 0x123456789a, "server-10000000fe-123456789a"},
    };
    for (const NameCase& c : cases) {
        // The braces set every field to zero, so the name can depend only on the two numbers that
        // are filled in below.
        struct stat info {};
        info.st_dev = static_cast<dev_t>(c.device);
        info.st_ino = static_cast<ino_t>(c.inode);
        EXPECT_EQ(c.name, ServerFolderName(info));
    }
}

class ServerFolderTest : public WinePrefixTest {
  protected:
    /// OpenServerFolder on this test's prefix with `places`.
    LONG Open(const ServerFolderPlaces& places, ServerFolder& server, std::string& message) {
        // Comes before the call, so that the message read after it is that of this call and not
        // one kept from an earlier failure in the same test.
        ForgetFailureDetail();
        const LONG result = OpenServerFolder(prefixFd.Get(), prefix, prefixInfo, places, server);
        message = DetailOf(result);
        return result;
    }
    /// OpenServerFolder with this test's own places, for a code and a message.
    LONG Open(std::string& message) {
        // The opened folder is dropped on return, so this form suits only tests that compare the
        // code and the message; a test that looks at the path or the descriptor passes its own
        // ServerFolder to the other form.
        ServerFolder server;
        return Open(Settings().places, server, message);
    }
};

TEST_F(ServerFolderTest, FromNothingInTheTemporaryFolderIsMadeAsWineMakesIt) {
    ServerFolder server;
    std::string message;
    ASSERT_EQ(ERROR_SUCCESS, Open(Settings().places, server, message)) << message;
    // The name differs from run to run, so it is read back from the prefix, and every path
    // expected below is built from it.
    const std::string name = NameInPrefix();
    EXPECT_TRUE(LooksMadeByMkdtemp(name)) << name;
    EXPECT_EQ(0400, ModeOf(prefix + "/wineserver"));
    EXPECT_EQ(0700, ModeOf(tmp + "/" + name));
    EXPECT_EQ(tmp + "/" + name + "/" + ServerName(), server.path);
    EXPECT_EQ(0700, ModeOf(server.path));
    struct stat opened;
    struct stat named;
    // Compares the inode behind the descriptor with the one the path leads to, so that a
    // descriptor opened on some other folder than the path returned would be noticed.
    ASSERT_EQ(0, fstat(server.fd.Get(), &opened));
    ASSERT_EQ(0, stat(server.path.c_str(), &named));
    EXPECT_EQ(named.st_ino, opened.st_ino);

    // Found again as it is, nothing new made.
    ServerFolder again;
    // The second call starts from what the first one left. An equal path and an unchanged name
    // show that the name file was read and not written again.
    ASSERT_EQ(ERROR_SUCCESS, Open(Settings().places, again, message)) << message;
    EXPECT_EQ(server.path, again.path);
    EXPECT_EQ(name, NameInPrefix());
    // rmdir removes only empty folders, so the three calls also check that nothing more was left
    // behind. They must go from the inside out: server folder, the folder named in the prefix,
    // temporary folder.
    EXPECT_EQ(0, rmdir(server.path.c_str()));
    EXPECT_EQ(0, rmdir((tmp + "/" + name).c_str()));
    EXPECT_EQ(0, rmdir(tmp.c_str())) << "nothing else in the temporary folder";
}

TEST_F(ServerFolderTest, InTheRunTimeFolderWineIsMadeThereAndThePrefixKeepsNoName) {
    const std::string runtime = MakeRunTimeFolder();
    ServerFolder server;
    std::string message;
    ASSERT_EQ(ERROR_SUCCESS, Open(Settings().places, server, message)) << message;
    EXPECT_EQ(runtime + "/wine/" + ServerName(), server.path);
    EXPECT_EQ(0700, ModeOf(runtime + "/wine"));
    EXPECT_EQ(0700, ModeOf(server.path));
    // With a run-time folder the path follows from the user's number and the prefix alone, so
    // there is no random name that the prefix would have to remember.
    EXPECT_EQ("<missing>", NameInPrefix());
    EXPECT_EQ(0, rmdir(tmp.c_str())) << "the temporary folder is not used";
}

TEST_F(ServerFolderTest, ARunTimeFolderThatDoesNotOpenAsAFolderLeavesTheTemporaryOne) {
    // The path is put together here and not taken from MakeRunTimeFolder, because a plain file has
    // to stand where the folder would be.
    const std::string runtime = run + "/" + std::to_string(getuid());
    // If open fails, close gets -1 and fails as well, so the one assertion covers both calls.
    ASSERT_EQ(0, close(open(runtime.c_str(), O_WRONLY | O_CREAT, 0600)));
    ServerFolder server;
    std::string message;
    ASSERT_EQ(ERROR_SUCCESS, Open(Settings().places, server, message)) << message;
    EXPECT_EQ(tmp + "/" + NameInPrefix() + "/" + ServerName(), server.path);
}

TEST_F(ServerFolderTest, TheNamedFolderIsMadeWhenMissingAndTheNameKept) {
    // As a prefix copied from elsewhere has it: a name, and no folder of that name.
    const std::string name = "wine-Copied";
    { std::ofstream(prefix + "/wineserver") << name; }
    // The stream above is a temporary, closed at the end of its statement, so the text is written
    // by now. The mode has to be exactly 0400, as a name file with another mode such as 0644 is
    // refused.
    ASSERT_EQ(0, chmod((prefix + "/wineserver").c_str(), 0400));
    ServerFolder server;
    std::string message;
    ASSERT_EQ(ERROR_SUCCESS, Open(Settings().places, server, message)) << message;
    EXPECT_EQ(tmp + "/" + name + "/" + ServerName(), server.path);
    EXPECT_EQ(0700, ModeOf(tmp + "/" + name));
    EXPECT_EQ(name, NameInPrefix());
}

TEST_F(ServerFolderTest, TmpdirRelativeOrEmptyLiesBelowThePrefixAsForWine) {
    struct TmpdirCase {
        std::string tmpdir;
        std::string base;  ///< the folder in which the name's folder is made
    };
    ASSERT_EQ(0, mkdir((prefix + "/rel").c_str(), 0755));
    // An empty TMPDIR stands for the prefix itself. "rel" and "rel/" must give the same path, so
    // the trailing slash may not turn up doubled in server.path.
    const TmpdirCase cases[] = {{"", prefix}, {"rel", prefix + "/rel"}, {"rel/", prefix + "/rel"}};
    for (const TmpdirCase& c : cases) {
        ServerFolderPlaces places = Settings().places;
        places.tmpdir = c.tmpdir;
        ServerFolder server;
        std::string message;
        ASSERT_EQ(ERROR_SUCCESS, Open(places, server, message)) << message;
        const std::string name = NameInPrefix();
        EXPECT_EQ(0700, ModeOf(c.base + "/" + name + "/" + ServerName())) << c.tmpdir;
        EXPECT_EQ(c.base + "/" + name + "/" + ServerName(), server.path);
        // Without this the next case would find the name file of this one and reuse its name, and
        // the making of a new name would be tested for the first case only.
        unlink((prefix + "/wineserver").c_str());
    }
}

TEST_F(ServerFolderTest, ASharedTemporaryFolderServesWhenSticky) {
    // The sticky bit is what makes the difference: in such a folder users cannot rename or remove
    // what belongs to others. The same folder with mode 0777 is a refusal case further down.
    ASSERT_EQ(0, chmod(tmp.c_str(), 01777));
    std::string message;
    EXPECT_EQ(ERROR_SUCCESS, Open(message)) << message;
}

/// The paths of one test's places that a refusal case plants things at.
struct PlantedPaths {
    std::string wine;       ///< the folder the prefix's file names, wine-Planted
    std::string server;     ///< the server folder in it
    std::string nameFile;   ///< the prefix's file wineserver
    std::string elsewhere;  ///< a private folder of ours, for links to point at
    std::string runtime;    ///< this user's run-time folder
    std::string tmp;        ///< the temporary folder
};

/// Writes `text` into the prefix's file, with `mode`.
void WriteName(const PlantedPaths& p, const std::string& text, mode_t mode) {
    const int fd = open(p.nameFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // An empty text is a case of its own: write then returns 0, which equals the size, and the
    // file stays empty.
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    close(fd);
    // The mode given to open is cut by the umask, while chmod sets it exactly; a case that expects
    // "mode 0644" in the message depends on that.
    chmod(p.nameFile.c_str(), mode);
}

/// Names wine-Planted in the prefix and makes that folder with `mode`.
void PlantWineFolder(const PlantedPaths& p, mode_t mode) {
    WriteName(p, "wine-Planted", 0400);
    mkdir(p.wine.c_str(), 0700);
    // Set apart from mkdir for the umask's sake: under a umask of 077, mkdir with 0755 would make
    // a folder of 0700, and nothing would be left to refuse.
    chmod(p.wine.c_str(), mode);
}

TEST_F(ServerFolderTest, WhatAnotherUserCouldHavePutThereIsRefused) {
    using Plant = std::function<void(const PlantedPaths&)>;
    using Line = std::function<std::string(const PlantedPaths&)>;
    // One row is one obstacle. The expected message is a function of the paths, not a text,
    // because each pass gets new folders and the paths are known only then. needsRoot marks the
    // rows that give something to another user.
    struct RefusalCase {
        const char* what;
        Plant plant;
        Line message;
        LONG code;
        bool needsRoot;
    };
    // The pointer to a member picks the path that the message names, and it is read only when the
    // pass has its paths. The tail is kept as a bare pointer, so it has to be a literal or
    // something else that outlives the table.
    const auto folderLine = [](std::string PlantedPaths::*path, const char* tail) {
        return [path, tail](const PlantedPaths& p) {
            return "The wineserver's folder " + p.*path + tail;
        };
    };
    const auto nameLine = [](const char* tail) {
        return [tail](const PlantedPaths& p) { return "The file " + p.nameFile + tail; };
    };
    const auto baseLine = [](std::string PlantedPaths::*path, const char* tail) {
        return [path, tail](const PlantedPaths& p) {
            return "The folder " + p.*path + ", which holds the wineserver's folder, " + tail;
        };
    };
    const RefusalCase cases[] = {
        {"Wine's folder, a link to a private folder of ours",
         [](const PlantedPaths& p) {
             // The target is private and ours, and the name file is in order, so the link itself
             // is the only ground left for a refusal.
             WriteName(p, "wine-Planted", 0400);
             mkdir(p.elsewhere.c_str(), 0700);
             symlink(p.elsewhere.c_str(), p.wine.c_str());
         },
         folderLine(&PlantedPaths::wine, " is a symbolic link."), ERROR_ACCESS_DENIED, false},
        {"Wine's folder, a file",
         [](const PlantedPaths& p) {
             WriteName(p, "wine-Planted", 0400);
             close(open(p.wine.c_str(), O_WRONLY | O_CREAT, 0600));
         },
         folderLine(&PlantedPaths::wine, " is not a folder."), ERROR_ACCESS_DENIED, false},
        {"Wine's folder, open to others", [](const PlantedPaths& p) { PlantWineFolder(p, 0755); },
         folderLine(&PlantedPaths::wine,
                    " is open to other users (mode 0755), which Wine refuses too."),
         ERROR_ACCESS_DENIED, false},
        {"Wine's folder, open to its group for search only",
         [](const PlantedPaths& p) { PlantWineFolder(p, 0710); },
         folderLine(&PlantedPaths::wine,
                    " is open to other users (mode 0710), which Wine refuses too."),
         ERROR_ACCESS_DENIED, false},
        {"Wine's folder, another user's",
         [](const PlantedPaths& p) {
             PlantWineFolder(p, 0700);
             chown(p.wine.c_str(), kOtherUser, kOtherUser);
         },
         folderLine(&PlantedPaths::wine, " belongs to another user."), ERROR_ACCESS_DENIED, true},
        {"the server folder, a link",
         [](const PlantedPaths& p) {
             PlantWineFolder(p, 0700);
             mkdir(p.elsewhere.c_str(), 0700);
             symlink(p.elsewhere.c_str(), p.server.c_str());
         },
         folderLine(&PlantedPaths::server, " is a symbolic link."), ERROR_ACCESS_DENIED, false},
        {"the server folder, open to its group",
         [](const PlantedPaths& p) {
             PlantWineFolder(p, 0700);
             mkdir(p.server.c_str(), 0700);
             chmod(p.server.c_str(), 0750);
         },
         folderLine(&PlantedPaths::server,
                    " is open to other users (mode 0750), which Wine refuses too."),
         ERROR_ACCESS_DENIED, false},
        {"the server folder, another user's",
         [](const PlantedPaths& p) {
             PlantWineFolder(p, 0700);
             mkdir(p.server.c_str(), 0700);
             chown(p.server.c_str(), kOtherUser, kOtherUser);
         },
         folderLine(&PlantedPaths::server, " belongs to another user."), ERROR_ACCESS_DENIED, true},
        {"the name file, a link",
         [](const PlantedPaths& p) {
             // The real file, with its right text and mode, is moved aside and linked to, so a
             // check that followed the link would find nothing wrong with it.
             WriteName(p, "wine-Planted", 0400);
             rename(p.nameFile.c_str(), (p.elsewhere + "-name").c_str());
             symlink((p.elsewhere + "-name").c_str(), p.nameFile.c_str());
         },
         nameLine(" is a symbolic link."), ERROR_ACCESS_DENIED, false},
        {"the name file, a folder", [](const PlantedPaths& p) { mkdir(p.nameFile.c_str(), 0700); },
         nameLine(" is not a file."), ERROR_ACCESS_DENIED, false},
        {"the name file, mode 0644",
         [](const PlantedPaths& p) { WriteName(p, "wine-Planted", 0644); },
         nameLine(" has mode 0644, not 0400: Wine would replace it, and a wineserver may serve the "
                  "prefix from the folder it names. Run Wine once in this prefix."),
         ERROR_ACCESS_DENIED, false},
        {"the name file, empty", [](const PlantedPaths& p) { WriteName(p, "", 0400); },
         nameLine(" is empty: Wine would remove it. Run Wine once in this prefix."),
         ERROR_ACCESS_DENIED, false},
        {"the name file, naming a path", [](const PlantedPaths& p) { WriteName(p, "a/b", 0400); },
         nameLine(" does not hold the name of one folder."), ERROR_ACCESS_DENIED, false},
        {"the name file, naming the folder above",
         [](const PlantedPaths& p) { WriteName(p, "..", 0400); },
         nameLine(" does not hold the name of one folder."), ERROR_ACCESS_DENIED, false},
        {"the name file, another user's",
         [](const PlantedPaths& p) {
             WriteName(p, "wine-Planted", 0400);
             chown(p.nameFile.c_str(), kOtherUser, kOtherUser);
         },
         nameLine(" belongs to another user."), ERROR_ACCESS_DENIED, true},
        {"the temporary folder, writable by all and not sticky",
         [](const PlantedPaths& p) { chmod(p.tmp.c_str(), 0777); },
         baseLine(&PlantedPaths::tmp, "can be written by other users (mode 0777)."),
         ERROR_ACCESS_DENIED, false},
        {"the temporary folder, another user's",
         [](const PlantedPaths& p) { chown(p.tmp.c_str(), kOtherUser, kOtherUser); },
         baseLine(&PlantedPaths::tmp, "belongs to another user."), ERROR_ACCESS_DENIED, true},
        {"no temporary folder", [](const PlantedPaths& p) { rmdir(p.tmp.c_str()); },
         [](const PlantedPaths& p) {
             // This row has another code than the rest: nothing doubtful was found, the folder
             // just could not be opened, and the system's own error text is passed on.
             return "Could not open the temporary folder " + p.tmp + ": No such file or directory.";
         },
         ERROR_REGISTRY_IO_FAILED, false},
        {"the run-time folder, writable by its group",
         [](const PlantedPaths& p) {
             mkdir(p.runtime.c_str(), 0700);
             chmod(p.runtime.c_str(), 0770);
         },
         baseLine(&PlantedPaths::runtime, "can be written by other users (mode 0770)."),
         ERROR_ACCESS_DENIED, false},
        {"wine in the run-time folder, a link",
         [](const PlantedPaths& p) {
             mkdir(p.runtime.c_str(), 0700);
             mkdir(p.elsewhere.c_str(), 0700);
             symlink(p.elsewhere.c_str(), (p.runtime + "/wine").c_str());
         },
         [](const PlantedPaths& p) {
             // Written out because folderLine takes a member of PlantedPaths, and none of them
             // holds the path of wine in the run-time folder.
             return "The wineserver's folder " + p.runtime + "/wine is a symbolic link.";
         },
         ERROR_ACCESS_DENIED, false},
    };
    for (const RefusalCase& c : cases) {
        // Only root may give a file to another user, so without root these rows could not plant
        // their obstacle.
        if (c.needsRoot && !RunningAsRoot()) {
            continue;
        }
        // googletest has already called SetUp and will call TearDown once at the end, so each pass
        // first clears the current folders and then makes new ones. All paths must be taken after
        // this, since they belong to the new prefix.
        TearDown();
        SetUp();
        const std::string wine = tmp + "/wine-Planted";
        // The values go by position, so their order must follow the fields of PlantedPaths; all of
        // them are strings, and the compiler would not notice two that changed places.
        const PlantedPaths paths{wine,
                                 wine + "/" + ServerName(),
                                 prefix + "/wineserver",
                                 folder + "/elsewhere",
                                 run + "/" + std::to_string(getuid()),
                                 tmp};
        c.plant(paths);
        std::string message;
        EXPECT_EQ(c.code, Open(message)) << c.what;
        EXPECT_EQ(c.message(paths), message) << c.what;
    }
}

}  // namespace
