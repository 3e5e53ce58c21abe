// A mapped file that another program cuts short reads as zeros past its new
// end and says so, instead of ending the process.
#include "platform/posix/wine_prefix/prefix_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

TEST(MappedFileTest, AFileCutShortUnderTheMappingReadsAsZerosAndIsMarkedChanged) {
    char path[] = "/tmp/vesk-mapped-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Pages of the size the system maps, as the mapping itself asks.
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const std::string text(3 * page + 10, 'r');
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    CMappedFile file;
    ASSERT_TRUE(file.Map(fd, text.size()));
    EXPECT_EQ(text, std::string(file.Text()));
    EXPECT_FALSE(file.Changed());
    ASSERT_EQ(0, ftruncate(fd, 100));
    EXPECT_EQ('r', file.Text()[99]);
    EXPECT_EQ('\0', file.Text()[2 * page + 1]);  // a page the file no longer has
    EXPECT_TRUE(file.Changed());
    // A new mapping starts unchanged.
    CMappedFile again;
    ASSERT_TRUE(again.Map(fd, 100));
    EXPECT_FALSE(again.Changed());
    close(fd);
    unlink(path);
}

}  // namespace
