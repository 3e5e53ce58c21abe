// The checks of a file or folder: the first rule it breaks, the words for
// it, and the code a refusal answers.
#include "platform/posix/files/file_checks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/failure_detail.h"
#include "test_folders.h"

namespace {

/// What fstat could say of a file: its type and mode, owner and links.
struct stat Described(mode_t mode, uid_t uid, nlink_t links) {
    // Fields that the caller does not give are zero, so a case depends on type, mode, owner and
    // links alone.
    struct stat info {};
    info.st_mode = mode;
    info.st_uid = uid;
    info.st_nlink = links;
    return info;
}

TEST(FileChecksTest, FindsTheFirstRuleThatAFileBreaks) {
    const uid_t me = geteuid();
    // The description is made up, so no user of this uid need exist and the test needs no second
    // account.
    const uid_t other = me + 1;
    // The first rule asks for a file of this user with a single name. The second lets any owner
    // and any number of names pass, yet still refuses a file that others can write, as the last
    // case shows.
    const FileRule mine{false, me, true};
    const FileRule anyone{true, 0, false};
    struct Case {
        struct stat info;
        FileRule rule;
        FileFault fault;
        std::string words;
    };
    // Files that break several rules at once fix the order of the checks: type, then number of
    // names, then owner, then mode. A file of mode 0666, of another user and with two names,
    // breaks three rules and answers kSecondName; with one name it answers kOtherOwner.
    const Case cases[] = {
        {Described(S_IFREG | 0644, me, 1), mine, FileFault::kNone, ""},
        {Described(S_IFREG | 0600, other, 3), anyone, FileFault::kNone, ""},
        {Described(S_IFIFO | 0600, me, 1), mine, FileFault::kNotAFile, "is a FIFO, not a file"},
        {Described(S_IFDIR | 0700, other, 2), mine, FileFault::kNotAFile,
         "is a folder, not a file"},
        {Described(S_IFREG | 0666, other, 2), mine, FileFault::kSecondName,
         "has more than one name"},
        {Described(S_IFREG | 0666, other, 1), mine, FileFault::kOtherOwner,
         "belongs to another user (uid " + std::to_string(other) + ")"},
        {Described(S_IFREG | 0664, me, 1), mine, FileFault::kWritableByOthers,
         "can be written by other users"},
        {Described(S_IFREG | 0602, other, 2), anyone, FileFault::kWritableByOthers,
         "can be written by other users"},
    };
    for (const Case& c : cases) {
        const FileFault fault = FaultOfFile(c.info, c.rule);
        EXPECT_EQ(c.fault, fault) << c.words;
        EXPECT_EQ(c.words, DescribeFileFault(fault, c.info));
    }
    EXPECT_EQ(FileFault::kOtherOwner,
              FaultOfFile(Described(S_IFREG | 0600, other, 1), OwnFileRule()));
}

TEST(FileChecksTest, ARefusalNamesTheFileAndAnswersItsCode) {
    // Drops a detail left by an earlier call, so that the texts compared below can only come from
    // this test.
    ForgetFailureDetail();
    EXPECT_EQ(ERROR_SUCCESS, CheckFile("/p/user.reg", Described(S_IFREG | 0600, geteuid(), 1),
                                       OwnFileRule(), "registry file"));
    // A wrong type answers ERROR_BADDB, while a mode that lets others write answers
    // ERROR_ACCESS_DENIED.
    EXPECT_EQ(ERROR_BADDB, CheckFile("/p/user.reg", Described(S_IFSOCK | 0600, geteuid(), 1),
                                     OwnFileRule(), "registry file"));
    EXPECT_STREQ("The registry file /p/user.reg is a socket, not a file.",
                 FailureDetail(ERROR_BADDB));
    EXPECT_EQ(ERROR_ACCESS_DENIED, CheckFile("/p/user.reg", Described(S_IFREG | 0622, geteuid(), 1),
                                             OwnFileRule(), "registry file"));
    EXPECT_STREQ("The registry file /p/user.reg can be written by other users.",
                 FailureDetail(ERROR_ACCESS_DENIED));
}

TEST(FileChecksTest, APrivateFolderIsThisUsersAndClosedToEveryoneElse) {
    const uid_t me = geteuid();
    EXPECT_EQ(FolderFault::kNone, FaultOfPrivateFolder(Described(S_IFDIR | 0700, me, 2)));
    EXPECT_EQ(FolderFault::kOtherOwner, FaultOfPrivateFolder(Described(S_IFDIR | 0700, me + 1, 2)));
    // Search alone or read alone, for the group or for others, is enough to refuse the folder. A
    // failure prints the mode in decimal: 0710 shows as 456.
    for (const mode_t open : {0710, 0701, 0740, 0704, 0750}) {
        EXPECT_EQ(FolderFault::kOpenToOthers,
                  FaultOfPrivateFolder(Described(S_IFDIR | open, me, 2)))
            << open;
    }
}

TEST(FileChecksTest, OpenOrMakeFolderMakesWhatIsMissingAndNeverFollowsALink) {
    const std::string root = MakeTestFolder("vesk-file-checks");
    ASSERT_FALSE(root.empty());
    const int parent = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    // With no umask, the 0700 seen below is the mode the function itself asked for. A umask of 077
    // would turn even 0777 into 0700 and hide the difference.
    const mode_t umaskWas = umask(0);
    CDescriptor folder;
    EXPECT_EQ(0, OpenOrMakeFolder(parent, "made", folder));
    EXPECT_TRUE(folder.IsOpen());
    EXPECT_EQ(0700, ModeOf(root + "/made"));
    // A mode that the function would not give shows whether the second call leaves an existing
    // folder alone.
    ASSERT_EQ(0, chmod((root + "/made").c_str(), 0750));
    EXPECT_EQ(0, OpenOrMakeFolder(parent, "made", folder));  // opened as it is
    EXPECT_EQ(0750, ModeOf(root + "/made"));
    // The umask belongs to the whole process, so later tests need the old one back.
    umask(umaskWas);

    ASSERT_EQ(0, symlink("made", (root + "/link").c_str()));
    // A link is no folder to O_DIRECTORY | O_NOFOLLOW: ENOTDIR.
    EXPECT_EQ(ENOTDIR, OpenOrMakeFolder(parent, "link", folder));
    // The descriptor still held the folder of the call before; a failed call must leave it closed.
    EXPECT_FALSE(folder.IsOpen());
    ASSERT_EQ(0, symlink("missing", (root + "/dangling").c_str()));
    EXPECT_EQ(ENOTDIR, OpenOrMakeFolder(parent, "dangling", folder));
    EXPECT_EQ(-1, ModeOf(root + "/missing"));  // nothing made at the link's target
    // A plain file under the name is refused with the same code as a link.
    const int file = openat(parent, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    close(file);
    EXPECT_EQ(ENOTDIR, OpenOrMakeFolder(parent, "file", folder));
    close(parent);
    RemoveTree(root);
}

}  // namespace
