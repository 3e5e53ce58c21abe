// The folder sync: done on a folder that syncs, taken as done where the file
// system cannot sync a folder, a failure anywhere else.
#include "platform/posix/files/folder_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "test_folders.h"

namespace {

TEST(FolderSyncTest, SyncsAFolderAndTakesAFileSystemThatCannotForDone) {
    const std::string folder = MakeTestFolder("vesk-folder-sync");
    ASSERT_FALSE(folder.empty());
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(0, SyncFolder(fd));
    close(fd);
    RemoveTree(folder);

    // /proc cannot sync a folder: fsync answers EINVAL there.
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(proc, 0);
    errno = 0;
    ASSERT_NE(0, fsync(proc));
    ASSERT_EQ(EINVAL, errno);
    EXPECT_EQ(0, SyncFolder(proc));
    close(proc);

    EXPECT_EQ(EBADF, SyncFolder(-1));
}

}  // namespace
