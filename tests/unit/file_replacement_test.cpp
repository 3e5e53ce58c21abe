// A file replaced whole: the old file or the new one under the name at every
// moment, the new one whole, and no temporary name left behind.
#include "platform/posix/files/file_replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "test_folders.h"

namespace {

/// A folder of the test's own, open.
class FileReplacementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = MakeTestFolder("vesk-replacement");
        ASSERT_FALSE(path_.empty());
        // The code under test works relative to this descriptor, while the checks read the results
        // back through the full path.
        folder_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder_, 0);
    }
    void TearDown() override {
        close(folder_);
        RemoveTree(path_);
    }

    /// Puts a file `name` holding `text` in the folder.
    void Put(const std::string& name, const std::string& text) {
        // A name with a slash works too, as in "busy/inside", if the folder in front exists.
        const int fd =
            openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
        close(fd);
    }

    std::string path_;
    int folder_ = -1;
};

TEST_F(FileReplacementTest, ReplacesTheFileWholeWithItsModeAndLeavesNoTemporaryName) {
    Put("user.reg", "old");
    // A reader that opened the old file goes on reading it whole.
    const int reader = openat(folder_, "user.reg", O_RDONLY | O_CLOEXEC);
    // This umask would cut 0644 down to 0600 at creation, so the 0644 expected below proves that
    // the mode is set regardless of it.
    const mode_t umaskWas = umask(077);
    CNewFile fresh;
    ASSERT_EQ(0, fresh.Make(folder_, ".user.reg.vesk-", 0644));
    umask(umaskWas);
    EXPECT_EQ(0, fresh.WriteAndSync("the new text"));
    EXPECT_EQ("old", FileBytes(path_ + "/user.reg"));  // not yet
    InstallStep failed = InstallStep::kDurable;
    EXPECT_EQ(0, fresh.Install("user.reg", Placement::kReplace, failed));
    EXPECT_EQ("the new text", FileBytes(path_ + "/user.reg"));
    EXPECT_EQ(0644, ModeOf(path_ + "/user.reg"));
    // The listing proves that the temporary name went with the replacement.
    EXPECT_EQ(std::vector<std::string>{"user.reg"}, FolderEntries(path_));
    char bytes[8] = {};
    // The descriptor still leads to the old file although its name now belongs to the new one: 8
    // bytes are asked for and the old 3 come.
    EXPECT_EQ(3, pread(reader, bytes, sizeof(bytes), 0));
    EXPECT_EQ("old", std::string(bytes, 3));
    close(reader);
}

TEST_F(FileReplacementTest, AFileMadePieceByPieceHoldsEveryPieceInOrder) {
    Put("system.reg", "old");
    CNewFile fresh;
    ASSERT_EQ(0, fresh.Make(folder_, ".system.reg.vesk-", 0600));
    // One large piece and one empty piece stand among the short ones; appending nothing succeeds
    // and adds nothing.
    const std::string big(100000, 'b');
    for (const std::string& piece :
         {std::string("WINE REGISTRY"), std::string(), big, std::string("\n")}) {
        EXPECT_EQ(0, fresh.Append(piece));
    }
    // A file built with Append needs this one Sync before Install, where WriteAndSync does both
    // steps at once.
    EXPECT_EQ(0, fresh.Sync());
    InstallStep failed = InstallStep::kDurable;
    EXPECT_EQ(0, fresh.Install("system.reg", Placement::kReplace, failed));
    EXPECT_EQ("WINE REGISTRY" + big + "\n", FileBytes(path_ + "/system.reg"));
}

TEST_F(FileReplacementTest, KeepingAnExistingFileKeepsItAndDropsTheNewOne) {
    Put("registry.db", "theirs");
    {
        CNewFile fresh;
        ASSERT_EQ(0, fresh.Make(folder_, ".registry.db.new-", 0600));
        EXPECT_EQ(0, fresh.WriteAndSync("mine"));
        InstallStep failed = InstallStep::kDurable;
        // Install answers 0 although the new file is dropped, so 0 alone does not say whose file
        // now has the name.
        EXPECT_EQ(0, fresh.Install("registry.db", Placement::kKeepExisting, failed));
    }
    EXPECT_EQ("theirs", FileBytes(path_ + "/registry.db"));
    EXPECT_EQ(std::vector<std::string>{"registry.db"}, FolderEntries(path_));

    CNewFile fresh;
    ASSERT_EQ(0, fresh.Make(folder_, ".other.db.new-", 0600));
    EXPECT_EQ(0, fresh.WriteAndSync("mine"));
    InstallStep failed = InstallStep::kDurable;
    // With nothing under the name, the same placement installs the new file.
    EXPECT_EQ(0, fresh.Install("other.db", Placement::kKeepExisting, failed));
    EXPECT_EQ("mine", FileBytes(path_ + "/other.db"));
    EXPECT_EQ((std::vector<std::string>{"other.db", "registry.db"}), FolderEntries(path_));
}

TEST_F(FileReplacementTest, AFailedOrAbandonedReplacementLeavesTheOldFileAlone) {
    Put("user.reg", "old");
    {
        CNewFile abandoned;
        ASSERT_EQ(0, abandoned.Make(folder_, ".user.reg.vesk-", 0600));
        EXPECT_EQ(0, abandoned.WriteAndSync("never named"));
        // While the object lives, the folder holds the old file and the temporary one; leaving the
        // block removes the latter without a call to Discard.
        EXPECT_EQ(2u, FolderEntries(path_).size());
    }
    EXPECT_EQ(std::vector<std::string>{"user.reg"}, FolderEntries(path_));

    // A folder that is not empty cannot be replaced by a file.
    ASSERT_EQ(0, mkdirat(folder_, "busy", 0700));
    Put("busy/inside", "x");
    CNewFile fresh;
    ASSERT_EQ(0, fresh.Make(folder_, ".busy.vesk-", 0600));
    // Starts at another step than the one expected, so kName below can only have been set by
    // Install.
    InstallStep failed = InstallStep::kDurable;
    EXPECT_NE(0, fresh.Install("busy", Placement::kReplace, failed));
    EXPECT_EQ(InstallStep::kName, failed);
    // The object is still alive when the folder is listed, so its temporary file has to be dropped
    // by hand here.
    fresh.Discard();
    EXPECT_EQ((std::vector<std::string>{"busy", "user.reg"}), FolderEntries(path_));
    EXPECT_EQ("old", FileBytes(path_ + "/user.reg"));

    CNewFile nowhere;
    // Make hands back the error number of the failed call, here that of an invalid descriptor.
    EXPECT_EQ(EBADF, nowhere.Make(-1, ".x.vesk-", 0600));
}

TEST_F(FileReplacementTest, LeftoversAreThisUsersFilesOfTheStemAlone) {
    // Only a stem followed by exactly six characters counts as a leftover, so these two go, while
    // the suffixes of seven and four characters below stay.
    Put(".user.reg.vesk-123456", "killed before its rename");
    Put(".user.reg.vesk-654321", "another");
    Put(".system.reg.vesk-111111", "another file's");
    Put(".user.reg.vesk-1234567", "not a name that MakeTemporaryFile gives");
    Put(".user.reg.vesk-LOG1", "not one either");
    Put("user.reg", "the file");
    // "folder" has six characters, just as a temporary name's suffix does, so it is the type of
    // this entry that spares it.
    ASSERT_EQ(0, mkdirat(folder_, ".user.reg.vesk-folder", 0700));
    ASSERT_EQ(0, symlinkat("user.reg", folder_, ".user.reg.vesk-link"));
    RemoveLeftoverFiles(folder_, ".user.reg.vesk-");
    EXPECT_EQ((std::vector<std::string>{".system.reg.vesk-111111", ".user.reg.vesk-1234567",
                                        ".user.reg.vesk-LOG1", ".user.reg.vesk-folder",
                                        ".user.reg.vesk-link", "user.reg"}),
              FolderEntries(path_));
}

TEST_F(FileReplacementTest, TemporaryFilesAreNewEachTimeAndTakeTheirModeWhateverTheUmask) {
    // The umask would reduce 0640 to 0600 if the mode were left to the creation alone.
    const mode_t umaskWas = umask(077);
    std::string first;
    std::string second;
    const int a = MakeTemporaryFile(folder_, ".f.", 0640, first);
    const int b = MakeTemporaryFile(folder_, ".f.", 0640, second);
    umask(umaskWas);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    // A search from the end that may start no later than position 0 finds the stem only at the
    // very front of the name.
    EXPECT_EQ(0, first.rfind(".f.", 0));
    EXPECT_EQ(0640, ModeOf(path_ + "/" + first));
    close(a);
    close(b);
}

}  // namespace
