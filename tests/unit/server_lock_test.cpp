// The wineserver's lock of a prefix. Where its folder is found, and what is
// made on the way when it is missing: as the Wine installed here finds and
// makes it, and nothing that another user could have put there is taken.
// The lock: taken when free and held for the rest of the process, refused
// with the holder's pid while a wineserver holds it, waited for while
// another vesk does.
#include "platform/posix/wine_prefix/server_lock.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <string>

#include "platform/posix/failure_detail.h"
#include "scoped_environment.h"
#include "wine_prefix_fixture.h"

namespace {

// ---- The server folder ----------------------------------------------------------

/// Whether `name` is what mkdtemp makes of "wine-XXXXXX".
bool LooksMadeByMkdtemp(const std::string& name) {
    if (name.size() != 11 || name.compare(0, 5, "wine-") != 0) {
        return false;
    }
    for (size_t i = 5; i < name.size(); ++i) {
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
    const PlacesCase cases[] = {{nullptr, false}, {"", true}, {"/x/y/", true}, {"rel", true}};
    for (const PlacesCase& c : cases) {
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
    EXPECT_TRUE(LooksMadeByMkdtemp(name)) << name;
    EXPECT_EQ(0400, ModeOf(prefix + "/wineserver"));
    EXPECT_EQ(0700, ModeOf(tmp + "/" + name));
    EXPECT_EQ(tmp + "/" + name + "/" + ServerName(), server.path);
    EXPECT_EQ(0700, ModeOf(server.path));
    struct stat opened;
    struct stat named;
    ASSERT_EQ(0, fstat(server.fd.Get(), &opened));
    ASSERT_EQ(0, stat(server.path.c_str(), &named));
    EXPECT_EQ(named.st_ino, opened.st_ino);

    // Found again as it is, nothing new made.
    ServerFolder again;
    ASSERT_EQ(ERROR_SUCCESS, Open(Settings().places, again, message)) << message;
    EXPECT_EQ(server.path, again.path);
    EXPECT_EQ(name, NameInPrefix());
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
    EXPECT_EQ(0, rmdir(tmp.c_str())) << "the temporary folder is not used";
}

TEST_F(ServerFolderTest, ARunTimeFolderThatDoesNotOpenAsAFolderLeavesTheTemporaryOne) {
    const std::string runtime = run + "/" + std::to_string(getuid());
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
        places.tmpdir = c.tmpdir;
        ServerFolder server;
        std::string message;
        ASSERT_EQ(ERROR_SUCCESS, Open(places, server, message)) << message;
        const std::string name = NameInPrefix();
        EXPECT_EQ(0700, ModeOf(c.base + "/" + name + "/" + ServerName())) << c.tmpdir;
        EXPECT_EQ(c.base + "/" + name + "/" + ServerName(), server.path);
        unlink((prefix + "/wineserver").c_str());
    }
}

TEST_F(ServerFolderTest, ASharedTemporaryFolderServesWhenSticky) {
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
    chmod(p.nameFile.c_str(), mode);
}

/// Names wine-Planted in the prefix and makes that folder with `mode`.
void PlantWineFolder(const PlantedPaths& p, mode_t mode) {
    WriteName(p, "wine-Planted", 0400);
    mkdir(p.wine.c_str(), 0700);
    chmod(p.wine.c_str(), mode);
}

TEST_F(ServerFolderTest, WhatAnotherUserCouldHavePutThereIsRefused) {
    using Plant = std::function<void(const PlantedPaths&)>;
    using Line = std::function<std::string(const PlantedPaths&)>;
    struct RefusalCase {
        const char* what;
        Plant plant;
        Line message;
        LONG code;
        bool needsRoot;
    };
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
        if (c.needsRoot && !RunningAsRoot()) {
            continue;
        }
        TearDown();
        SetUp();
        const std::string wine = tmp + "/wine-Planted";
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

// ---- The lock -------------------------------------------------------------------

/// How many descriptors this process has open.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

class ServerLockTest : public WinePrefixTest {
  protected:
    /// The path of the lock file, once the server folder exists.
    std::string LockPath() const {
        return tmp + "/" + NameInPrefix() + "/" + ServerName() + "/lock";
    }
    /// Makes the server folder as a first TakeServerLock would, without the lock.
    std::string MakeServerFolder() {
        ServerFolder server;
        const LONG result =
            OpenServerFolder(prefixFd.Get(), prefix, prefixInfo, Settings().places, server);
        EXPECT_EQ(ERROR_SUCCESS, result) << DetailOf(result);
        return LockPath();
    }
    /// The refusal while a wineserver with `pid` holds the lock.
    std::string ServerHolds(pid_t pid) const {
        return "The Wine prefix " + prefix + " is in use: a wineserver (pid " +
               std::to_string(pid) +
               ") serves it, and would save over any change. Stop it with `wineserver -k`, wait "
               "for its end with `wineserver -w`, or run vesk.exe through Wine.";
    }
};

TEST_F(ServerLockTest, AFreeLockIsTakenAndHeldAsAWineserverHoldsIt) {
    std::string message;
    ASSERT_EQ(ERROR_SUCCESS, Take(Settings(), message)) << message;
    EXPECT_EQ("", message);
    EXPECT_EQ(getpid(), LockHolderSeenByOthers(LockPath()));
    EXPECT_EQ(0600, ModeOf(LockPath()));
    // (Never read here: closing any descriptor of the file would let go of the lock.)
    struct stat info;
    ASSERT_EQ(0, stat(LockPath().c_str(), &info));
    EXPECT_EQ(0, info.st_size);

    // A wineserver starting now finds it taken.
    const CLockHoldingChild server(LockPath(), "wineserver64", 0);
    EXPECT_FALSE(server.Holding());
}

TEST_F(ServerLockTest, TakenAgainItIsNeverOpenedTwiceAndStaysHeld) {
    std::string message;
    ASSERT_EQ(ERROR_SUCCESS, Take(Settings(), message)) << message;
    const int descriptors = OpenDescriptors();
    for (int again = 0; again < 3; ++again) {
        ASSERT_EQ(ERROR_SUCCESS, Take(Settings(), message)) << message;
    }
    EXPECT_EQ(descriptors, OpenDescriptors());
    EXPECT_EQ(getpid(), LockHolderSeenByOthers(LockPath()));
}

TEST_F(ServerLockTest, AWineserverHoldingItIsRefusedAtOnceWithItsPid) {
    const std::string lock = MakeServerFolder();
    const CLockHoldingChild server(lock, "wineserver64", 60000);
    ASSERT_TRUE(server.Holding());
    std::string message;
    EXPECT_EQ(kServerLockHeld, Take(Settings(), message));
    EXPECT_EQ(ServerHolds(server.Pid()), message);
    EXPECT_EQ(server.Pid(), LockHolderSeenByOthers(lock));
}

TEST_F(ServerLockTest, AWineserverOfAnotherWineIsSeenWhereThatWineKeepsItsLock) {
    // Upstream's Wine and Proton's keep the server's folder in /tmp/.wine-UID.
    ServerLockSettings settings = Settings();
    settings.places.defaultTmp = folder + "/upstream-tmp";
    const std::string server =
        settings.places.defaultTmp + "/.wine-" + std::to_string(getuid()) + "/" + ServerName();
    for (const std::string& made :
         {settings.places.defaultTmp,
          settings.places.defaultTmp + "/.wine-" + std::to_string(getuid()), server}) {
        ASSERT_EQ(0, mkdir(made.c_str(), 0700)) << made;
    }
    std::string message;
    {
        const CLockHoldingChild proton(server + "/lock", "wineserver", 60000);
        ASSERT_TRUE(proton.Holding());
        EXPECT_EQ(kServerLockHeld, Take(settings, message));
        EXPECT_EQ(ServerHolds(proton.Pid()), message);
        // Asked again, with the lock here held already: still refused.
        message.clear();
        EXPECT_EQ(kServerLockHeld, Take(settings, message));
    }
    // Once it is gone, the lock of the Wine installed here is taken as ever.
    message.clear();
    EXPECT_EQ(ERROR_SUCCESS, Take(settings, message)) << message;
}

TEST_F(ServerLockTest, AnotherVeskIsWaitedForAndTheLockTakenWhenItLetsGo) {
    const std::string lock = MakeServerFolder();
    // A child of this test program is the same program: another vesk.
    const CLockHoldingChild vesk(lock, nullptr, 200);
    ASSERT_TRUE(vesk.Holding());
    EXPECT_EQ(LockHolder::kVesk, IdentifyLockHolder(vesk.Pid()));
    std::string message;
    ASSERT_EQ(ERROR_SUCCESS, Take(Settings(), message)) << message;
    EXPECT_EQ(getpid(), LockHolderSeenByOthers(lock));
}

TEST_F(ServerLockTest, AnotherVeskStillHoldingItAfterTheWaitIsRefused) {
    const std::string lock = MakeServerFolder();
    const CLockHoldingChild vesk(lock, nullptr, 60000);
    ASSERT_TRUE(vesk.Holding());
    ServerLockSettings settings = Settings();
    settings.veskWaitMilliseconds = 200;
    std::string message;
    EXPECT_EQ(kServerLockHeld, Take(settings, message));
    EXPECT_EQ("The Wine prefix " + prefix + " is in use by another vesk (pid " +
                  std::to_string(vesk.Pid()) + "), still at work after 0.2 seconds.",
              message);
    EXPECT_EQ(vesk.Pid(), LockHolderSeenByOthers(lock));
}

TEST_F(ServerLockTest, ALockFileOthersCouldHavePutThereIsRefused) {
    struct LockCase {
        const char* what;
        std::function<void(const std::string& lock)> plant;
        const char* tail;  ///< what the refusal says after the lock's path
        bool needsRoot;
    };
    const LockCase cases[] = {
        {"a link to a file of ours",
         [this](const std::string& lock) {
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
        TearDown();
        SetUp();
        const std::string lock = MakeServerFolder();
        c.plant(lock);
        std::string message;
        EXPECT_EQ(ERROR_ACCESS_DENIED, Take(Settings(), message)) << c.what;
        EXPECT_EQ("The wineserver's lock " + lock + c.tail, message) << c.what;
    }
}

TEST(LockHolder, OnlyTheSameProgramCountsAsAnotherVesk) {
    EXPECT_EQ(LockHolder::kVesk, IdentifyLockHolder(getpid()));
    EXPECT_EQ(LockHolder::kServer, IdentifyLockHolder(0)) << "a holder out of sight";
    EXPECT_EQ(LockHolder::kServer, IdentifyLockHolder(1)) << "another program";
}

}  // namespace
