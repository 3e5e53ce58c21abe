// Damaged and hostile hives, made by editing the bytes of the small real
// ones: each is refused with 1009 naming the offset of what is wrong, and a
// walk of it ends, never crashes, and allocates nothing that grows with the lie.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hive_test_files.h"
#include "platform/posix/hive/hive_reader.h"

using namespace hive;

namespace {

/// The file offset of the field at `field` of the cell data of cell `cell`.
size_t At(uint32_t cell, size_t field = 0) {
    // Cell numbers count from the end of the base block and lead to the cell's size field; the
    // data follows it. With a base block of 4096 bytes and a size field of 4, At(kRoot) is 0x1024.
    // Refusals name the size field instead, here 0x1020, so the expected offsets are not made with
    // this function.
    return kBaseBlockSize + cell + kCellHeaderSize + field;
}

/// The cells of `odd_names` (a root, its three subkeys, their values).
constexpr uint32_t kRoot = 0x20;
constexpr uint32_t kKeyA = 0x1b8;      // "zero\0key", a compressed name
constexpr uint32_t kKeyB = 0x3a8;      // "abcd_äöüß", a compressed name of 9 bytes
constexpr uint32_t kRootList = 0x4a8;  // the root's hash leaf
// It begins at 1288 and ends at 4096, the end of the bin, so cells carved from it overwrite no
// cell in use.
constexpr uint32_t kFree = 0x508;      // the bin's free cell, 2808 bytes

/// Carves cells in use out of the free cell of `odd_names`'s bin.
class CCellCarver {
  public:
    // Each carver starts again at the front of the free cell, so one edit must use a single carver
    // for all its cells.
    explicit CCellCarver(std::string& bytes) : bytes_(bytes) {}

    /// A new cell in use holding `data`, padded to a multiple of 8; its offset.
    uint32_t Add(const std::string& data) {
        // Room for the size field is added before rounding up: 8 bytes of data give (8 + 4 + 7) /
        // 8 * 8 = 16.
        const auto size = static_cast<uint32_t>((data.size() + kCellHeaderSize + 7) / 8 * 8);
        const uint32_t cell = next_;
        // A cell in use stores its size as a negative number, a free one as a positive number.
        Put32(bytes_, kBaseBlockSize + cell, static_cast<uint32_t>(-static_cast<int32_t>(size)));
        bytes_.replace(At(cell), data.size(), data);
        next_ += size;
        // The rest stays a well-formed free cell, so the bin is still filled without a gap: after
        // one cell of 16 bytes it is 2792 bytes long. The cells added together must leave room for
        // this size field.
        Put32(bytes_, kBaseBlockSize + next_, kFree + 2808 - next_);
        return cell;
    }

  private:
    std::string& bytes_;
    uint32_t next_ = kFree;
};

/// Little-endian bytes of `value`.
std::string Le(uint32_t value, size_t size = 4) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The lowest byte goes first: Le(1, 2) gives 01 00, and kRootList gives a8 04 00 00. The
        // size may be at most 4, as a shift by 32 or more is undefined.
        bytes[i] = static_cast<char>(value >> (8 * i));
    }
    return bytes;
}

/// A value of key A made to hold `size` bytes of data at `data`.
void PointValueOfKeyA(std::string& bytes, uint32_t size, uint32_t data) {
    // The path goes from the key to its value list, whose first element is the cell of the first
    // value. Name and type of that value stay as they are, so only size and place of the data can
    // be at fault.
    const uint32_t valueList = Get32(bytes, At(kKeyA, kNkValueList));
    const uint32_t value = Get32(bytes, At(valueList));
    Put32(bytes, At(value, kVkDataSize), size);
    Put32(bytes, At(value, kVkData), data);
}

struct DamageCase {
    const char* what;
    const char* hive;
    // Changes a sound copy in place, leaving everything else valid, so that the walk meets the
    // intended damage first.
    std::function<void(std::string&)> edit;
    uint64_t offset;  ///< the offset the refusal names
};

/// The cases. Offsets of the base block's fields are theirs; others are a cell's.
std::vector<DamageCase> Cases() {
    // These are the offsets of the cells' size fields, which a refusal names, not of the data that
    // At gives.
    const uint64_t root = kBaseBlockSize + kRoot;
    const uint64_t keyA = kBaseBlockSize + kKeyA;
    const uint64_t list = kBaseBlockSize + kRootList;
    // An edit of the base block has to renew the checksum afterwards, or the walk would be refused
    // at kBaseChecksum before it reached the field in question. In the cell edits, a positive size
    // such as 96 makes a cell free, and the negative ones keep it in use with a wrong length.
    return {
        {"a wrong checksum", "odd_names", [](std::string& b) { b[kBaseFileName] ^= 1; },
         kBaseChecksum},
        {"an unknown version", "odd_names",
         [](std::string& b) { Put32(b, kBaseMinor, 9), FixChecksum(b); }, kBaseMajor},
        {"a log in place of a hive", "odd_names",
         [](std::string& b) { Put32(b, kBaseFileType, kFileTypeLogNew), FixChecksum(b); },
         kBaseFileType},
        {"a root cell out of bounds", "odd_names",
         [](std::string& b) { Put32(b, kBaseRootCell, 0x7ffffff0), FixChecksum(b); },
         kBaseRootCell},
        {"bins data past the file's end", "odd_names",
         [](std::string& b) { Put32(b, kBaseBinsSize, 0x10000), FixChecksum(b); }, kBaseBinsSize},
        {"bins data of no whole page", "odd_names",
         [](std::string& b) { Put32(b, kBaseBinsSize, 4097), FixChecksum(b); }, kBaseBinsSize},
        {"no first bin", "odd_names", [](std::string& b) { b[kBaseBlockSize] = 'x'; },
         kBaseBlockSize},
        {"the root in a free cell", "odd_names",
         [](std::string& b) { Put32(b, kBaseBlockSize + kRoot, 96); }, root},
        {"a cell whose size runs past the bins", "odd_names",
         [](std::string& b) { Put32(b, kBaseBlockSize + kRoot, static_cast<uint32_t>(-0x2000)); },
         root},
        {"a cell size of no multiple of 8", "odd_names",
         [](std::string& b) { Put32(b, kBaseBlockSize + kRoot, static_cast<uint32_t>(-97)); },
         root},
        {"a key cell that is not one", "odd_names", [](std::string& b) { b[At(kRoot)] = 'x'; },
         root},
        {"a name longer than its cell", "odd_names",
         [](std::string& b) { Put16(b, At(kKeyA, kNkNameLength), 0xFFFF); }, keyA},
        {"a UTF-16 name of an odd length", "odd_names",
         [](std::string& b) {
             // Without the flag the name of 9 bytes is read as UTF-16, which takes two bytes a
             // unit.
             Put16(b, At(kKeyB, kNkFlags), Get16(b, At(kKeyB, kNkFlags)) & ~kKeyCompressedName);
         },
         kBaseBlockSize + kKeyB},
        {"a subkey count of 2^32 - 1", "odd_names",
         [](std::string& b) { Put32(b, At(kRoot, kNkSubkeyCount), 0xFFFFFFFF); }, root},
        {"a list counting more than its cell holds", "odd_names",
         [](std::string& b) { Put16(b, At(kRootList, kListCount), 0xFFFF); }, list},
        {"a subkey list that names the root", "odd_names",
         [](std::string& b) { Put32(b, At(kRootList, kListElements), kRoot); }, root},
        {"a key that lists itself", "odd_names",
         [](std::string& b) {
             // The list is sound in itself and holds one element, so only the return to key A can
             // be refused.
             CCellCarver carver(b);
             Put32(b, At(kKeyA, kNkSubkeyCount), 1);
             Put32(b, At(kKeyA, kNkSubkeyList), carver.Add("li" + Le(1, 2) + Le(kKeyA)));
         },
         keyA},
        {"a key that lists its parent", "odd_names",
         [](std::string& b) {
             // An element of an "lf" list has 8 bytes, the cell and a name hint, hence the four
             // zero bytes. The refusal names the root, the key met for the second time.
             CCellCarver carver(b);
             Put32(b, At(kKeyA, kNkSubkeyCount), 1);
             Put32(b, At(kKeyA, kNkSubkeyList),
                   carver.Add("lf" + Le(1, 2) + Le(kRoot) + std::string(4, '\0')));
         },
         root},
        {"an index root that points at itself", "odd_names",
         [](std::string& b) { b.replace(At(kRootList), 8, "ri" + Le(1, 2) + Le(kRootList)); },
         list},
        {"an index root that names one leaf twice", "odd_names",
         [](std::string& b) {
             // The leaf takes 16 bytes, so the index root lands at kFree + 16, the cell that the
             // refusal has to name. The root's subkey count is set to 2 to agree with two leaves
             // of one key each, which leaves the repetition as the only fault.
             CCellCarver carver(b);
             const uint32_t leaf = carver.Add("li" + Le(1, 2) + Le(kKeyA));
             Put32(b, At(kRoot, kNkSubkeyList), carver.Add("ri" + Le(2, 2) + Le(leaf) + Le(leaf)));
             Put32(b, At(kRoot, kNkSubkeyCount), 2);
         },
         kBaseBlockSize + kFree + 16},
        {"an index root that points at a key", "odd_names",
         [](std::string& b) { b.replace(At(kRootList), 8, "ri" + Le(1, 2) + Le(kKeyA)); }, keyA},
        {"a list of no known kind", "odd_names", [](std::string& b) { b[At(kRootList)] = 'x'; },
         list},
        {"a value count of 2^32 - 1", "odd_names",
         [](std::string& b) { Put32(b, At(kKeyA, kNkValueCount), 0xFFFFFFFF); }, keyA},
        {"a value list that lies outside the bins", "odd_names",
         [](std::string& b) { Put32(b, At(kKeyA, kNkValueList), 0x7ffff000); },
         kBaseBlockSize + 0x7ffff000ull},
        {"a volatile value list", "odd_names",
         [](std::string& b) { Put32(b, At(kKeyA, kNkValueList), 0x80000100); },
         kBaseBlockSize + 0x80000100ull},
        {"a class longer than its cell", "odd_names",
         [](std::string& b) {
             // The root's cell is in use and so passes as a place for the class, but 0x2000 bytes
             // are more than the whole bin holds. The refusal names that cell and not key A.
             Put32(b, At(kKeyA, kNkClass), kRoot);
             Put16(b, At(kKeyA, kNkClassLength), 0x2000);
         },
         root},
        {"a missing subkey list", "minimal",
         [](std::string& b) {
             Put32(b, At(kRoot, kNkSubkeyCount), 1);
             // The expected offset is summed in 64 bits, as the cell number plus the base block
             // would not fit in 32.
             Put32(b, At(kRoot, kNkSubkeyList), kNoCell);
         },
         kBaseBlockSize + static_cast<uint64_t>(kNoCell)},
    };
}

/// The value cases: each edits key A's first value, found in the file.
struct ValueCase {
    const char* what;
    // The refused cell is returned, not stored in the case, because carved cells get their place
    // only while the edit runs.
    std::function<uint32_t(std::string&, uint32_t value)> edit;  ///< returns the refused cell
};

std::vector<ValueCase> ValueCases() {
    return {
        {"a value name longer than its cell",
         [](std::string& b, uint32_t value) {
             Put16(b, At(value, kVkNameLength), 0xFFFF);
             return value;
         }},
        {"inline data of 5 bytes",
         [](std::string& b, uint32_t value) {
             // Inline data sits in the value's own four-byte data field, so 4 bytes are the most
             // it can hold.
             Put32(b, At(value, kVkDataSize), kDataInline | 5);
             return value;
         }},
        {"data longer than its cell",
         [](std::string& b, uint32_t value) {
             // The root's cell begins at 0x20 and key A's at 0x1b8, so it has at most 408 bytes
             // and cannot hold 1000. The refusal names the data's cell, not the value.
             PointValueOfKeyA(b, 1000, kRoot);
             (void)value;
             return kRoot;
         }},
        {"data of 2^31 - 1 bytes in a small cell",
         [](std::string& b, uint32_t value) {
             // This is the largest size that does not set the inline bit. It must be held against
             // the cell before memory is taken for it.
             PointValueOfKeyA(b, 0x7FFFFFFF, kRoot);
             (void)value;
             return kRoot;
         }},
        {"a big data list that points at itself",
         [](std::string& b, uint32_t value) {
             CCellCarver carver(b);
             // The record names its list before that exists: the record takes 16 bytes, so the
             // next cell carved lies at kFree + 16. The list then gives its own cell as both
             // segments.
             const uint32_t db = carver.Add("db" + Le(2, 2) + Le(kFree + 16));
             const uint32_t list = carver.Add(Le(kFree + 16) + Le(kFree + 16));
             PointValueOfKeyA(b, 20000, db);
             (void)value;
             return list;
         }},
        {"a big data list that names its own record",
         [](std::string& b, uint32_t value) {
             CCellCarver carver(b);
             const uint32_t db = carver.Add("db" + Le(2, 2) + Le(kFree + 16));
             // The first segment is the record that led here, and the refusal names the list
             // holding that entry.
             const uint32_t list = carver.Add(Le(db) + Le(kRoot));
             PointValueOfKeyA(b, 20000, db);
             (void)value;
             return list;
         }},
        {"big data of too few segments",
         [](std::string& b, uint32_t value) {
             CCellCarver carver(b);
             // Data of 20000 bytes needs more than one segment. The refusal names the record with
             // the wrong count, not the cell it gives as its list.
             const uint32_t db = carver.Add("db" + Le(1, 2) + Le(kRoot));
             PointValueOfKeyA(b, 20000, db);
             (void)value;
             return db;
         }},
        {"big data whose segment is smaller than its part",
         [](std::string& b, uint32_t value) {
             CCellCarver carver(b);
             const uint32_t db = carver.Add("db" + Le(2, 2) + Le(kFree + 16));
             // The offset returned is not needed, since the record already points at kFree + 16.
             // Both segments are real cells in use, but the first, the root's, is far too short
             // for its part of 20000 bytes.
             carver.Add(Le(kRoot) + Le(kKeyA));
             PointValueOfKeyA(b, 20000, db);
             (void)value;
             return kRoot;
         }},
    };
}

/// "offset 0x..." for `offset`.
std::string OffsetText(uint64_t offset) {
    char text[40];
    // The colon closes the number, so that a search for 0x1020 does not match the front of a
    // longer offset such as 0x10200. The longest text, with 16 hex digits, takes 27 of the 40
    // bytes.
    std::snprintf(text, sizeof text, "offset 0x%llx:", static_cast<unsigned long long>(offset));
    return text;
}

/// Walks the hive of `bytes` and checks that it is refused at `offset`.
void ExpectRefusedAt(const std::string& bytes, uint64_t offset) {
    // The result is dropped on purpose: taking it here keeps earlier allocations out of the
    // measurement at the end.
    TakeLargestAllocation();
    TestHive hive(bytes, "hostile.hive");
    // Opening has to succeed even when the base block is damaged, as the refusal is expected from
    // the walk.
    ASSERT_EQ(ERROR_SUCCESS, hive.opened);
    const HiveWalk walk = WalkHive(CHiveReader(hive.image));
    EXPECT_FALSE(walk.endless);
    EXPECT_EQ(ERROR_BADDB, walk.result);
    EXPECT_NE(std::string::npos, walk.detail.find("The registry hive hostile.hive is damaged at " +
                                                  OffsetText(offset)))
        << walk.detail;
    // The limit is far below what the false counts and sizes claim, up to 2^32 - 1 subkeys or 2^31
    // - 1 bytes of data.
    EXPECT_LT(TakeLargestAllocation(), 65536u);
}

TEST(HiveDamageTest, EachDamageIsRefusedWithItsOffset) {
    for (const DamageCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        std::string bytes = TestHiveBytes(c.hive);
        // The untouched hive is walked first, so a refusal afterwards is due to the edit. The
        // temporary hive lives until the end of this statement, long enough for the reader that
        // uses its image.
        ASSERT_EQ(WalkHive(CHiveReader(TestHive(bytes).image)).result, ERROR_SUCCESS);
        c.edit(bytes);
        ExpectRefusedAt(bytes, c.offset);
    }
}

TEST(HiveDamageTest, EachDamagedValueIsRefusedWithItsOffset) {
    for (const ValueCase& c : ValueCases()) {
        SCOPED_TRACE(c.what);
        std::string bytes = TestHiveBytes("odd_names");
        // The cell is looked up before the edit, which may redirect the value's fields.
        const uint32_t value = Get32(bytes, At(Get32(bytes, At(kKeyA, kNkValueList))));
        const uint32_t refused = c.edit(bytes, value);
        ExpectRefusedAt(bytes, kBaseBlockSize + static_cast<uint64_t>(refused));
    }
}

TEST(HiveDamageTest, EveryByteAndWordChangedGivesAnAnswerOrARefusal) {
    // Every byte of a small hive flipped, and every aligned word set to the
    // values that break bounds: each walk ends, read or refused with 1009.
    const std::string original = TestHiveBytes("odd_names");
    std::vector<std::string> hostile;
    for (size_t at = 0; at < original.size(); ++at) {
        std::string bytes = original;
        bytes[at] = static_cast<char>(~bytes[at]);
        hostile.push_back(bytes);
    }
    // The base block is left out here; its bytes are covered by the flips above.
    for (size_t at = kBaseBlockSize; at + 4 <= original.size(); at += 4) {
        // As signed cell sizes these are -1, the lowest number, whose negation does not fit in 32
        // bits, and the largest positive multiple of 8.
        for (uint32_t word : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFF8u}) {
            std::string bytes = original;
            Put32(bytes, at, word);
            hostile.push_back(bytes);
        }
    }
    size_t refused = 0;
    for (const std::string& bytes : hostile) {
        TestHive hive(bytes);
        // Some changes already stop the opening; they count as refusals, and there is nothing to
        // walk.
        if (hive.opened != ERROR_SUCCESS) {
            ++refused;
            continue;
        }
        // The bound makes a walk that goes round in circles fail the test instead of hanging it.
        const HiveWalk walk = WalkHive(CHiveReader(hive.image), 100000);
        ASSERT_FALSE(walk.endless);
        // A changed name may no longer be valid UTF-16, for instance with half of a surrogate
        // pair, which has its own code and is not counted as damage.
        ASSERT_TRUE(walk.result == ERROR_SUCCESS || walk.result == ERROR_BADDB ||
                    walk.result == ERROR_NO_UNICODE_TRANSLATION)
            << walk.result;
        refused += walk.result == ERROR_BADDB ? 1 : 0;
    }
    // Many changes only touch data or names and stay readable. The floor keeps the test from
    // passing with a reader that accepts everything.
    EXPECT_GT(refused, 500u);
}

}  // namespace
