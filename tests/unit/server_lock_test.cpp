// The wineserver's lock of a prefix: taken when free and held for the rest
// of the process, refused with the holder's pid while a wineserver holds it,
// waited for while another vesk does.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/posix/wine_prefix/lock_holder.h"
#include "platform/posix/wine_prefix/server_lock.h"
#include "wine_prefix_fixture.h"

namespace {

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
