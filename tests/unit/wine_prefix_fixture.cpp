/*
 * Builds a throwaway prefix with the folders a server lock is looked for in, and starts child
 * processes that hold a lock or work in a folder. Record locks belong to a process and fork does
 * not pass them on, so a lock's outside holder and its observer are both forked children. Each
 * child reports over a pipe, and the parent waits for that report. SetUp must fill prefixInfo
 * before a server folder's name can be derived from it.
 */
#include "wine_prefix_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/failure_detail.h"
#include "platform/posix/wine_prefix/server_lock.h"

namespace {

/// The write lock on byte 0, as a wineserver holds it.
struct flock ByteZero(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return range;
}

}  // namespace

void WinePrefixTest::SetUp() {
    folder = MakeTestFolder("vesk-wine-lock");
    ASSERT_NE("", folder) << std::strerror(errno);
    prefix = folder + "/prefix";
    tmp = folder + "/tmp";
    run = folder + "/run";
    slashTmp = folder + "/slash-tmp";
    for (const std::string& made : {prefix, tmp, run, slashTmp}) {
        ASSERT_EQ(0, mkdir(made.c_str(), 0755)) << made;
        // The umask can take bits from mkdir's mode; chmod sets 0755 whatever it is.
        chmod(made.c_str(), 0755);
    }
    prefixFd.Reset(open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(prefixFd.IsOpen());
    ASSERT_EQ(0, fstat(prefixFd.Get(), &prefixInfo));
    // A folder of a prefix gone since, whose inode this one took over.
    RemoveUpstreamFolder();
}

void WinePrefixTest::TearDown() {
    lock.Release();
    RemoveUpstreamFolder();
    prefixFd.Reset();
    RemoveTree(folder);
}

void WinePrefixTest::RemoveUpstreamFolder() const {
    const std::string upstream =
        "/tmp/.wine-" + std::to_string(getuid()) + "/" + ServerFolderName(prefixInfo);
    // The lock goes first, since rmdir removes only an empty folder. Results are ignored, as a
    // missing folder is no failure here.
    unlink((upstream + "/lock").c_str());
    rmdir(upstream.c_str());
}

ServerLockSettings WinePrefixTest::Settings() const {
    ServerLockSettings settings;
    settings.places.runUser = run;
    settings.places.uid = getuid();
    settings.places.tmpdirSet = true;
    settings.places.tmpdir = tmp;
    settings.places.defaultTmp = slashTmp;
    return settings;
}

std::string WinePrefixTest::ServerName() const {
    return ServerFolderName(prefixInfo);
}

std::string WinePrefixTest::MakeRunTimeFolder() {
    std::string runtime = run + "/" + std::to_string(getuid());
    EXPECT_EQ(0, mkdir(runtime.c_str(), 0700));
    return runtime;
}

std::string WinePrefixTest::NameInPrefix() const {
    return FileBytes(prefix + "/wineserver");
}

LONG WinePrefixTest::Take(const ServerLockSettings& settings, std::string& message) {
    ForgetFailureDetail();
    const LONG result = lock.Take(prefixFd.Get(), prefix, prefixInfo, settings);
    message = DetailOf(result);
    return result;
}

std::string WinePrefixTest::UpstreamLockPath() const {
    return slashTmp + "/.wine-" + std::to_string(getuid()) + "/" + ServerName() + "/lock";
}

std::string DetailOf(LONG code) {
    const char* detail = FailureDetail(static_cast<DWORD>(code));
    return detail != nullptr ? detail : "";
}

pid_t LockHolderSeenByOthers(const std::string& path) {
    int channel[2];
    if (pipe(channel) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        pid_t holder = -1;
        // Opened in the child only: closing any descriptor of the file in the parent would drop
        // the parent's own locks on it.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock range = ByteZero(F_WRLCK);
        if (fd >= 0 && fcntl(fd, F_GETLK, &range) == 0) {
            // F_GETLK turns the type to F_UNLCK when nothing stands in the way, else fills in the
            // holder's pid. A failed open or query leaves -1.
            holder = range.l_type == F_UNLCK ? 0 : range.l_pid;
        }
        _exit(write(channel[1], &holder, sizeof(holder)) == sizeof(holder) ? 0 : 1);
    }
    // With this end still open, the read below would never see the pipe's end if the child died
    // before writing.
    close(channel[1]);
    pid_t holder = -1;
    if (child < 0 || read(channel[0], &holder, sizeof(holder)) != sizeof(holder)) {
        holder = -1;
    }
    close(channel[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    return holder;
}

CWorkingChild::CWorkingChild(const std::string& folder, const char* command) {
    int channel[2];
    if (pipe(channel) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(channel[0]);
        prctl(PR_SET_NAME, command, 0, 0, 0);
        const char there = chdir(folder.c_str()) == 0 ? 1 : 0;
        // Reported after the calls that set the name and the folder, so the child is in place once
        // the constructor returns with Working() true.
        if (write(channel[1], &there, 1) != 1 || there == 0) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    close(channel[1]);
    char there = 0;
    working_ = pid_ > 0 && read(channel[0], &there, 1) == 1 && there == 1;
    close(channel[0]);
}

CWorkingChild::~CWorkingChild() {
    // A failed pipe or fork leaves pid_ at -1, and kill with -1 would signal every process this
    // user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

CLockHoldingChild::CLockHoldingChild(const std::string& path, const char* command,
                                     int holdMilliseconds) {
    int channel[2];
    if (pipe(channel) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(channel[0]);
        if (command != nullptr) {
            prctl(PR_SET_NAME, command, 0, 0, 0);
        }
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        struct flock range = ByteZero(F_WRLCK);
        // F_SETLK does not wait, so a lock held elsewhere gives 0 and Holding() stays false. The
        // descriptor stays open, since closing it would give up the lock.
        const char taken = fd >= 0 && fcntl(fd, F_SETLK, &range) == 0 ? 1 : 0;
        if (write(channel[1], &taken, 1) != 1 || taken == 0) {
            _exit(1);
        }
        // 1500 ms becomes 1 s and 500000000 ns; nanosleep rejects a nanosecond part of a whole
        // second or more.
        const timespec hold{holdMilliseconds / 1000, (holdMilliseconds % 1000) * 1000000L};
        nanosleep(&hold, nullptr);
        _exit(0);
    }
    close(channel[1]);
    char taken = 0;
    holding_ = pid_ > 0 && read(channel[0], &taken, 1) == 1 && taken == 1;
    close(channel[0]);
}

CLockHoldingChild::~CLockHoldingChild() {
    if (pid_ > 0) {
        // Death releases the lock. A child that ended by itself stays a zombie until waitpid, so
        // its pid cannot have passed to another process.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}
