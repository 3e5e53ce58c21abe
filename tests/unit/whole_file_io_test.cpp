// Whole reads and writes: every byte asked for, the file's end, or errno,
// however the system splits or interrupts the calls.
#include "platform/posix/files/whole_file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "test_folders.h"

namespace {

/// A file holding `text` in a folder of the test's own.
class WholeFileIoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = MakeTestFolder("vesk-whole-io");
        ASSERT_FALSE(folder_.empty());
        path_ = folder_ + "/file";
    }
    void TearDown() override { RemoveTree(folder_); }

    /// Opens the file, made with `text`, with `flags`.
    int Open(const std::string& text, int flags) {
        // O_TRUNC clears what an earlier call in the same test left, so the file holds `text`
        // alone. The bytes go in through a separate read-write descriptor, which lets the returned
        // one be read-only and start at offset 0.
        const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_EQ(0, WriteAt(fd, text.data(), text.size(), 0));
        close(fd);
        return open(path_.c_str(), flags | O_CLOEXEC);
    }

    std::string folder_;
    std::string path_;
};

TEST_F(WholeFileIoTest, ReadAtGivesWhatIsThereUpToTheEnd) {
    const int fd = Open("abcdefgh", O_RDONLY);
    ASSERT_GE(fd, 0);
    struct Case {
        size_t size;
        off_t offset;
        const char* expected;
    };
    // Asking for 10 bytes at offset 5 of the 8 gives 3, "fgh". Starting at the end (8) or past it
    // (100) is a success with no bytes, not an error.
    const Case cases[] = {
        {8, 0, "abcdefgh"}, {3, 2, "cde"}, {10, 5, "fgh"}, {4, 8, ""}, {4, 100, ""},
    };
    for (const Case& c : cases) {
        char bytes[16] = {};
        size_t got = 99;
        EXPECT_EQ(0, ReadAt(fd, bytes, c.size, c.offset, got)) << c.offset;
        EXPECT_EQ(std::string(c.expected), std::string(bytes, got)) << c.size << " at " << c.offset;
    }
    close(fd);
    char byte = 0;
    size_t got = 0;
    EXPECT_EQ(EBADF, ReadAt(fd, &byte, 1, 0, got));
}

TEST_F(WholeFileIoTest, ReadUpToStopsAtTheLimitOrTheEndWhateverSizeWasExpected) {
    const std::string text(10000, 'x');
    struct Case {
        size_t limit;
        size_t expected;
        size_t size;
    };
    // An expected size too small, right, too big or unknown; a limit below the end.
    const Case cases[] = {
        {20000, 10, 10000}, {20000, 10000, 10000}, {20000, 50000, 10000},
        {20000, 0, 10000},  {16, 0, 16},           {9999, 10000, 9999},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        const int fd = Open(text, O_RDONLY);
        // The old content must be replaced, not appended to: with the limit 0 the string has to
        // come back empty.
        std::string bytes = "left over";
        EXPECT_EQ(0, ReadUpTo(fd, c.limit, bytes, c.expected));
        EXPECT_EQ(text.substr(0, c.size), bytes) << c.limit << " " << c.expected;
        close(fd);
    }
    std::string bytes;
    EXPECT_EQ(EBADF, ReadUpTo(-1, 10, bytes));
}

// Has nothing to do but exist: SIGUSR1's default action would end the process, and an ignored
// signal would not interrupt the read.
void OnSignal(int) {}

TEST_F(WholeFileIoTest, ReadUpToGoesOnAfterAnInterruptedRead) {
    // A handler without SA_RESTART: the blocked read returns EINTR.
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    const pthread_t reader = pthread_self();
    std::thread writer([&] {
        for (const char* piece : {"one ", "two ", "three"}) {
            // The first pause gives the reader time to block in its read before the signal comes,
            // the second to block again before the piece is written, so that each piece follows an
            // interruption.
            usleep(50000);
            pthread_kill(reader, SIGUSR1);
            usleep(50000);
            EXPECT_EQ(static_cast<ssize_t>(strlen(piece)), write(ends[1], piece, strlen(piece)));
        }
        // The three pieces make 13 bytes of the 100 allowed, so it is the end of the pipe that
        // lets ReadUpTo return.
        close(ends[1]);
    });
    std::string bytes;
    EXPECT_EQ(0, ReadUpTo(ends[0], 100, bytes));
    writer.join();
    close(ends[0]);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ("one two three", bytes);
}

TEST_F(WholeFileIoTest, WriteAtPutsEveryByteInPlaceOrSaysWhy) {
    const int fd = Open("0123456789", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, WriteAt(fd, "ab", 2, 3));
    EXPECT_EQ(0, WriteAt(fd, "end", 3, 12));
    close(fd);
    // Ten bytes and a write at 12 leave a gap at 10 and 11 that reads as zeros: 10 + 2 + 3 = 15.
    // The length is given because the literal would otherwise stop at the first zero.
    EXPECT_EQ(std::string("012ab56789\0\0end", 15), FileBytes(path_));

    // /dev/full refuses writes with ENOSPC, which stands for a full disk without filling one.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(ENOSPC, WriteAt(full, "x", 1, 0));
    close(full);
    const int readOnly = Open("x", O_RDONLY);
    EXPECT_EQ(EBADF, WriteAt(readOnly, "y", 1, 0));
    close(readOnly);
}

}  // namespace
