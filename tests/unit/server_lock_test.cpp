// The wineserver's lock of a prefix. Where its folder is found, and what is
// made on the way when it is missing: as the Wine installed here finds and
// makes it, and nothing that another user could have put there is taken.
// Servers seen wherever a Wine of this user could keep the folder, by
// looking alone. The lock: taken in upstream's place and the Wine installed
// here, held until let go; a wineserver waited for and then refused with
// its pid; other vesks waited for in turn, until the deadline even when the
// signal that ends the wait comes before it blocks.
#include "platform/posix/wine_prefix/server_lock.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/posix/failure_detail.h"
#include "platform/posix/wine_prefix/server_folder.h"
#include "platform/posix/wine_prefix/serving_wineserver.h"
#include "scoped_environment.h"
#include "stream_capture.h"
#include "wine_prefix_fixture.h"

namespace {

// ---- The server folder ----------------------------------------------------------

/// Whether `name` is what mkdtemp makes of "wine-XXXXXX".
bool LooksMadeByMkdtemp(const std::string& name) {
    // The length test comes first and fixes what the loop sees: six characters after the five of
    // "wine-". A name such as "wine-Ab12Cd" goes on to the loop, while "wine-Elsewhere" ends here.
    if (name.size() != 11 || name.compare(0, 5, "wine-") != 0) {
        return false;
    }
    for (size_t i = 5; i < name.size(); ++i) {
        // isalnum takes an int that must be EOF or fit an unsigned char, so a char that may be
        // negative is cast first.
        if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) {
            return false;
        }
    }
    return true;
}

TEST(ServerFolderPlaces, TakeTmpdirAsItIsSetAndTheRealUser) {
    struct PlacesCase {
        const char* tmpdir;
        bool set;
    };
    // The null case leaves TMPDIR unset and the next sets it to nothing. Both read back as an
    // empty string, so the flag is the only mark of the difference, and
    // TmpdirRelativeOrEmptyLiesBelowThePrefixAsForWine shows that an empty value has a meaning of
    // its own.
    const PlacesCase cases[] = {{nullptr, false}, {"", true}, {"/x/y/", true}, {"rel", true}};
    for (const PlacesCase& c : cases) {
        // Lives for one pass only; its destructor restores TMPDIR before the next case changes it
        // again.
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
    // The rows cover upper-case input digits, a zero that still prints one digit, and numbers
    // above 32 bits, whose high digits "10" and "12" would be lost if the value went through a
    // 32-bit type.
    const NameCase cases[] = {
        {0xfe00, 0xa7491c, "server-fe00-a7491c"},
        {0x1, 0xABC, "server-1-abc"},
        {0x0, 0x7, "server-0-7"},
        {0x10000000fe, 0x123456789a, "server-10000000fe-123456789a"},
    };
    for (const NameCase& c : cases) {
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
        // The detail is kept apart from the return code, so it is cleared first; otherwise a
        // message from an earlier call in the same test could be taken for this one's.
        ForgetFailureDetail();
        const LONG result = OpenServerFolder(prefixFd.Get(), prefix, prefixInfo, places, server);
        message = DetailOf(result);
        return result;
    }
    /// OpenServerFolder with this test's own places, for a code and a message.
    LONG Open(std::string& message) {
        ServerFolder server;
        return Open(Settings().places, server, message);
    }
};

TEST_F(ServerFolderTest, FromNothingInTheTemporaryFolderIsMadeAsWineMakesIt) {
    ServerFolder server;
    std::string message;
    ASSERT_EQ(ERROR_SUCCESS, Open(Settings().places, server, message)) << message;
    const std::string name = NameInPrefix();
    // Only the shape of the name can be checked, as its last six characters are random. The paths
    // expected below therefore use the name as read back.
    EXPECT_TRUE(LooksMadeByMkdtemp(name)) << name;
    EXPECT_EQ(0400, ModeOf(prefix + "/wineserver"));
    EXPECT_EQ(0700, ModeOf(tmp + "/" + name));
    EXPECT_EQ(tmp + "/" + name + "/" + ServerName(), server.path);
    EXPECT_EQ(0700, ModeOf(server.path));
    struct stat opened;
    struct stat named;
    // fstat asks the descriptor and stat asks the path; the same inode from both shows that the
    // descriptor returned is the folder that the path names.
    ASSERT_EQ(0, fstat(server.fd.Get(), &opened));
    ASSERT_EQ(0, stat(server.path.c_str(), &named));
    EXPECT_EQ(named.st_ino, opened.st_ino);

    // Found again as it is, nothing new made.
    ServerFolder again;
    ASSERT_EQ(ERROR_SUCCESS, Open(Settings().places, again, message)) << message;
    EXPECT_EQ(server.path, again.path);
    EXPECT_EQ(name, NameInPrefix());
    // These calls succeed only on empty folders and so prove that nothing else was made. Taking
    // the outer folder first would fail, as it still holds the inner one.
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
    EXPECT_EQ("<missing>", NameInPrefix());
    // The temporary folder can be removed only if nothing was put into it, which shows that the
    // run-time folder was used in its place and not in addition.
    EXPECT_EQ(0, rmdir(tmp.c_str())) << "the temporary folder is not used";
}

TEST_F(ServerFolderTest, ARunTimeFolderThatDoesNotOpenAsAFolderLeavesTheTemporaryOne) {
    const std::string runtime = run + "/" + std::to_string(getuid());
    // A failed open hands -1 to close, which then fails too, so the assertion also covers the
    // making of the file.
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
    // The name file must have mode 0400 to be accepted, and the stream that wrote it made it with
    // the usual mode of a new file.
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
    const TmpdirCase cases[] = {{"", prefix}, {"rel", prefix + "/rel"}, {"rel/", prefix + "/rel"}};
    for (const TmpdirCase& c : cases) {
        ServerFolderPlaces places = Settings().places;
        // Only tmpdir is changed in this copy of the places; the rest stays as the fixture gives
        // it, so that the three cases differ in nothing else.
        places.tmpdir = c.tmpdir;
        ServerFolder server;
        std::string message;
        ASSERT_EQ(ERROR_SUCCESS, Open(places, server, message)) << message;
        const std::string name = NameInPrefix();
        EXPECT_EQ(0700, ModeOf(c.base + "/" + name + "/" + ServerName())) << c.tmpdir;
        EXPECT_EQ(c.base + "/" + name + "/" + ServerName(), server.path);
        // Each case has to start without a name. Left in place, the file would make the next pass
        // reuse this name under another base folder.
        unlink((prefix + "/wineserver").c_str());
    }
}

TEST_F(ServerFolderTest, ASharedTemporaryFolderServesWhenSticky) {
    // chmod and not mkdir sets this mode, as the umask would take bits from the latter. Mode 0777
    // without the sticky bit is refused in the table below.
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
    EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    close(fd);
    // Comes last and by chmod, so the file has exactly the mode of the case whatever the umask is,
    // and the text could still be written while the owner had the right to write.
    chmod(p.nameFile.c_str(), mode);
}

/// Names wine-Planted in the prefix and makes that folder with `mode`.
void PlantWineFolder(const PlantedPaths& p, mode_t mode) {
    WriteName(p, "wine-Planted", 0400);
    // Made private first and then given its mode by chmod, since the umask would otherwise narrow
    // modes such as 0755 or 0710.
    mkdir(p.wine.c_str(), 0700);
    chmod(p.wine.c_str(), mode);
}

TEST_F(ServerFolderTest, WhatAnotherUserCouldHavePutThereIsRefused) {
    using Plant = std::function<void(const PlantedPaths&)>;
    using Line = std::function<std::string(const PlantedPaths&)>;
    // plant and message both get the paths of the running pass, so a row holds no path of its own.
    // A new row should break one rule only, or the message would depend on which check comes
    // first.
    struct RefusalCase {
        const char* what;
        Plant plant;
        Line message;
        LONG code;
        bool needsRoot;
    };
    // Returns a function that puts the chosen path between the fixed start and the tail. With the
    // member wine and " is not a folder." it gives "The wineserver's folder", the path of
    // wine-Planted, and that tail.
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
             // Everything but the link is as it should be: the name has its mode, and the target
             // is a private folder of this user.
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
             // The mode stays at 0700, so that the change of owner alone has to bring the refusal.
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
             WriteName(p, "wine-Planted", 0400);
             // Moving the good file and linking to it keeps its text, mode and owner right at the
             // far end, so only a check of the link itself can refuse it.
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
             // A temporary folder that is missing is an error of input and output and not a denied
             // access, hence the other code and the system's error text in the message.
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
             return "The wineserver's folder " + p.runtime + "/wine is a symbolic link.";
         },
         ERROR_ACCESS_DENIED, false},
    };
    for (const RefusalCase& c : cases) {
        // Rows that call chown to give something away need root; for other users the call fails
        // and nothing would be planted.
        if (c.needsRoot && !RunningAsRoot()) {
            continue;
        }
        // Throws away the folders of the pass before, or of googletest's own SetUp, and makes
        // fresh ones. The TearDown that googletest calls after the test then clears those of the
        // last pass.
        TearDown();
        SetUp();
        const std::string wine = tmp + "/wine-Planted";
        // Filled by position, in the order of the fields, and only after SetUp, because the paths
        // and the server folder's name come from the new prefix.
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

// ---- Servers seen and the lock --------------------------------------------------

/// How many descriptors this process has open.
int OpenDescriptors() {
    // The count includes ".", ".." and the descriptor that opendir itself uses: with only the
    // three standard streams open it is 6. It is therefore good for comparing two counts and not
    // as a number of its own.
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

/// Every path below `path`, with its mode and modification time, for
/// telling that nothing was made or changed there.
std::string TreeOf(const std::string& path) {
    std::string tree;
    struct stat info;
    // lstat does not follow links, so a link is listed as itself and the walk cannot leave the
    // tree through it. Tests also use "<missing>" to check that one path was not made.
    if (lstat(path.c_str(), &info) != 0) {
        return "<missing>";
    }
    // st_mode is printed in decimal with its type bits, so a folder of mode 0700 shows as 16832.
    // Making or removing an entry changes the modification time of its folder, which is how even
    // something made and removed again shows up.
    tree += path + " " + std::to_string(info.st_mode) + " " + std::to_string(info.st_mtim.tv_sec) +
            "." + std::to_string(info.st_mtim.tv_nsec) + "\n";
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                // Without this test the walk would go into "." without end and through ".." out of
                // the tree. The children come in the order of readdir, so comparing two results
                // relies on an unchanged folder being listed the same way twice.
                if (name != "." && name != "..") {
                    std::string child = path;
                    child += "/";
                    child += name;
                    tree += TreeOf(child);
                }
            }
            closedir(dir);
        }
    }
    return tree;
}

/// Makes the folders of `path` below `from` that are missing, each 0700.
void MakeFolders(const std::string& from, const std::string& path) {
    std::string at = from;
    // `from` must be the start of `path` and have no slash at its end. For "/t" and "/t/a/b",
    // start is 3 and the first folder "/t/a"; then start is 5 and the folder "/t/a/b"; then start
    // is 7, past the length of 6, and the loop ends.
    for (size_t start = from.size() + 1; start <= path.size();) {
        // For the last part find gives npos, the greatest size_t, and min turns that into the
        // length of the path.
        const size_t end = std::min(path.find('/', start), path.size());
        at = path.substr(0, end);
        // The result is not looked at because a folder that exists already is the usual case. A
        // path that could not be made shows when the test goes on to use it.
        mkdir(at.c_str(), 0700);
        start = end + 1;
    }
}

class ServerLockTest : public WinePrefixTest {
  protected:
    /// The path of the lock file of the Wine installed here, once the server
    /// folder exists.
    std::string LockPath() const {
        // Built on the temporary folder and on the name in the prefix, so it is the path that is
        // used while the test has no run-time folder.
        return tmp + "/" + NameInPrefix() + "/" + ServerName() + "/lock";
    }
    /// Makes the server folder as a first Take would, without the lock.
    std::string MakeServerFolder() {
        ServerFolder server;
        const LONG result =
            OpenServerFolder(prefixFd.Get(), prefix, prefixInfo, Settings().places, server);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in
        // functions that return void.
        EXPECT_EQ(ERROR_SUCCESS, result) << DetailOf(result);
        return LockPath();
    }
    /// Flatpak's folder of per-app folders in this test's run-time folder.
    std::string FlatpakFolder() const { return run + "/" + std::to_string(getuid()) + "/.flatpak"; }
    /// The /tmp of the sandboxes of the Flatpak app `app`.
    std::string FlatpakTmp(const std::string& app) const {
        return FlatpakFolder() + "/" + app + "/tmp";
    }
    /// The lock file of upstream's Wine for this test's prefix in the /tmp of
    /// the sandboxes of the Flatpak app `app`.
    std::string FlatpakLockPath(const std::string& app) const {
        // For user 1000 and the app com.example.App this ends in
        // "/1000/.flatpak/com.example.App/tmp/.wine-1000/", then the server folder's name and
        // "/lock".
        return FlatpakTmp(app) + "/.wine-" + std::to_string(getuid()) + "/" + ServerName() +
               "/lock";
    }
    /// Settings whose waits last `waitMilliseconds`, told after a tenth of a second.
    ServerLockSettings Waiting(int waitMilliseconds) const {
        ServerLockSettings settings = Settings();
        settings.waitMilliseconds = waitMilliseconds;
        // Lower than any wait that the tests ask for (200 is the shortest), so the notice is due
        // before the deadline in each of them.
        settings.noticeMilliseconds = 100;
        return settings;
    }
    /// The refusal while a wineserver with `pid` holds the lock after the wait.
    std::string ServerHolds(pid_t pid, int seconds) const {
        // The command is kept in one piece because the message gives it twice, once with -k and
        // once with -w. The seconds are a whole number here; a wait of 1000 milliseconds reads "1
        // seconds".
        const std::string wine = "`WINEPREFIX=" + prefix + " wineserver";
        return "The Wine prefix " + prefix + " is in use: the wineserver (pid " +
               std::to_string(pid) + ") serves it, still after " + std::to_string(seconds) +
               " seconds, and would save over any change. Stop it with " + wine +
               " -k`, wait for its end with " + wine + " -w`, or run vesk.exe through Wine.";
    }
    /// What the wait says on standard error about a wineserver with `pid`.
    std::string Notice(pid_t pid) const {
        // Ends with its line break, as the tests compare all that was written. A notice given
        // twice would therefore fail the comparison.
        return "Waiting for the wineserver (pid " + std::to_string(pid) + ") of the Wine prefix " +
               prefix + " to end...\n";
    }
    /// Starts a child that takes the lock with `settings`, says so on the pipe
    /// `told` (its result, one byte), holds it for `holdMilliseconds` and ends.
    pid_t TakeInChild(const ServerLockSettings& settings, int holdMilliseconds, int told) {
        // The child works on its own copy of the fixture, so its Take leaves the `lock` of the
        // parent untouched. It has the same prefix and paths, which makes it a second vesk on the
        // same prefix.
        const pid_t child = fork();
        if (child == 0) {
            const char taken = lock.Take(prefixFd.Get(), prefix, prefixInfo, settings) == 0 ? 1 : 0;
            // The parent blocks in read until this byte comes, and so knows that the lock is taken
            // before it tries for it. A failed Take is told as 0.
            if (write(told, &taken, 1) != 1) {
                _exit(2);
            }
            // Splits the milliseconds as timespec wants them: 300 becomes 0 seconds and 300000000
            // nanoseconds, 60000 becomes 60 seconds and 0.
            const timespec hold{holdMilliseconds / 1000, (holdMilliseconds % 1000) * 1000000L};
            nanosleep(&hold, nullptr);
            // _exit leaves at once, without running the rest of the test program, its destructors
            // or its exit handlers in the child. The lock goes with the process, and the status is
            // 0 only if it had been taken.
            _exit(taken == 1 ? 0 : 1);
        }
        return child;
    }
};

/// Milliseconds since `start`.
long long Since(std::chrono::steady_clock::time_point start) {
    // The steady clock does not jump when the system's time is set. The cast cuts off fractions,
    // so 999.9 milliseconds count as 999; lower bounds in the tests leave room for that.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

TEST_F(ServerLockTest, TakenInEveryWinesPlaceAndHeldAsAWineserverHoldsItUntilLetGo) {
    std::string message;
    ASSERT_EQ(ERROR_SUCCESS, Take(Settings(), message)) << message;
    EXPECT_EQ("", message);
    const std::string upstream = slashTmp + "/.wine-" + std::to_string(getuid());
    // Both places are checked alike, as one Take has to hold the lock in each of them.
    for (const std::string& held : {LockPath(), UpstreamLockPath()}) {
        // A process asking fcntl about a record lock is never told of its own, so the holder has
        // to be looked up from another process.
        EXPECT_EQ(getpid(), LockHolderSeenByOthers(held)) << held;
        EXPECT_EQ(0600, ModeOf(held)) << held;
        // (Never read here: closing any descriptor of the file would let go of the lock.)
        struct stat info;
        ASSERT_EQ(0, stat(held.c_str(), &info));
        // The lock lies on the file and not in it, so taking it must leave the file empty.
        EXPECT_EQ(0, info.st_size);
        // A wineserver starting now finds it taken, Debian's or upstream's.
        const CLockHoldingChild server(held, "wineserver64", 0);
        // A child that tries for the same lock must fail. The second half of the test repeats this
        // after Release, where it must succeed, which shows that it was the lock that kept it out.
        EXPECT_FALSE(server.Holding()) << held;
    }
    // Upstream's folders are made as that Wine makes them.
    EXPECT_EQ(0700, ModeOf(upstream));
    EXPECT_EQ(0700, ModeOf(upstream + "/" + ServerName()));

    lock.Release();
    EXPECT_FALSE(lock.Held());
    for (const std::string& free : {LockPath(), UpstreamLockPath()}) {
        // 0 stands for no holder.
        EXPECT_EQ(0, LockHolderSeenByOthers(free)) << free;
        const CLockHoldingChild server(free, "wineserver", 0);
        EXPECT_TRUE(server.Holding()) << free;
    }
}

TEST_F(ServerLockTest, TakenAndLetGoAgainAndAgainItLeavesNoDescriptorOpen) {
    std::string message;
    ASSERT_EQ(ERROR_SUCCESS, Take(Settings(), message)) << message;
    // The first round is taken and let go before counting, so that descriptors opened once and
    // then kept do not look like a leak.
    lock.Release();
    const int descriptors = OpenDescriptors();
    // Three rounds make a leak plain: one descriptor left open per round would raise the count by
    // 3.
    for (int again = 0; again < 3; ++again) {
        ASSERT_EQ(ERROR_SUCCESS, Take(Settings(), message)) << message;
        EXPECT_EQ(getpid(), LockHolderSeenByOthers(LockPath()));
        lock.Release();
    }
    EXPECT_EQ(descriptors, OpenDescriptors());
}

TEST_F(ServerLockTest, AWineserverHoldingItIsWaitedForThenRefusedWithItsPid) {
    // The folder has to be there first, as the child puts its lock file into it.
    const std::string lockPath = MakeServerFolder();
    // Holds for a minute, far longer than the wait of one second, so only the deadline can end the
    // wait.
    const CLockHoldingChild server(lockPath, "wineserver64", 60000);
    ASSERT_TRUE(server.Holding());
    std::string message;
    const StreamCapture errors(std::cerr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, Take(Waiting(1000), message));
    // Ten milliseconds are allowed for rounding between the clocks. Without a lower bound a
    // refusal given at once, with no wait, would pass the test.
    EXPECT_GE(Since(start), 990) << "waited its second, to the clock's millisecond";
    EXPECT_EQ(ServerHolds(server.Pid(), 1), message);
    EXPECT_EQ(Notice(server.Pid()), errors.Text()) << "told once";
    EXPECT_FALSE(lock.Held());
    // The refused Take must not have disturbed the server's own lock, nor kept the one in
    // upstream's place that the next line looks at.
    EXPECT_EQ(server.Pid(), LockHolderSeenByOthers(lockPath));
    EXPECT_NE(getpid(), LockHolderSeenByOthers(UpstreamLockPath())) << "nothing held after it";
}

TEST_F(ServerLockTest, AWineserverThatEndsDuringTheWaitIsOutwaitedAndToldOfOnce) {
    const std::string lockPath = MakeServerFolder();
    // As a wineserver lingers after its last program: about a second here.
    const CLockHoldingChild server(lockPath, "wineserver", 800);
    ASSERT_TRUE(server.Holding());
    std::string message;
    const StreamCapture errors(std::cerr);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ERROR_SUCCESS, Take(Waiting(10000), message)) << message;
    // The child's 800 milliseconds begin before `start` is read, so the wait seen from here is
    // shorter; 500 still shows that Take did not succeed at once.
    EXPECT_GE(Since(start), 500);
    EXPECT_EQ(Notice(server.Pid()), errors.Text());
    EXPECT_EQ(getpid(), LockHolderSeenByOthers(lockPath));

    // No notice when there is nothing to wait for.
    lock.Release();
    // Laid over `errors`, which still lives, so it gets only what the second Take writes, and the
    // two come off in reverse order at the end of the test.
    const StreamCapture quiet(std::cerr);
    ASSERT_EQ(ERROR_SUCCESS, Take(Waiting(10000), message)) << message;
    EXPECT_EQ("", quiet.Text());
}

TEST_F(ServerLockTest, AWineserverWhereverAWineOfThisUserCouldLookIsSeenByLookingAlone) {
    struct PlaceCase {
        const char* what;
        std::string folder;  ///< where the server works, below the test's folder
        bool tmpdirSet;      ///< whether this vesk runs with TMPDIR
        bool runTime;        ///< whether this vesk's user has a run-time folder
        bool holdsLock;      ///< whether it holds the lock there (else it only works there)
        // The default lets the other rows leave this field out; they expect an empty name, which
        // stands for a server outside of any Flatpak.
        std::string flatpakApp = "";  ///< the Flatpak app that it is seen in
    };
    const std::string name = "wine-Elsewhere";
    // Each case has a prefix of its own: SERVER stands for its server folder's name.
    const std::string server = "SERVER";
    const std::string uid = std::to_string(getuid());
    // Rows with a lock lie in places that vesk can work out from its own settings. In the last two
    // it cannot, as the server had a TMPDIR that this vesk does not know, so the server has to be
    // found by the folder it works in.
    const PlaceCase cases[] = {
        {"upstream's and Proton's", "/slash-tmp/.wine-" + uid + "/" + server, true, false, true},
        {"a Wine started without TMPDIR", "/slash-tmp/" + name + "/" + server, true, false, true},
        {"a Wine started with this TMPDIR", "/tmp/" + name + "/" + server, true, false, true},
        {"a Wine started without a run-time folder", "/tmp/" + name + "/" + server, true, true,
         true},
        {"a Wine started with a run-time folder", "/run/" + uid + "/wine/" + server, true, false,
         true},
        {"a Wine in a Flatpak sandbox",
         "/run/" + uid + "/.flatpak/com.example.App/tmp/.wine-" + uid + "/" + server, true, false,
         true, "com.example.App"},
        {"a Wine started with another TMPDIR", "/other/" + name + "/" + server, true, false, false},
        {"a Wine started with a TMPDIR, vesk without", "/tmp/" + name + "/" + server, false, false,
         false},
    };
    for (const PlaceCase& c : cases) {
        // The children of the pass before ended with their pointers at the end of its body, so the
        // old folders are no longer in use when they are cleared here.
        TearDown();
        SetUp();
        { std::ofstream(prefix + "/wineserver") << name; }
        ASSERT_EQ(0, chmod((prefix + "/wineserver").c_str(), 0400));
        if (c.runTime) {
            MakeRunTimeFolder();
        }
        ServerLockSettings settings = Waiting(300);
        settings.places.tmpdirSet = c.tmpdirSet;
        std::string working = folder + c.folder;
        // Filled in only now, because the name comes from the device and inode of this pass's
        // prefix: "/tmp/wine-Elsewhere/SERVER" becomes, say,
        // "/tmp/wine-Elsewhere/server-fe00-a7491c".
        working.replace(working.find(server), server.size(), ServerName());
        MakeFolders(folder, working);
        // Seen by its lock alone, or where it works alone.
        std::unique_ptr<CLockHoldingChild> holder;
        // Only one of the two is filled in a pass. Both are declared out here so that the child
        // outlives the branch that starts it and is still there for Find and Take.
        std::unique_ptr<CWorkingChild> worker;
        pid_t pid = 0;
        if (c.holdsLock) {
            holder.reset(new CLockHoldingChild(working + "/lock", "wineserver", 60000));
            ASSERT_TRUE(holder->Holding()) << c.what;
            pid = holder->Pid();
        } else {
            worker.reset(new CWorkingChild(working, "wineserver"));
            ASSERT_TRUE(worker->Working()) << c.what;
            pid = worker->Pid();
        }
        // Taken after the child has made its files, so that a difference later on can come only
        // from the looking.
        const std::string before = TreeOf(folder);
        SeenServer seen;
        EXPECT_TRUE(
            FindServingWineserver(prefixFd.Get(), prefix, prefixInfo, settings.places, seen))
            << c.what;
        EXPECT_EQ(pid, seen.pid) << c.what;
        EXPECT_EQ(c.flatpakApp, seen.flatpakApp) << c.what;
        EXPECT_EQ(before, TreeOf(folder)) << c.what << ": looking makes nothing";
        std::string message;
        // Keeps the notice of the wait out of the test's own output; its wording is checked in
        // other tests.
        const StreamCapture errors(std::cerr);
        EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, Take(settings, message)) << c.what;
        // Looks only for the part that both wordings share, as a server in a Flatpak is named with
        // its app after the pid and others are not.
        EXPECT_NE(std::string::npos, message.find("is in use: the wineserver (pid ")) << message;
    }
}

TEST_F(ServerLockTest, LookingWhereNoServerFolderIsMakesNothingAndSeesNone) {
    // A prefix Wine never served from here: no name file, no folders.
    const std::string before = TreeOf(folder);
    SeenServer seen;
    EXPECT_FALSE(
        FindServingWineserver(prefixFd.Get(), prefix, prefixInfo, Settings().places, seen));
    // The read path is tried as well. It has to succeed and, like Find, leave the tree as it was,
    // so that reading a prefix makes no folders.
    EXPECT_EQ(ERROR_SUCCESS, AwaitNoWineserver(prefixFd.Get(), prefix, prefixInfo, Waiting(300)));
    EXPECT_EQ(before, TreeOf(folder));
    EXPECT_EQ("<missing>", NameInPrefix());

    // A wineserver's lock held by another vesk is no server.
    const std::string lockPath = MakeServerFolder();
    // Started without a server's name, the child stays this same test program, which counts as
    // another vesk and not as a wineserver.
    const CLockHoldingChild vesk(lockPath, nullptr, 60000);
    ASSERT_TRUE(vesk.Holding());
    EXPECT_FALSE(
        FindServingWineserver(prefixFd.Get(), prefix, prefixInfo, Settings().places, seen));
}

TEST_F(ServerLockTest, AWineserverInAFlatpakSandboxIsWaitedForThenRefusedWithWhatEndsIt) {
    const std::string app = "com.example.App";
    const std::string lockPath = FlatpakLockPath(app);
    // Cuts "/lock" off the path, so that the folder is made and the file is left for the child.
    MakeFolders(folder, lockPath.substr(0, lockPath.rfind('/')));
    {
        // Lives only in this block. It has to be gone before `lingering` below, which needs the
        // same lock for itself.
        const CLockHoldingChild server(lockPath, "wineserver64", 60000);
        ASSERT_TRUE(server.Holding());
        const std::string pid = std::to_string(server.Pid());
        std::string message;
        const StreamCapture errors(std::cerr);
        EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, Take(Waiting(1000), message));
        // The host's `wineserver -k` cannot reach a server in a sandbox.
        EXPECT_EQ("The Wine prefix " + prefix + " is in use: the wineserver (pid " + pid +
                      "), in the Flatpak " + app +
                      ", serves it, still after 1 seconds, and would save over any change. Close "
                      "the program that runs in the Flatpak " +
                      app + " (the game, or the app itself), then run vesk again.",
                  message);
        EXPECT_EQ("Waiting for the wineserver (pid " + pid + ") of the Wine prefix " + prefix +
                      ", in the Flatpak " + app + ", to end...\n",
                  errors.Text());
        EXPECT_FALSE(lock.Held());
        // AwaitNoWineserver is what a read uses. It takes no lock, but it must not go ahead either
        // while a server has changes that it has yet to save.
        EXPECT_EQ(ERROR_REGISTRY_IO_FAILED,
                  AwaitNoWineserver(prefixFd.Get(), prefix, prefixInfo, Waiting(200)))
            << "a read waits for it too";
    }
    // One that ends during the wait, as after the game: outwaited, then held.
    const CLockHoldingChild lingering(lockPath, "wineserver", 500);
    ASSERT_TRUE(lingering.Holding());
    std::string message;
    // Catches the notice that the wait may give, which is not of interest here.
    const StreamCapture errors(std::cerr);
    ASSERT_EQ(ERROR_SUCCESS, Take(Waiting(10000), message)) << message;
    EXPECT_EQ(getpid(), LockHolderSeenByOthers(lockPath));
}

TEST_F(ServerLockTest, AWriteHoldsTheLockInEachFlatpakWhereAWineRanAndMakesNothingElsewhere) {
    const std::string flatpak = FlatpakFolder();
    const std::string upstream = "/.wine-" + std::to_string(getuid());
    // Apps in whose sandboxes a Wine ran, and one in whose none did.
    const std::string apps[] = {"com.example.A", "org.example.B"};
    for (const std::string& app : apps) {
        // The folder .wine- with the user's number is the sign that a Wine ran in that sandbox,
        // and only where it exists is a lock to be held.
        MakeFolders(folder, FlatpakTmp(app) + upstream);
    }
    // Three near misses follow: an app with a tmp but no Wine folder, an app without a tmp, and a
    // folder whose name is a number and not an app's.
    MakeFolders(folder, FlatpakTmp("org.example.Browser"));
    MakeFolders(folder, flatpak + "/com.example.NoTmp");
    MakeFolders(folder, flatpak + "/2095481352/tmp");  // one instance's folder
    // Covers the whole run-time part, the near misses included, so that one comparison shows that
    // the read made nothing in any of them.
    const std::string before = TreeOf(run);
    ASSERT_EQ(ERROR_SUCCESS, AwaitNoWineserver(prefixFd.Get(), prefix, prefixInfo, Waiting(300)));
    EXPECT_EQ(before, TreeOf(run)) << "a read makes nothing";

    std::string message;
    ASSERT_EQ(ERROR_SUCCESS, Take(Settings(), message)) << message;
    const std::string server = upstream + "/" + ServerName();
    for (const std::string& app : apps) {
        const std::string held = FlatpakLockPath(app);
        EXPECT_EQ(getpid(), LockHolderSeenByOthers(held)) << held;
        EXPECT_EQ(0600, ModeOf(held)) << held;
        EXPECT_EQ(0700, ModeOf(FlatpakTmp(app) + upstream));
        // The server folder was not there before, since only the one above it was planted; Take
        // has made it, private, along with the lock file.
        EXPECT_EQ(0700, ModeOf(FlatpakTmp(app) + server));
        // A Proton server starting in that sandbox now finds it taken.
        const CLockHoldingChild server(held, "wineserver", 0);
        EXPECT_FALSE(server.Holding()) << held;
    }
    // A write may make folders only where a Wine has been, so all three near misses must still
    // lack what Take made for the two apps.
    EXPECT_EQ("<missing>", TreeOf(flatpak + "/com.example.NoTmp/tmp"));
    EXPECT_EQ("<missing>", TreeOf(FlatpakTmp("org.example.Browser") + upstream));
    EXPECT_EQ("<missing>", TreeOf(flatpak + "/2095481352/tmp" + upstream));

    lock.Release();
    for (const std::string& free : apps) {
        EXPECT_EQ(0, LockHolderSeenByOthers(FlatpakLockPath(free))) << free;
        const CLockHoldingChild server(FlatpakLockPath(free), "wineserver", 0);
        EXPECT_TRUE(server.Holding()) << free;
    }
}

TEST_F(ServerLockTest, FlatpaksInstanceFoldersAndLinksThereAreNeitherLookedInNorHeld) {
    struct NotLookedInCase {
        const char* what;
        // In the two rows with a link, the lock lies in the test's folder `elsewhere`, and the
        // link makes it reachable under the path of a Flatpak app. A search that followed links
        // would find it.
        std::string locked;  ///< where a wineserver holds its lock, below the test's folder
        std::string link;    ///< a link to the test's folder `elsewhere` to plant, or ""
    };
    const std::string uid = std::to_string(getuid());
    const std::string flatpak = "/run/" + uid + "/.flatpak";
    const NotLookedInCase cases[] = {
        {"an instance's folder", flatpak + "/2095481352/tmp/.wine-" + uid, ""},
        {"a link in place of an app's folder", "/elsewhere/tmp/.wine-" + uid,
         flatpak + "/com.example.Link"},
        {".flatpak, a link", "/elsewhere/com.example.App/tmp/.wine-" + uid, flatpak},
    };
    for (const NotLookedInCase& c : cases) {
        TearDown();
        SetUp();
        const std::string server = folder + c.locked + "/" + ServerName();
        MakeFolders(folder, server);
        if (!c.link.empty()) {
            // Makes the folder that the link goes into, not the link's own path: for ".flatpak"
            // that is the user's run-time folder, for "com.example.Link" it is .flatpak. The
            // target exists already, as the server folder lies below it.
            MakeFolders(folder, folder + c.link.substr(0, c.link.rfind('/')));
            ASSERT_EQ(0, symlink((folder + "/elsewhere").c_str(), (folder + c.link).c_str()));
        }
        const CLockHoldingChild wineserver(server + "/lock", "wineserver", 60000);
        ASSERT_TRUE(wineserver.Holding()) << c.what;
        // Only the server's folder is recorded, because Take rightly makes folders elsewhere in
        // the test's tree.
        const std::string before = TreeOf(server);
        SeenServer seen;
        EXPECT_FALSE(
            FindServingWineserver(prefixFd.Get(), prefix, prefixInfo, Settings().places, seen))
            << c.what;
        std::string message;
        // Succeeds although a wineserver holds a lock there, which shows that Take neither waits
        // for that lock nor tries to hold it.
        EXPECT_EQ(ERROR_SUCCESS, Take(Waiting(300), message)) << c.what << ": " << message;
        lock.Release();
        EXPECT_EQ(before, TreeOf(server)) << c.what;
    }
}

TEST_F(ServerLockTest, FlatpaksFoldersOthersCouldHavePutThereAreRefusedAsUpstreamsAre) {
    struct FolderCase {
        const char* what;
        // Both functions get the path of the app's tmp and work out the app's folder from it by
        // cutting off the last part.
        std::function<void(const std::string& tmp)> plant;  ///< given an app's tmp
        std::function<std::string(const std::string& tmp)> message;
    };
    const std::string upstream = "/.wine-" + std::to_string(getuid());
    const FolderCase cases[] = {
        {"the app's tmp, a link",
         [this](const std::string& tmp) {
             // Makes the app's folder but not its tmp, since symlink fails where something already
             // has that name.
             MakeFolders(folder, tmp.substr(0, tmp.rfind('/')));
             mkdir((folder + "/elsewhere").c_str(), 0700);
             symlink((folder + "/elsewhere").c_str(), tmp.c_str());
         },
         [](const std::string& tmp) {
             return "The folder " + tmp +
                    ", which holds the wineserver's folder, is a symbolic link.";
         }},
        {"the app's folder, writable by all",
         [](const std::string& tmp) { chmod(tmp.substr(0, tmp.rfind('/')).c_str(), 0777); },
         [](const std::string& tmp) {
             return "The folder " + tmp.substr(0, tmp.rfind('/')) +
                    ", which holds the wineserver's folder, can be written by other users (mode "
                    "0777).";
         }},
        {"upstream's folder in it, open to others",
         [upstream](const std::string& tmp) {
             mkdir((tmp + upstream).c_str(), 0700);
             chmod((tmp + upstream).c_str(), 0755);
         },
         [upstream](const std::string& tmp) {
             return "The wineserver's folder " + tmp + upstream +
                    " is open to other users (mode 0755), which Wine refuses too.";
         }},
    };
    for (const FolderCase& c : cases) {
        TearDown();
        SetUp();
        const std::string tmpOfApp = FlatpakTmp("com.example.App");
        // Rows that call themselves "a link" plant tmp on their own, and a folder made here would
        // be in their way. The text of `what` thus steers the test, and a new row that plants a
        // link must have these words in it.
        if (std::string(c.what).find("a link") == std::string::npos) {
            MakeFolders(folder, tmpOfApp);
        }
        c.plant(tmpOfApp);
        std::string message;
        EXPECT_EQ(ERROR_ACCESS_DENIED, Take(Settings(), message)) << c.what;
        EXPECT_EQ(c.message(tmpOfApp), message) << c.what;
        // A refusal in one place must let go of the locks already taken in others, so nothing may
        // count as held.
        EXPECT_FALSE(lock.Held());
    }
}

TEST_F(ServerLockTest, VesksTakeTheirTurnsAndOneStillAtWorkAfterTheWaitIsRefused) {
    int channel[2];
    ASSERT_EQ(0, pipe(channel));
    const pid_t first = TakeInChild(Settings(), 300, channel[1]);
    char taken = 0;
    // Waits for the child's byte. Without it the parent could reach Take first, and the test would
    // show nothing about waiting.
    ASSERT_EQ(1, read(channel[0], &taken, 1));
    ASSERT_EQ(1, taken);
    EXPECT_EQ(LockHolder::kVesk, IdentifyLockHolder(first));
    std::string message;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ERROR_SUCCESS, Take(Waiting(10000), message)) << message;
    // The child holds for 300 milliseconds, but the clock here starts a little after it took the
    // lock, hence the lower bound of 200.
    EXPECT_GE(Since(start), 200) << "waited for its turn";
    int status = -1;
    waitpid(first, &status, 0);
    // 0 means that the child ended by itself and had the lock, so the wait was for a real turn.
    EXPECT_EQ(0, status);
    // Has to come before the second child starts, which would otherwise find the lock held by this
    // process.
    lock.Release();

    const pid_t slow = TakeInChild(Settings(), 60000, channel[1]);
    ASSERT_EQ(1, read(channel[0], &taken, 1));
    ASSERT_EQ(1, taken);
    EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, Take(Waiting(200), message));
    // The whole message is compared, with the child's pid. The wait of 200 milliseconds is given
    // as 0.2 seconds.
    EXPECT_EQ("The Wine prefix " + prefix + " is in use by another vesk (pid " +
                  std::to_string(slow) + "), still at work after 0.2 seconds.",
              message);
    // The child would go on holding for the rest of its minute. waitpid then collects it, so that
    // no ended child is left behind.
    kill(slow, SIGKILL);
    waitpid(slow, nullptr, 0);
    close(channel[0]);
    close(channel[1]);
}

/// Its own SIGALRM ends the wait of a CFirstAlarmKeeper; it does nothing else.
void OnKeeperFallback(int) {}

/// A child process that traces this one (ptrace) and keeps the first SIGALRM
/// from it, as though that signal had come just before the wait it was to
/// end began to block, then lets the next one through and ends. When no next
/// one comes, it ends the process `holder` after `fallbackSeconds`, so that a
/// wait that nothing else would end still ends.
class CFirstAlarmKeeper {
  public:
    // Starts the tracer and returns only when it has said whether it could attach, so the caller
    // can ask Tracing at once. `holder` is the process whose end would free what the traced one
    // waits for.
    CFirstAlarmKeeper(pid_t holder, unsigned fallbackSeconds) {
        // Read before the fork, as the child needs the pid of this process and getpid would give
        // it its own.
        const pid_t traced = getpid();
        int channel[2];
        if (pipe(channel) != 0) {
            return;
        }
        // Where only an ancestor may trace a process (Yama), this child may too.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        // Comes after the permission above, since the child may try to attach as soon as it runs.
        pid_ = fork();
        if (pid_ == 0) {
            close(channel[0]);
            // PTRACE_SEIZE attaches without stopping this process, so no extra stop signal gets
            // mixed up with the ones to be counted.
            const char seized = ptrace(PTRACE_SEIZE, traced, nullptr, nullptr) == 0 ? 1 : 0;
            if (write(channel[1], &seized, 1) != 1 || seized == 0) {
                _exit(3);
            }
            // The handler is set without SA_RESTART, so the child's own alarm makes its waitpid
            // return with an error, and the loop ends. Without a handler SIGALRM would end the
            // child before it could end `holder`.
            struct sigaction fallback {};
            fallback.sa_handler = OnKeeperFallback;
            sigemptyset(&fallback.sa_mask);
            sigaction(SIGALRM, &fallback, nullptr);
            alarm(fallbackSeconds);
            bool kept = false;
            int status = 0;
            // Each turn is one stop of the traced process. The loop ends when that process has
            // ended or when waitpid is interrupted by the fallback alarm.
            while (waitpid(traced, &status, __WALL) == traced && WIFSTOPPED(status)) {
                const int signal = WSTOPSIG(status);
                // The second SIGALRM is handed on while detaching, so the traced process gets it
                // as if nobody had been in between, and the status 0 tells that the plan worked.
                if (signal == SIGALRM && kept) {
                    ptrace(PTRACE_DETACH, traced, nullptr, Signal(SIGALRM));
                    _exit(0);
                }
                kept = kept || signal == SIGALRM;
                // Any other signal goes on; a stop of another kind passes.
                const bool passed = signal != SIGALRM && (status >> 16) == 0;
                // The process goes on with the signal given here, and 0 means none, so the first
                // SIGALRM vanishes. On Linux its stop has the status 0x0e7f: the signal is 14,
                // kept becomes true, and 0 is passed. The next one finds kept set and takes the
                // branch above.
                ptrace(PTRACE_CONT, traced, nullptr, Signal(passed ? signal : 0));
            }
            // Reached when no second SIGALRM came. Ending the holder frees the lock, so a wait
            // that had lost its only signal still comes to an end and the test can report it.
            kill(holder, SIGKILL);
            // 1 says that one signal was kept and no other followed, 2 that none came at all. Both
            // count as failure for the parent.
            _exit(kept ? 1 : 2);
        }
        // The parent's copy of the writing end must be closed before the read, or a child that
        // ended without a word would leave the read waiting for ever instead of returning 0.
        close(channel[1]);
        char seized = 0;
        tracing_ = pid_ > 0 && read(channel[0], &seized, 1) == 1 && seized == 1;
        close(channel[0]);
        // Takes the permission back once the child has answered. An attachment that was made stays
        // in force.
        prctl(PR_SET_PTRACER, 0, 0, 0, 0);
    }
    ~CFirstAlarmKeeper() {
        // Ends a keeper that is still at work; the kernel detaches a tracer's processes when it
        // ends, so this process then runs on untraced.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would hold the same pid, and two destructors would signal and collect it.
    CFirstAlarmKeeper(const CFirstAlarmKeeper&) = delete;
    CFirstAlarmKeeper& operator=(const CFirstAlarmKeeper&) = delete;

    /// Whether it traces this process (tracing may be forbidden here).
    bool Tracing() const { return tracing_; }
    /// Waits for its end: whether it kept one SIGALRM and let the next through.
    bool KeptOneAndLetTheNextThrough() {
        int status = -1;
        const bool ended = pid_ > 0 && waitpid(pid_, &status, 0) == pid_;
        // The child has been collected, and its number may go to another process, so the
        // destructor must not send a signal to it. A second call finds no child and returns false.
        pid_ = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    /// A signal as ptrace takes it.
    static void* Signal(int signal) {
        // ptrace declares this argument as a pointer but reads the signal's number from its value,
        // so the number is widened to a pointer's size and nothing is pointed at.
        return reinterpret_cast<void*>(static_cast<intptr_t>(signal));
    }

    // Stays -1 when the pipe or the fork fails, and then there is no child to end or to wait for.
    pid_t pid_ = -1;
    bool tracing_ = false;
};

TEST_F(ServerLockTest, AWaitForTheTurnEndsAtItsDeadlineThoughTheFirstSignalToEndItIsLost) {
    int channel[2];
    ASSERT_EQ(0, pipe(channel));
    const pid_t slow = TakeInChild(Settings(), 60000, channel[1]);
    char taken = 0;
    // The lock must be held before the keeper starts, so that the only SIGALRM signals it meets
    // are those of the wait below.
    ASSERT_EQ(1, read(channel[0], &taken, 1));
    ASSERT_EQ(1, taken);
    close(channel[0]);
    close(channel[1]);
    bool traced = false;
    {
        // 30 seconds lie well above the wait of 0.2 and below the 60 for which `slow` holds, so
        // the fallback acts only when the wait has hung, and before the lock would come free by
        // itself.
        CFirstAlarmKeeper keeper(slow, 30);
        traced = keeper.Tracing();
        // Without tracing no signal would be lost, and the wait would show nothing that the test
        // before has not shown.
        if (traced) {
            std::string message;
            EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, Take(Waiting(200), message));
            EXPECT_EQ("The Wine prefix " + prefix + " is in use by another vesk (pid " +
                          std::to_string(slow) + "), still at work after 0.2 seconds.",
                      message);
            // Shows that a second signal was sent after the first was lost; the refusal alone
            // could also have come about in some other way.
            EXPECT_TRUE(keeper.KeptOneAndLetTheNextThrough());
        }
    }
    // Stands outside of the block so that the holder is ended whether or not tracing was allowed,
    // and after the keeper has gone.
    kill(slow, SIGKILL);
    waitpid(slow, nullptr, 0);
    // GTEST_SKIP returns from the test, so it has to come after the child has been ended and
    // collected.
    if (!traced) {
        GTEST_SKIP() << "needs to trace itself from a child process (ptrace), not allowed here";
    }
}

TEST_F(ServerLockTest, AnotherVeskHoldingTheWineserversByteIsWaitedFor) {
    const std::string lockPath = MakeServerFolder();
    // A child of this test program is the same program: another vesk.
    const CLockHoldingChild vesk(lockPath, nullptr, 200);
    ASSERT_TRUE(vesk.Holding());
    EXPECT_EQ(LockHolder::kVesk, IdentifyLockHolder(vesk.Pid()));
    std::string message;
    ASSERT_EQ(ERROR_SUCCESS, Take(Settings(), message)) << message;
    EXPECT_EQ(getpid(), LockHolderSeenByOthers(lockPath));
}

TEST_F(ServerLockTest, ALockFileOthersCouldHavePutThereIsRefused) {
    struct LockCase {
        const char* what;
        // The parameter hides the fixture's member of the same name, so within these functions
        // `lock` is a path.
        std::function<void(const std::string& lock)> plant;
        const char* tail;  ///< what the refusal says after the lock's path
        bool needsRoot;
    };
    const LockCase cases[] = {
        {"a link to a file of ours",
         [this](const std::string& lock) {
             // The target is an empty file of this user that others cannot write, so nothing but
             // the link speaks against it.
             const std::string target = folder + "/target";
             close(open(target.c_str(), O_WRONLY | O_CREAT, 0600));
             symlink(target.c_str(), lock.c_str());
         },
         " is a symbolic link.", false},
        {"a folder", [](const std::string& lock) { mkdir(lock.c_str(), 0700); }, " is not a file.",
         false},
        {"a named pipe", [](const std::string& lock) { mkfifo(lock.c_str(), 0600); },
         " is not a file.", false},
        {"writable by all",
         [](const std::string& lock) {
             close(open(lock.c_str(), O_WRONLY | O_CREAT, 0600));
             // chmod is needed because the umask usually takes the writing right for others from a
             // mode given to open.
             chmod(lock.c_str(), 0666);
         },
         " can be written by other users (mode 0666).", false},
        {"another user's",
         [](const std::string& lock) {
             close(open(lock.c_str(), O_WRONLY | O_CREAT, 0600));
             chown(lock.c_str(), kOtherUser, kOtherUser);
         },
         " belongs to another user.", true},
    };
    for (const LockCase& c : cases) {
        if (c.needsRoot && !RunningAsRoot()) {
            continue;
        }
        // Debian's Wine's place, upstream's, and upstream's in a Flatpak sandbox.
        for (const int place : {0, 1, 2}) {
            TearDown();
            SetUp();
            // Runs for all three places, so in the second and third the first one is in order and
            // the refusal can come only from the planted file.
            std::string lockPath = MakeServerFolder();
            if (place != 0) {
                lockPath = place == 1 ? UpstreamLockPath() : FlatpakLockPath("com.example.App");
                // Here only the folders above the lock are made. For the sandbox this also gives
                // the app its .wine- folder, without which Take would pass the place by.
                MakeFolders(folder, lockPath.substr(0, lockPath.rfind('/')));
            }
            c.plant(lockPath);
            std::string message;
            EXPECT_EQ(ERROR_ACCESS_DENIED, Take(Settings(), message)) << c.what;
            // The message names the full path of the lock, which shows that the refusal came from
            // the place meant in this pass.
            EXPECT_EQ("The wineserver's lock " + lockPath + c.tail, message) << c.what;
            EXPECT_FALSE(lock.Held());
        }
    }
}

TEST_F(ServerLockTest, UpstreamsFolderOpenToOthersIsRefusedAsThatWineRefusesIt) {
    const std::string upstream = slashTmp + "/.wine-" + std::to_string(getuid());
    // Made private and then opened by chmod, so the mode is exactly 0755 under any umask, as the
    // message quotes it.
    ASSERT_EQ(0, mkdir(upstream.c_str(), 0700));
    ASSERT_EQ(0, chmod(upstream.c_str(), 0755));
    std::string message;
    EXPECT_EQ(ERROR_ACCESS_DENIED, Take(Settings(), message));
    EXPECT_EQ("The wineserver's folder " + upstream +
                  " is open to other users (mode 0755), which Wine refuses too.",
              message);
}

TEST(LockHolder, OnlyTheSameProgramCountsAsAnotherVesk) {
    EXPECT_EQ(LockHolder::kVesk, IdentifyLockHolder(getpid()));
    // The kernel gives 0 for the holder of a lock when that process lies in a pid namespace that
    // cannot be seen from here. Such a holder counts as a server, since nothing shows that it is a
    // vesk.
    EXPECT_EQ(LockHolder::kServer, IdentifyLockHolder(0)) << "a holder out of sight";
    // Process 1 is there on every running system and is not this test program, so it serves as the
    // foreign program without starting one.
    EXPECT_EQ(LockHolder::kServer, IdentifyLockHolder(1)) << "another program";
}

}  // namespace
