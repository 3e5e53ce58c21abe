// A process's name, as the kernel shows it, or nothing for a process that is gone.
#include "platform/posix/files/process_name.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

TEST(ProcessNameTest, NamesARunningProcessWithoutTheLineBreak) {
    char saved[32] = {};
    ASSERT_EQ(0, prctl(PR_GET_NAME, saved));
    // Fifteen bytes is the longest name the kernel keeps, since its 16-byte limit counts the
    // closing NUL; a longer one would come back cut.
    for (const char* name : {"vesk-probe", "fifteen-bytes-x", "a"}) {
        ASSERT_EQ(0, prctl(PR_SET_NAME, name));
        EXPECT_EQ(name, ProcessName(getpid()));
        EXPECT_EQ(name, CommandNameAt("/proc/self"));
    }
    ASSERT_EQ(0, prctl(PR_SET_NAME, saved));
}

TEST(ProcessNameTest, AProcessThatIsGoneHasNoName) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit skips the exit handlers and stdio buffers that the child copied from the test
        // process.
        _exit(0);
    }
    int status = 0;
    // Until it is reaped, an exited child stays a zombie that still has its /proc entry and name.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_EQ("", ProcessName(child));
    EXPECT_EQ("", CommandNameAt("/proc/no-such-process"));
}

}  // namespace
