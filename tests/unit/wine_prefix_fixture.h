// A stand-in for a Wine prefix and the places where Wine keeps its server
// folders, all in a new private temporary folder for each test, and child
// processes that hold a wineserver's lock as a wineserver or another vesk
// would.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/posix/trusted_files.h"
#include "platform/posix/wine_prefix/server_lock.h"
#include "test_folders.h"

/// A folder `prefix` (the prefix, opened as a caller opens it), `tmp` (the
/// temporary folder, as TMPDIR), `run` (in place of /run/user, without a
/// folder for this user until a test makes one) and `slashTmp` (in place of
/// /tmp, where upstream's Wine keeps its folder), in a temporary folder
/// removed after the test.
class WinePrefixTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    /// Settings that find the server folder in this test's folders.
    ServerLockSettings Settings() const;
    /// The server folder's name for this test's prefix.
    std::string ServerName() const;
    /// Makes `run`/UID, this user's run-time folder there, mode 0700.
    std::string MakeRunTimeFolder();
    /// The name that the prefix's file `wineserver` holds, or "<missing>".
    std::string NameInPrefix() const;
    /// Takes `lock` on this test's prefix with `settings`, its detail into
    /// `message` ("" for none).
    LONG Take(const ServerLockSettings& settings, std::string& message);
    /// The lock file of upstream's Wine for this test's prefix.
    std::string UpstreamLockPath() const;
    /// Removes upstream's server folder for this test's prefix from the real
    /// /tmp, with its lock: what a write of the engine made there.
    void RemoveUpstreamFolder() const;

    std::string folder;    ///< the test's own temporary folder
    std::string prefix;    ///< the prefix folder in it
    std::string tmp;       ///< the temporary folder in it
    std::string run;       ///< the stand-in for /run/user in it
    std::string slashTmp;  ///< the stand-in for /tmp in it
    CDescriptor prefixFd;
    CServerLock lock;  ///< what Take takes
    struct stat prefixInfo {};
};

/// The detail of the failure `code` (failure_detail.h) that a call returned,
/// or "" for none.
std::string DetailOf(LONG code);

/// The pid that holds a write lock on byte 0 of the file at `path`, as
/// another process sees it (0 when none): asked from a child process, since
/// a process never sees its own locks.
pid_t LockHolderSeenByOthers(const std::string& path);

/// A child process named `command` that works in the folder `folder`, as a
/// wineserver works in its server folder, until it is ended.
class CWorkingChild {
  public:
    CWorkingChild(const std::string& folder, const char* command);
    ~CWorkingChild();
    CWorkingChild(const CWorkingChild&) = delete;
    CWorkingChild& operator=(const CWorkingChild&) = delete;

    pid_t Pid() const { return pid_; }
    /// Whether the child got to its folder.
    bool Working() const { return working_; }

  private:
    pid_t pid_ = -1;
    bool working_ = false;
};

/// A child process that holds the write lock on byte 0 of a file.
class CLockHoldingChild {
  public:
    /// Starts a child that takes the lock of `path` and holds it for
    /// `holdMilliseconds` (or until it is ended), under the command name
    /// `command` (null: the test program's own, as another vesk has it).
    /// Returns once the child holds the lock.
    CLockHoldingChild(const std::string& path, const char* command, int holdMilliseconds);
    /// Ends the child if it still runs.
    ~CLockHoldingChild();
    CLockHoldingChild(const CLockHoldingChild&) = delete;
    CLockHoldingChild& operator=(const CLockHoldingChild&) = delete;

    pid_t Pid() const { return pid_; }
    /// Whether the child took the lock.
    bool Holding() const { return holding_; }

  private:
    pid_t pid_ = -1;
    bool holding_ = false;
};
