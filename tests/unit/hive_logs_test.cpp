// The replay of a dirty hive's logs: the real dirty hives with their logs
// (which entries of which log, the base block after, what the replay adds to
// the tree), in either order, with damaged entries and base blocks; a dirty
// hive with no logs; the old kind of log, made here; and the logs' names.
#include "platform/posix/hive/hive_logs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hive_test_files.h"
#include "platform/posix/failure_detail.h"
#include "test_folders.h"

using namespace hive;

namespace {

/// A dirty hive and its logs, each in a memory file.
struct DirtyHive {
    DirtyHive(const std::string& hive, const std::vector<std::string>& logBytes,
              const std::vector<std::string>& names)
        : test(hive, "hive") {
        for (size_t i = 0; i < logBytes.size(); ++i) {
            files.emplace_back(logBytes[i]);
        }
        for (size_t i = 0; i < logBytes.size(); ++i) {
            logs.push_back({names[i], files[i].Fd()});
        }
    }
    TestHive test;
    std::vector<CMemoryFile> files;
    std::vector<HiveLogFile> logs;
    HiveRecovery recovery;

    LONG Replay() { return ReplayHiveLogs(test.image, logs, recovery); }
};

/// The keys a whole walk of `image` finds.
size_t KeysOf(const CHiveImage& image) {
    const HiveWalk walk = WalkHive(CHiveReader(image));
    EXPECT_EQ(ERROR_SUCCESS, walk.result) << walk.detail;
    return walk.keys;
}

struct RealCase {
    const char* hive;
    const char* log1;
    const char* log2;
    uint32_t first;  ///< the first and last sequence numbers applied
    uint32_t last;
    uint32_t applied1;  ///< entries applied from each log
    uint32_t applied2;
    int addedKeys;  ///< keys the replay adds to the tree
};

const RealCase kRealCases[] = {
    // Both logs: the second continues the first.
    {"UsrClass.dat", "UsrClass.dat.LOG1", "UsrClass.dat.LOG2", 287, 300, 4, 10, 33},
    {"SYSTEM_B", "SYSTEM_B.LOG1", "SYSTEM_B.LOG2", 2107, 2130, 4, 20, 2472},
    // The log of the lower sequence is older than the hive: the other alone.
    {"transactions_NTUSER.DAT", "transactions_ntuser.dat.log1", "transactions_ntuser.dat.log2", 566,
     588, 23, 0, 515},
};

TEST(HiveLogsTest, RealDirtyHivesAreBroughtUpToDateFromTheirLogs) {
    for (const RealCase& c : kRealCases) {
        SCOPED_TRACE(c.hive);
        const std::string primary = TestHiveBytes(c.hive);
        const size_t before = KeysOf(TestHive(primary).image);
        // In either order: which log starts is a matter of their sequence numbers.
        for (bool swapped : {false, true}) {
            std::vector<std::string> logs = {TestHiveBytes(c.log1), TestHiveBytes(c.log2)};
            std::vector<std::string> names = {c.log1, c.log2};
            if (swapped) {
                std::swap(logs[0], logs[1]);
                std::swap(names[0], names[1]);
            }
            DirtyHive hive(primary, logs, names);
            ASSERT_EQ(ERROR_SUCCESS, hive.Replay());
            const HiveRecovery& r = hive.recovery;
            EXPECT_TRUE(r.wasDirty);
            EXPECT_TRUE(r.recovered);
            EXPECT_FALSE(r.baseFromLog);
            EXPECT_EQ(c.first, r.firstSequence);
            EXPECT_EQ(c.last, r.lastSequence);
            ASSERT_EQ(2u, r.logs.size());
            EXPECT_EQ(swapped ? c.log2 : c.log1, r.logs[0].path);
            EXPECT_TRUE(r.logs[0].usable && r.logs[0].newKind);
            EXPECT_EQ(swapped ? c.applied2 : c.applied1, r.logs[0].entriesApplied);
            EXPECT_EQ(swapped ? c.applied1 : c.applied2, r.logs[1].entriesApplied);
            // The base block: clean at the last entry's sequence, checksum right.
            EXPECT_EQ(c.last, hive.test.image.Sequence1());
            EXPECT_EQ(c.last, hive.test.image.Sequence2());
            EXPECT_FALSE(hive.test.image.IsDirty());
            EXPECT_EQ(ERROR_SUCCESS, hive.test.image.CheckBase());
            EXPECT_TRUE(hive.test.image.IsDirtyPage(0));
            EXPECT_GT(hive.test.image.DirtyPages().size(), 1u);
            EXPECT_EQ(before + c.addedKeys, KeysOf(hive.test.image));
            // Nothing was written to the files.
            EXPECT_EQ(primary, hive.test.file.Bytes());
        }
    }
}

TEST(HiveLogsTest, TheBinsDataGrowsToTheLastEntrysSize) {
    const std::string primary = TestHiveBytes("transactions_NTUSER.DAT");
    DirtyHive hive(primary, {TestHiveBytes("transactions_ntuser.dat.log1")}, {"log1"});
    const uint32_t before = hive.test.image.BinsSize();
    ASSERT_EQ(ERROR_SUCCESS, hive.Replay());
    EXPECT_GT(hive.test.image.BinsSize(), before);
}

/// Flips a byte of the page data of entry `index` of the new-kind log `log`.
void DamageEntry(std::string& log, int index) {
    size_t at = kSectorSize;
    for (int i = 0; i < index; ++i) {
        at += Get32(log, at + kEntrySize);
    }
    log[at + kEntryHeaderSize + 8ull * Get32(log, at + kEntryPageCount) + 100] ^= 1;
}

TEST(HiveLogsTest, AnEntryThatIsNotSoundEndsTheReplay) {
    struct Case {
        const char* what;
        int log;  ///< which log's entry is damaged (0 or 1)
        int entry;
        uint32_t last;  ///< the last sequence applied
    };
    const Case cases[] = {
        {"the first entry of the log that continues", 1, 0, 2110},
        {"the third entry of the log that starts", 0, 2, 2108},
        {"the first entry of all", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> logs = {TestHiveBytes("SYSTEM_B.LOG1"),
                                         TestHiveBytes("SYSTEM_B.LOG2")};
        DamageEntry(logs[c.log], c.entry);
        DirtyHive hive(TestHiveBytes("SYSTEM_B"), logs, {"LOG1", "LOG2"});
        ASSERT_EQ(ERROR_SUCCESS, hive.Replay());
        EXPECT_EQ(c.last != 0, hive.recovery.recovered);
        EXPECT_EQ(c.last, hive.recovery.lastSequence);
        if (c.last == 0) {
            // Nothing applied: the hive reads as it stands, still dirty.
            EXPECT_TRUE(hive.test.image.DirtyPages().empty());
            EXPECT_TRUE(hive.test.image.IsDirty());
        }
    }
}

TEST(HiveLogsTest, LogsThatAreNotUsableAreLeftAlone) {
    const std::string primary = TestHiveBytes("transactions_NTUSER.DAT");
    std::string badChecksum = TestHiveBytes("transactions_ntuser.dat.log1");
    badChecksum[kBaseFileName] ^= 1;
    std::string dirtyLog = TestHiveBytes("transactions_ntuser.dat.log1");
    Put32(dirtyLog, kBaseSequence1, Get32(dirtyLog, kBaseSequence1) + 1);
    FixChecksum(dirtyLog);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a wrong checksum", badChecksum},
        {"sequence numbers that differ", dirtyLog},
        {"an empty file", ""},
        {"the hive itself", primary},
    };
    for (const auto& [what, log] : cases) {
        SCOPED_TRACE(what);
        DirtyHive hive(primary, {log}, {"log"});
        ASSERT_EQ(ERROR_SUCCESS, hive.Replay());
        EXPECT_FALSE(hive.recovery.recovered);
        EXPECT_FALSE(hive.recovery.logs[0].usable);
        EXPECT_TRUE(hive.test.image.DirtyPages().empty());
    }
}

TEST(HiveLogsTest, CleanAndLoglessHivesAreReadAsTheyStand) {
    // A dirty hive with no logs.
    DirtyHive security(TestHiveBytes("SECURITY"), {}, {});
    ASSERT_EQ(ERROR_SUCCESS, security.Replay());
    EXPECT_TRUE(security.recovery.wasDirty);
    EXPECT_FALSE(security.recovery.recovered);
    EXPECT_GT(KeysOf(security.test.image), 1u);
    // A clean hive beside logs with newer entries: they are not applied.
    std::string clean = TestHiveBytes("transactions_NTUSER.DAT");
    Put32(clean, kBaseSequence1, Get32(clean, kBaseSequence2));
    FixChecksum(clean);
    DirtyHive hive(clean, {TestHiveBytes("transactions_ntuser.dat.log1")}, {"log1"});
    ASSERT_EQ(ERROR_SUCCESS, hive.Replay());
    EXPECT_FALSE(hive.recovery.wasDirty);
    EXPECT_FALSE(hive.recovery.recovered);
    EXPECT_TRUE(hive.recovery.logs[0].usable);
    EXPECT_TRUE(hive.test.image.DirtyPages().empty());
}

TEST(HiveLogsTest, ADamagedBaseBlockIsTakenFromTheNewerLog) {
    std::string primary = TestHiveBytes("transactions_NTUSER.DAT");
    primary[kBaseFileName] ^= 1;  // its checksum no longer fits
    DirtyHive hive(primary,
                   {TestHiveBytes("transactions_ntuser.dat.log2"),
                    TestHiveBytes("transactions_ntuser.dat.log1")},
                   {"log2", "log1"});
    ASSERT_EQ(ERROR_SUCCESS, hive.Replay());
    EXPECT_TRUE(hive.recovery.baseFromLog);
    EXPECT_EQ(566u, hive.recovery.firstSequence);
    EXPECT_EQ(588u, hive.recovery.lastSequence);
    EXPECT_EQ(ERROR_SUCCESS, hive.test.image.CheckBase());
    EXPECT_EQ(kFileTypePrimary, Le32(hive.test.image.Base() + kBaseFileType));
}

/// An old-kind log for `primary` (the hive's base block, marked as a log at
/// sequence `sequence`, written at `written`) replacing its bins' first
/// sector with `sector`.
std::string OldLog(const std::string& primary, uint32_t sequence, uint64_t written,
                   const std::string& sector) {
    std::string log = primary.substr(0, kSectorSize);
    Put32(log, kBaseFileType, kFileTypeLog);
    Put32(log, kBaseSequence1, sequence);
    Put32(log, kBaseSequence2, sequence);
    hive::PutLe64(reinterpret_cast<uint8_t*>(&log[kBaseWritten]), written);
    FixChecksum(log);
    std::string vector = "DIRT";
    vector += std::string(Get32(primary, kBaseBinsSize) / 4096, '\0');
    vector[4] = 1;  // the first sector of the bins data
    vector.resize(kSectorSize, '\0');
    return log + vector + sector;
}

TEST(HiveLogsTest, TheOldKindOfLogGivesItsDirtySectors) {
    std::string primary = TestHiveBytes("minimal");
    Put32(primary, kBaseSequence1, Get32(primary, kBaseSequence2) + 1);
    FixChecksum(primary);
    const uint64_t written = hive::Le64(reinterpret_cast<const uint8_t*>(&primary[kBaseWritten]));
    // The sector holds the root key with another write time.
    std::string sector = primary.substr(kBaseBlockSize, kSectorSize);
    const size_t timeAt = 0x20 + kCellHeaderSize + kNkWritten;
    hive::PutLe64(reinterpret_cast<uint8_t*>(&sector[timeAt]), 0x01d0000000000000);

    DirtyHive hive(primary, {OldLog(primary, 9, written, sector)}, {"system.LOG"});
    ASSERT_EQ(ERROR_SUCCESS, hive.Replay());
    EXPECT_TRUE(hive.recovery.recovered);
    EXPECT_FALSE(hive.recovery.logs[0].newKind);
    EXPECT_EQ(9u, hive.test.image.Sequence1());
    EXPECT_FALSE(hive.test.image.IsDirty());
    KeyNode root;
    ASSERT_EQ(ERROR_SUCCESS, FindKey(CHiveReader(hive.test.image), "", root));
    EXPECT_EQ(0x01d0000000000000, root.written);

    // A log older than the hive is not for it.
    DirtyHive older(primary, {OldLog(primary, 9, written - 1, sector)}, {"system.LOG"});
    ASSERT_EQ(ERROR_SUCCESS, older.Replay());
    EXPECT_FALSE(older.recovery.recovered);
    // A log cut short of the sectors its vector names changes nothing.
    const std::string cut = OldLog(primary, 9, written, sector).substr(0, 2ull * kSectorSize);
    DirtyHive shortLog(primary, {cut}, {"system.LOG"});
    EXPECT_EQ(ERROR_BADDB, shortLog.Replay());
    EXPECT_TRUE(shortLog.test.image.DirtyPages().empty());
}

TEST(HiveLogsTest, LogNamesAreFoundInAnyCase) {
    const std::string folder = MakeTestFolder("vesk-hive-logs");
    ASSERT_FALSE(folder.empty());
    for (const char* name :
         {"SYSTEM", "system.log1", "System.LOG2", "SYSTEM.LOG", "SOFTWARE.LOG1"}) {
        close(open((folder + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string log1;
    std::string log2;
    ASSERT_EQ(ERROR_SUCCESS, FindHiveLogNames(fd, "SYSTEM", log1, log2));
    EXPECT_EQ("system.log1", log1);
    EXPECT_EQ("System.LOG2", log2);
    ASSERT_EQ(ERROR_SUCCESS, FindHiveLogNames(fd, "SAM", log1, log2));
    EXPECT_TRUE(log1.empty());
    EXPECT_TRUE(log2.empty());
    close(fd);
    RemoveTree(folder);
}

}  // namespace
