// A mapped file that another program cuts short reads as zeros past its new
// end and says so, instead of ending the process; a copy changes in memory
// alone and grows inside its reserve.
#include "platform/posix/files/mapped_file.h"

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

TEST(MappedFileTest, ACopyChangesInMemoryAndGrowsInItsReserve) {
    char path[] = "/tmp/vesk-mapped-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text(4096 + 10, 'r');
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    CMappedFile copy;
    ASSERT_TRUE(copy.MapCopy(fd, text.size(), text.size(), size_t{16} * 4096));
    char* bytes = copy.CopyBytes();
    ASSERT_NE(nullptr, bytes);
    bytes[0] = 'w';
    EXPECT_EQ('w', copy.Text()[0]);
    char first = 0;
    ASSERT_EQ(1, pread(fd, &first, 1, 0));
    EXPECT_EQ('r', first);              // the file itself is never written
    EXPECT_EQ('\0', bytes[4096 + 20]);  // past the file's end, in its last page
    ASSERT_TRUE(copy.Extend(size_t{3} * 4096));
    EXPECT_EQ(bytes, copy.CopyBytes());
    EXPECT_EQ(3u * 4096, copy.Text().size());
    bytes[3 * 4096 - 1] = 'x';
    EXPECT_FALSE(copy.Extend(size_t{17} * 4096));
    CMappedFile plain;
    ASSERT_TRUE(plain.Map(fd, text.size()));
    EXPECT_EQ(nullptr, plain.CopyBytes());
    close(fd);
    unlink(path);
}

}  // namespace
