// The hive writer on copies of real hives: what each change leaves in the
// cells (order, hashes, counts, security, data, free space), Discard, and the
// commit's files (the primary, its log, and what a replay of the log makes).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/posix/hive/hive_cells.h"
#include "platform/posix/hive/hive_format.h"
#include "platform/posix/hive/hive_image.h"
#include "platform/posix/hive/hive_log_entry.h"
#include "platform/posix/hive/hive_logs.h"
#include "platform/posix/hive/hive_names.h"
#include "platform/posix/hive/hive_reader.h"
#include "platform/posix/hive/hive_writer.h"
#include "test_folders.h"

using namespace hive;

namespace {

/// The bytes of a file.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

/// Copies the test hive `name` (tests/data/hives, unpacked by the build) to `to`.
void CopyTestHive(const std::string& name, const std::string& to) {
    std::vector<uint8_t> bytes = ReadFile(std::string(VESK_TEST_HIVES) + "/" + name);
    ASSERT_FALSE(bytes.empty()) << name;
    WriteFile(to, bytes);
}

/// The UTF-8 form of a name.
std::string Utf8(const std::u16string& units) {
    std::string out;
    EXPECT_EQ(ERROR_SUCCESS, AppendHiveText(units, out));
    return out;
}

/// What the bins hold: every cell in use (offset, size) and the free cells.
struct CellMap {
    std::map<uint32_t, uint32_t> used;
    std::map<uint32_t, uint32_t> free;
};

CellMap MapCells(const CHiveImage& image) {
    CellMap map;
    for (uint32_t bin = 0; bin < image.BinsSize();) {
        const uint8_t* header = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, image.Bytes(FileOffsetOfCell(bin), kBinHeaderSize, "bin", header));
        uint32_t size = Le32(header + kBinSize);
        EXPECT_TRUE(HasSignature(header, "hbin", 4));
        EXPECT_EQ(bin, Le32(header + kBinOffset));
        for (uint32_t cell = bin + kBinHeaderSize; cell < bin + size;) {
            const uint8_t* raw = nullptr;
            EXPECT_EQ(ERROR_SUCCESS, image.Bytes(FileOffsetOfCell(cell), 4, "cell", raw));
            auto value = static_cast<int32_t>(Le32(raw));
            uint32_t whole = CellSizeOf(value);
            EXPECT_EQ(0u, whole % 8) << cell;
            if (whole == 0) {
                return map;
            }
            (CellInUse(value) ? map.used : map.free)[cell] = whole;
            cell += whole;
        }
        // No two free cells side by side: freeing merges them.
        bin += size;
    }
    return map;
}

/// Whether two free cells lie side by side in one bin (freeing should have
/// merged them).
bool HasNeighbouringFreeCells(const CellMap& map) {
    for (const auto& [cell, size] : map.free) {
        if (map.free.count(cell + size) != 0) {
            return true;
        }
    }
    return false;
}

/// A copy of a test hive in a folder of its own, its image, a reader and a
/// writer over it.
class HiveWriterTest : public ::testing::Test {
  protected:
    void SetUp() override { folder_ = MakeTestFolder("hive-writer"); }
    void TearDown() override {
        writer_.reset();
        image_.reset();
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
        if (folderFd_ >= 0) {
            close(folderFd_);
            folderFd_ = -1;
        }
        RemoveTree(folder_);
    }

    std::string Path() const { return folder_ + "/" + name_; }

    /// Copies test hive `name` in (its logs too, named in `logs`), with its
    /// minor version set to `minor` when that is not 0, and opens it.
    void Load(const std::string& name, uint32_t minor = 0,
              const std::vector<std::string>& logs = {}) {
        name_ = name;
        CopyTestHive(name, Path());
        for (const std::string& log : logs) {
            CopyTestHive(log, folder_ + "/" + log);
        }
        if (minor != 0) {
            std::vector<uint8_t> bytes = ReadFile(Path());
            PutLe32(bytes.data() + kBaseMinor, minor);
            PutLe32(bytes.data() + kBaseChecksum, BaseBlockChecksum(bytes.data()));
            WriteFile(Path(), bytes);
        }
        Open();
    }

    /// (Re)opens the hive from its file, replaying its logs when `replay`.
    void Open(bool replay = true) {
        writer_.reset();
        image_.reset();
        if (fd_ >= 0) {
            close(fd_);
        }
        if (folderFd_ < 0) {
            folderFd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        fd_ = open(Path().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
        image_ = std::make_unique<CHiveImage>();
        ASSERT_EQ(ERROR_SUCCESS, image_->Open(fd_, Path()));
        if (replay) {
            std::string log1;
            std::string log2;
            ASSERT_EQ(ERROR_SUCCESS, FindHiveLogNames(folderFd_, name_, log1, log2));
            std::vector<HiveLogFile> logs;
            std::vector<int> fds;
            for (const std::string& log : {log1, log2}) {
                if (!log.empty()) {
                    fds.push_back(openat(folderFd_, log.c_str(), O_RDONLY | O_CLOEXEC));
                    logs.push_back(HiveLogFile{folder_ + "/" + log, fds.back()});
                }
            }
            ASSERT_EQ(ERROR_SUCCESS, ReplayHiveLogs(*image_, logs, recovery_));
            for (int fd : fds) {
                close(fd);
            }
        }
        reader_ = std::make_unique<CHiveReader>(*image_);
        writer_ = std::make_unique<CHiveWriter>(*image_);
        ASSERT_EQ(ERROR_SUCCESS, reader_->Root(root_));
    }

    LONG Commit() {
        HiveFiles files;
        files.folder = folderFd_;
        files.primary = fd_;
        files.name = name_;
        files.path = Path();
        return writer_->Commit(files);
    }

    KeyNode Node(HiveKey key) const {
        KeyNode node;
        EXPECT_EQ(ERROR_SUCCESS, reader_->Key(key, node));
        return node;
    }

    /// The key at `path` (UTF-16 names separated by backslashes) below the root.
    HiveKey Find(const std::u16string& path) const {
        HiveKey key = root_;
        size_t start = 0;
        while (start < path.size()) {
            size_t end = path.find(u'\\', start);
            end = end == std::u16string::npos ? path.size() : end;
            KeyNode child;
            EXPECT_EQ(ERROR_SUCCESS,
                      reader_->FindSubkey(Node(key), path.substr(start, end - start), child))
                << Utf8(path);
            key = child.cell;
            start = end + 1;
        }
        return key;
    }

    HiveKey Create(HiveKey parent, const std::u16string& name) {
        HiveCell child = kNoCell;
        EXPECT_EQ(ERROR_SUCCESS, writer_->CreateSubkey(parent, name, 0x01d0000000000000, child));
        return child;
    }

    /// The names of `key`'s subkeys in the order of its list, in UTF-8.
    std::vector<std::string> SubkeyNames(HiveKey key) const {
        std::vector<HiveKey> subkeys;
        EXPECT_EQ(ERROR_SUCCESS, reader_->Subkeys(Node(key), subkeys));
        std::vector<std::string> names;
        names.reserve(subkeys.size());
        for (HiveKey subkey : subkeys) {
            names.push_back(Utf8(Node(subkey).name.ToUnits()));
        }
        return names;
    }

    /// The data of the cell at `cell`.
    std::vector<uint8_t> CellData(uint32_t cell) const {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(ERROR_SUCCESS, image_->Cell(cell, 0, "cell", data, size));
        return std::vector<uint8_t>(data, data + size);
    }

    /// The whole image: the base block and the bins.
    std::vector<uint8_t> ImageBytes() const {
        const uint8_t* bytes = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, image_->Bytes(0, image_->Length(), "image", bytes));
        return std::vector<uint8_t>(bytes, bytes + image_->Length());
    }

    std::string folder_;
    std::string name_;
    int folderFd_ = -1;
    int fd_ = -1;
    std::unique_ptr<CHiveImage> image_;
    std::unique_ptr<CHiveReader> reader_;
    std::unique_ptr<CHiveWriter> writer_;
    HiveRecovery recovery_;
    HiveKey root_ = kNoCell;
};

// ---- Keys ---------------------------------------------------------------------------

TEST_F(HiveWriterTest, SubkeysAreSortedInUpperCaseWithTheirHashes) {
    Load("minimal");
    for (const char16_t* name :
         {u"b", u"A", u"_x", u"Zz", u"\u00e4", u"aa", u"Ab", u"weird\u2122"}) {
        Create(root_, name);
    }
    // '_' (0x5F) sorts after 'Z', and 'ä' upper-cased (0xC4) after both.
    EXPECT_EQ((std::vector<std::string>{"A", "aa", "Ab", "b", "weird\u2122", "Zz", "_x", "\u00e4"}),
              SubkeyNames(root_));
    KeyNode root = Node(root_);
    EXPECT_EQ(8u, root.subkeyCount);
    std::vector<uint8_t> list = CellData(root.subkeyList);
    ASSERT_TRUE(HasSignature(list.data(), "lh", 2));
    EXPECT_EQ(8u, Le16(list.data() + kListCount));
    EXPECT_EQ(65u, Le32(list.data() + kListElements + 4));             // "A"
    EXPECT_EQ(65u * 37 + 65, Le32(list.data() + kListElements + 12));  // "aa" as "AA"
    // The longest name, in bytes of UTF-16: "weird™", 6 units.
    std::vector<uint8_t> nk = CellData(root_);
    EXPECT_EQ(12u, Le32(nk.data() + kNkMaxSubkeyName) & 0xFFFF);
    // Latin-1 names are stored a byte a unit; others in UTF-16.
    KeyNode umlaut = Node(Find(u"\u00e4"));
    EXPECT_TRUE(umlaut.name.compressed);
    EXPECT_EQ(1u, umlaut.name.length);
    KeyNode weird = Node(Find(u"WEIRD\u2122"));
    EXPECT_FALSE(weird.name.compressed);
    EXPECT_EQ(12u, weird.name.length);
    EXPECT_EQ(root_, weird.parent);
}

TEST_F(HiveWriterTest, OlderHivesListSubkeysWithNameHints) {
    Load("minimal", 3);
    Create(root_, u"Software");
    Create(root_, u"ab");
    Create(root_, u"\u2122mark");
    std::vector<uint8_t> list = CellData(Node(root_).subkeyList);
    ASSERT_TRUE(HasSignature(list.data(), "lf", 2));
    // The first four units as stored, zero-padded; none when one is not Latin-1.
    EXPECT_EQ(0, std::memcmp(list.data() + kListElements + 4, "ab\0\0", 4));
    EXPECT_EQ(0, std::memcmp(list.data() + kListElements + 12, "Soft", 4));
    EXPECT_EQ(0u, Le32(list.data() + kListElements + 20));
}

TEST_F(HiveWriterTest, LeavesSplitUnderAnIndexRootAndJoinAgain) {
    Load("minimal");
    HiveKey parent = Create(root_, u"Many");
    std::vector<int> order(1200);
    for (int i = 0; i < 1200; ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::map<int, HiveKey> keys;
    for (int i : order) {
        char name[16];
        std::snprintf(name, sizeof name, "key%04d", i);
        keys[i] = Create(parent, std::u16string(name, name + std::strlen(name)));
    }
    KeyNode node = Node(parent);
    EXPECT_EQ(1200u, node.subkeyCount);
    std::vector<uint8_t> root = CellData(node.subkeyList);
    ASSERT_TRUE(HasSignature(root.data(), "ri", 2));
    uint32_t leaves = Le16(root.data() + kListCount);
    EXPECT_GE(leaves, 3u);
    for (size_t i = 0; i < leaves; ++i) {
        std::vector<uint8_t> leaf = CellData(Le32(root.data() + kListElements + 4 * i));
        EXPECT_TRUE(HasSignature(leaf.data(), "lh", 2));
        EXPECT_LE(Le16(leaf.data() + kListCount), 507u);
    }
    std::vector<std::string> names = SubkeyNames(parent);
    ASSERT_EQ(1200u, names.size());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Deleting all but the first three leaves one leaf, the list itself again.
    for (int i = 0; i < 1200; ++i) {
        if (i >= 3) {
            ASSERT_EQ(ERROR_SUCCESS, writer_->DeleteKey(keys[i])) << i;
        }
    }
    EXPECT_EQ((std::vector<std::string>{"key0000", "key0001", "key0002"}), SubkeyNames(parent));
    EXPECT_TRUE(HasSignature(CellData(Node(parent).subkeyList).data(), "lh", 2));
}

TEST_F(HiveWriterTest, KeysShareTheirParentsSecurityCell) {
    Load("minimal");
    uint32_t security = Node(root_).security;
    auto references = [&] { return Le32(CellData(security).data() + kSkReferences); };
    uint32_t before = references();
    HiveKey first = Create(root_, u"First");
    HiveKey second = Create(first, u"Second");
    EXPECT_EQ(security, Node(second).security);
    EXPECT_EQ(before + 2, references());
    ASSERT_EQ(ERROR_SUCCESS, writer_->DeleteKey(second));
    ASSERT_EQ(ERROR_SUCCESS, writer_->DeleteKey(first));
    EXPECT_EQ(before, references());
    EXPECT_EQ(0u, Node(root_).subkeyCount);
    EXPECT_EQ(kNoCell, Node(root_).subkeyList);
}

TEST_F(HiveWriterTest, RootAndKeysWithSubkeysAreNotDeleted) {
    Load("minimal");
    HiveKey parent = Create(root_, u"Parent");
    Create(parent, u"Child");
    EXPECT_EQ(ERROR_ACCESS_DENIED, writer_->DeleteKey(root_));
    EXPECT_EQ(ERROR_ACCESS_DENIED, writer_->DeleteKey(parent));
    EXPECT_EQ((std::vector<std::string>{"Child"}), SubkeyNames(parent));
}

TEST_F(HiveWriterTest, CountsThatLieAreRefusedAsDamage) {
    // Each case lies in one count of the image, then deletes a key: 1009,
    // which the engine answers by discarding the change.
    const struct {
        const char* what;
        bool parentCount;  ///< the parent's subkey count, else the security's references
    } cases[] = {{"a parent that counts no subkeys", true},
                 {"a security cell that counts no keys", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Load("minimal");
        HiveKey child = Create(root_, u"Child");
        uint8_t zero[4] = {};
        uint64_t at = c.parentCount ? FileOffsetOfCell(root_) + kCellHeaderSize + kNkSubkeyCount
                                    : FileOffsetOfCell(Node(root_).security) + kCellHeaderSize +
                                          kSkReferences;
        ASSERT_EQ(ERROR_SUCCESS, image_->Write(at, zero, sizeof zero));
        EXPECT_EQ(ERROR_BADDB, writer_->DeleteKey(child));
    }
}

// ---- Values -------------------------------------------------------------------------

/// Where data of one size goes, in a hive of one minor version.
struct DataCase {
    uint32_t minor;
    uint32_t size;
    const char* where;  ///< "inline", "cell" or "db"
    uint32_t segments;  ///< for "db"
};

TEST_F(HiveWriterTest, DataGoesWhereWindowsPutsIt) {
    const DataCase cases[] = {
        {5, 0, "inline", 0},   {5, 4, "inline", 0},   {5, 5, "cell", 0},
        {5, 16344, "cell", 0}, {5, 16345, "db", 2},   {5, 100000, "db", 7},
        {3, 4, "inline", 0},   {3, 16345, "cell", 0}, {3, 100000, "cell", 0},
    };
    for (const DataCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.minor) + " " + std::to_string(c.size));
        TearDown();
        SetUp();
        Load("minimal", c.minor);
        std::vector<uint8_t> data(c.size);
        for (uint32_t i = 0; i < c.size; ++i) {
            data[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        ASSERT_EQ(ERROR_SUCCESS,
                  writer_->SetValue(root_, u"Data", REG_BINARY, data.data(), c.size));
        ValueNode value;
        ASSERT_EQ(ERROR_SUCCESS, reader_->FindValue(Node(root_), u"data", value));
        EXPECT_EQ(c.size, value.size);
        EXPECT_EQ(std::string(c.where) == "inline", value.inlineData);
        if (std::string(c.where) == "db") {
            std::vector<uint8_t> db = CellData(value.dataField);
            EXPECT_TRUE(HasSignature(db.data(), "db", 2));
            EXPECT_EQ(c.segments, Le16(db.data() + kDbSegmentCount));
            // Every segment a full cell, the last one too, as Windows makes them.
            std::vector<uint8_t> list = CellData(Le32(db.data() + kDbSegmentList));
            for (size_t i = 0; i < c.segments; ++i) {
                EXPECT_EQ(kMaxDataSegment + 4, CellData(Le32(list.data() + 4 * i)).size());
            }
        } else if (std::string(c.where) == "cell") {
            EXPECT_GE(CellData(value.dataField).size(), c.size);
        }
        std::string read;
        ASSERT_EQ(ERROR_SUCCESS, reader_->ValueData(value, read));
        EXPECT_EQ(std::string(data.begin(), data.end()), read);
        std::vector<uint8_t> nk = CellData(root_);
        EXPECT_EQ(8u, Le32(nk.data() + kNkMaxValueName));
        EXPECT_EQ(c.size, Le32(nk.data() + kNkMaxValueData));
        EXPECT_EQ(ERROR_SUCCESS, Commit());
    }
}

TEST_F(HiveWriterTest, AValueIsReplacedInItsPlaceUnderItsOwnName) {
    Load("minimal");
    const BYTE one[] = {1, 0, 0, 0};
    const BYTE text[] = "a longer value";
    ASSERT_EQ(ERROR_SUCCESS, writer_->SetValue(root_, u"First", REG_DWORD, one, 4));
    ASSERT_EQ(ERROR_SUCCESS, writer_->SetValue(root_, u"Second", REG_DWORD, one, 4));
    ASSERT_EQ(ERROR_SUCCESS, writer_->SetValue(root_, u"FIRST", REG_BINARY, text, sizeof text));
    ASSERT_EQ(ERROR_SUCCESS, writer_->SetValue(root_, u"", REG_SZ, text, sizeof text));
    KeyNode root = Node(root_);
    ASSERT_EQ(3u, root.valueCount);
    ValueNode first;
    ASSERT_EQ(ERROR_SUCCESS, reader_->ValueAt(root, 0, first));
    EXPECT_EQ("First", Utf8(first.name.ToUnits()));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), first.type);
    EXPECT_EQ(sizeof text, first.size);
    ValueNode unnamed;
    ASSERT_EQ(ERROR_SUCCESS, reader_->ValueAt(root, 2, unnamed));
    EXPECT_EQ(0u, unnamed.name.length);
    ASSERT_EQ(ERROR_SUCCESS, writer_->DeleteValue(root_, u"first"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, writer_->DeleteValue(root_, u"first"));
    root = Node(root_);
    ASSERT_EQ(2u, root.valueCount);
    ValueNode second;
    ASSERT_EQ(ERROR_SUCCESS, reader_->ValueAt(root, 0, second));
    EXPECT_EQ("Second", Utf8(second.name.ToUnits()));
}

// ---- Cells --------------------------------------------------------------------------

TEST_F(HiveWriterTest, DeletingGivesBackEveryCellMerged) {
    Load("rlenvalue_test_hive");
    CellMap before = MapCells(*image_);
    uint32_t list = Node(root_).subkeyList;
    std::vector<uint8_t> big(50000, 0x5A);
    for (int round = 0; round < 3; ++round) {
        HiveKey key = Create(root_, u"Scratch");
        HiveKey child = Create(key, u"Child\u2122");
        for (uint32_t size : {2u, 9u, 300u, 5000u, 50000u}) {
            std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'a' + size % 26));
            ASSERT_EQ(ERROR_SUCCESS, writer_->SetValue(child, name, REG_BINARY, big.data(), size));
        }
        ASSERT_EQ(ERROR_SUCCESS, writer_->DeleteKey(child));
        ASSERT_EQ(ERROR_SUCCESS, writer_->DeleteKey(key));
    }
    CellMap after = MapCells(*image_);
    // The root's list grew into a new cell and stays there; all else is back.
    before.used.erase(list);
    after.used.erase(Node(root_).subkeyList);
    EXPECT_EQ(before.used, after.used);
    EXPECT_FALSE(HasNeighbouringFreeCells(after));
    // Each bin appended for the big data is one free cell again.
    uint32_t grown = image_->BinsSize() - before.free.rbegin()->first;
    EXPECT_GT(grown, 0u);
    EXPECT_EQ(Le32(image_->Base() + kBaseBinsSize), image_->BinsSize());
}

TEST_F(HiveWriterTest, DiscardPutsTheImageBackByteForByte) {
    Load("odd_names");
    std::vector<uint8_t> before = ImageBytes();
    std::vector<uint8_t> big(70000, 1);
    HiveKey key = Create(root_, u"New");
    ASSERT_EQ(ERROR_SUCCESS, writer_->SetValue(key, u"Big", REG_BINARY, big.data(), 70000));
    ASSERT_EQ(ERROR_SUCCESS,
              writer_->DeleteKey(Find(std::u16string(u"abcd_\u00e4\u00f6\u00fc\u00df"))));
    EXPECT_TRUE(writer_->HasChanges());
    writer_->Discard();
    EXPECT_FALSE(writer_->HasChanges());
    EXPECT_EQ(before, ImageBytes());
}

// ---- The commit ---------------------------------------------------------------------

TEST_F(HiveWriterTest, ACommitLeavesTheHiveCleanAndALogThatReplaysToIt) {
    Load("rlenvalue_test_hive");
    std::vector<uint8_t> old = ReadFile(Path());
    uint32_t sequence = Le32(old.data() + kBaseSequence1);
    std::vector<uint8_t> data(20000, 3);
    HiveKey key = Create(root_, u"Written");
    ASSERT_EQ(ERROR_SUCCESS, writer_->SetValue(key, u"Value", REG_BINARY, data.data(), 20000));
    ASSERT_EQ(ERROR_SUCCESS, Commit());
    EXPECT_FALSE(writer_->HasChanges());
    std::vector<uint8_t> now = ReadFile(Path());
    EXPECT_EQ(ImageBytes(), std::vector<uint8_t>(now.begin(), now.begin() + image_->Length()));
    EXPECT_EQ(sequence + 2, Le32(now.data() + kBaseSequence1));
    EXPECT_EQ(sequence + 2, Le32(now.data() + kBaseSequence2));
    EXPECT_EQ(Le32(now.data() + kBaseChecksum), BaseBlockChecksum(now.data()));

    // The log: its base block at n, one entry n with the changed pages.
    std::vector<uint8_t> log = ReadFile(Path() + ".LOG1");
    ASSERT_GE(log.size(), 1024u);
    EXPECT_EQ(kFileTypeLogNew, Le32(log.data() + kBaseFileType));
    EXPECT_EQ(sequence + 1, Le32(log.data() + kBaseSequence1));
    EXPECT_TRUE(HasSignature(log.data() + kSectorSize, "HvLE", 4));
    EXPECT_EQ(sequence + 1, Le32(log.data() + kSectorSize + kEntrySequence));
    EXPECT_EQ(0u, log.size() % kPageSize);

    // Killed after the dirty mark: the old pages, a dirty base block and the
    // log replay to the new hive.
    std::vector<uint8_t> crashed = old;
    PutLe32(crashed.data() + kBaseSequence1, sequence + 2);
    PutLe32(crashed.data() + kBaseSequence2, sequence + 1);
    PutLe32(crashed.data() + kBaseChecksum, BaseBlockChecksum(crashed.data()));
    WriteFile(Path(), crashed);
    Open();
    EXPECT_TRUE(recovery_.recovered);
    std::vector<uint8_t> replayed = ImageBytes();
    EXPECT_EQ(std::vector<uint8_t>(now.begin() + kBaseBlockSize, now.begin() + image_->Length()),
              std::vector<uint8_t>(replayed.begin() + kBaseBlockSize, replayed.end()));

    // A clean hive ignores the log.
    WriteFile(Path(), now);
    Open();
    EXPECT_FALSE(recovery_.recovered);
}

TEST_F(HiveWriterTest, AHiveCutShortUnderItsMappingIsNotWritten) {
    Load("rlenvalue_test_hive");
    const BYTE one[] = {1, 0, 0, 0};
    ASSERT_EQ(ERROR_SUCCESS, writer_->SetValue(root_, u"Before", REG_DWORD, one, 4));
    // Another program cuts the file; a page that was not changed in memory
    // is read after that.
    ASSERT_EQ(0, truncate(Path().c_str(), kBaseBlockSize));
    const uint8_t* last = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, image_->Bytes(image_->Length() - kPageSize, kPageSize, "page", last));
    volatile uint8_t byte = last[0];
    (void)byte;
    ASSERT_TRUE(image_->FileChanged());
    EXPECT_EQ(ERROR_BADDB, Commit());
    EXPECT_EQ(kBaseBlockSize, ReadFile(Path()).size());
    EXPECT_EQ(std::vector<std::string>{name_}, FolderEntries(folder_));
}

TEST_F(HiveWriterTest, LogEntriesAreThoseThatWindowsWrites) {
    // Rebuilt from what it says, the first entry of a log that Windows 10
    // wrote is the same bytes, hashes and padding included.
    std::string path = folder_ + "/UsrClass.dat.LOG1";
    CopyTestHive("UsrClass.dat.LOG1", path);
    std::vector<uint8_t> log = ReadFile(path);
    const uint8_t* entry = log.data() + kSectorSize;
    uint32_t size = Le32(entry + kEntrySize);
    LogEntryHeader header;
    header.flags = Le32(entry + kEntryFlags);
    header.sequence = Le32(entry + kEntrySequence);
    header.binsSize = Le32(entry + kEntryBinsSize);
    uint32_t count = Le32(entry + kEntryPageCount);
    std::vector<LoggedPage> pages;
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(kPageSize, Le32(entry + kEntryPageRefs + i * kPageRefSize + 4));
        pages.push_back(LoggedPage{
            Le32(entry + kEntryPageRefs + i * kPageRefSize),
            entry + kEntryPageRefs + static_cast<size_t>(count) * kPageRefSize + i * kPageSize});
    }
    std::vector<uint8_t> rebuilt = MakeLogEntry(header, pages, kSectorSize);
    EXPECT_EQ(std::vector<uint8_t>(entry, entry + size), rebuilt);
}

TEST_F(HiveWriterTest, ADirtyHiveIsWrittenUpToDateFirst) {
    Load("transactions_NTUSER.DAT", 0,
         {"transactions_ntuser.dat.log1", "transactions_ntuser.dat.log2"});
    ASSERT_TRUE(recovery_.recovered);
    std::vector<uint8_t> replayed = ImageBytes();
    HiveKey key = Create(root_, u"AfterReplay");
    const BYTE one[] = {1, 0, 0, 0};
    ASSERT_EQ(ERROR_SUCCESS, writer_->SetValue(key, u"One", REG_DWORD, one, 4));
    ASSERT_EQ(ERROR_SUCCESS, Commit());
    std::vector<uint8_t> expected = ImageBytes();
    // The file alone, read as a reader that ignores the logs reads it, is the
    // replayed hive with the change.
    Open(false);
    EXPECT_FALSE(image_->IsDirty());
    EXPECT_EQ(expected, ImageBytes());
    // And nothing in the logs applies over it again.
    Open(true);
    EXPECT_FALSE(recovery_.recovered);
    EXPECT_EQ(expected, ImageBytes());
}

TEST_F(HiveWriterTest, AHiveBesideOldLogsAloneIsReplacedWhole) {
    // A log of the old kind ("DIRT") and none of the new kind: the Windows
    // of this hive reads only the old kind, so no log is written.
    Load("minimal");
    std::vector<uint8_t> log = ReadFile(Path());
    log.resize(kPageSize);
    PutLe32(log.data() + kBaseFileType, kFileTypeLog);
    PutLe32(log.data() + kBaseChecksum, BaseBlockChecksum(log.data()));
    PutSignature(log.data() + kSectorSize, "DIRT", 4);
    WriteFile(Path() + ".LOG1", log);
    struct stat before {};
    ASSERT_EQ(0, stat(Path().c_str(), &before));
    Create(root_, u"Replaced");
    ASSERT_EQ(ERROR_SUCCESS, Commit());
    struct stat after {};
    ASSERT_EQ(0, stat(Path().c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(log, ReadFile(Path() + ".LOG1"));
    EXPECT_EQ(ImageBytes(), ReadFile(Path()));
}

TEST_F(HiveWriterTest, ALogThatOthersCouldChangeIsRefusedAndNothingWritten) {
    // On a file system that keeps Unix modes a log is a file of the hive's
    // owner, with one name, that nobody else can write.
    struct Case {
        const char* what;
        mode_t mode;
        bool secondName;
    };
    const Case cases[] = {
        {"writable by its group", 0660, false},
        {"writable by others", 0602, false},
        {"a second name", 0600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load("minimal");
        const std::string log = Path() + ".LOG1";
        WriteFile(log, std::vector<uint8_t>(kPageSize, 0));
        ASSERT_EQ(0, chmod(log.c_str(), c.mode));
        if (c.secondName) {
            ASSERT_EQ(0, link(log.c_str(), (folder_ + "/other").c_str()));
        }
        std::vector<uint8_t> before = ReadFile(Path());
        Create(root_, u"Refused");
        EXPECT_EQ(ERROR_ACCESS_DENIED, Commit());
        EXPECT_EQ(before, ReadFile(Path()));
        EXPECT_EQ(std::vector<uint8_t>(kPageSize, 0), ReadFile(log));
        writer_->Discard();
        ASSERT_EQ(0, unlink(log.c_str()));
        if (c.secondName) {
            ASSERT_EQ(0, unlink((folder_ + "/other").c_str()));
        }
    }
}

TEST_F(HiveWriterTest, OldHivesWithoutNewLogsAreReplacedWhole) {
    Load("minimal", 3);
    struct stat before {};
    ASSERT_EQ(0, stat(Path().c_str(), &before));
    Create(root_, u"Replaced");
    ASSERT_EQ(ERROR_SUCCESS, Commit());
    struct stat after {};
    ASSERT_EQ(0, stat(Path().c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ((std::vector<std::string>{"minimal"}), FolderEntries(folder_));
    std::vector<uint8_t> now = ReadFile(Path());
    EXPECT_EQ(ImageBytes(), now);
    EXPECT_EQ(Le32(now.data() + kBaseSequence1), Le32(now.data() + kBaseSequence2));
    Open();
    EXPECT_EQ((std::vector<std::string>{"Replaced"}), SubkeyNames(root_));
}

}  // namespace
