// The hive image: the base block as the file holds it, reads that stay
// inside the view, changes that stay in memory and list their pages, growth,
// and a file cut short under the mapping.
#include "platform/posix/hive/hive_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "hive_test_files.h"
#include "platform/posix/failure_detail.h"

using namespace hive;

namespace {

/// The detail of the last failure with 1009.
std::string Detail() {
    // Without a stored detail the pointer is null, which std::string must not be built from. The
    // empty string makes a search for the expected text fail the test instead.
    const char* detail = FailureDetail(ERROR_BADDB);
    return detail != nullptr ? detail : "";
}

TEST(HiveImageTest, TheBaseBlockIsReadAsTheFileHoldsIt) {
    TestHive hive(TestHiveBytes("SYSTEM"), "SYSTEM");
    ASSERT_EQ(ERROR_SUCCESS, hive.opened);
    EXPECT_EQ(13983u, hive.image.Sequence1());
    EXPECT_EQ(13983u, hive.image.Sequence2());
    EXPECT_EQ(5u, hive.image.Minor());
    EXPECT_EQ(32u, hive.image.RootCell());
    EXPECT_TRUE(hive.image.ChecksumValid());
    EXPECT_FALSE(hive.image.IsDirty());
    EXPECT_EQ(ERROR_SUCCESS, hive.image.CheckBase());
    // The view covers the base block and the bins data; a file may hold more bytes after them, so
    // the two lengths need not be equal.
    EXPECT_LE(hive.image.Length(), hive.image.FileSize());

    TestHive security(TestHiveBytes("SECURITY"), "SECURITY");
    ASSERT_EQ(ERROR_SUCCESS, security.opened);
    // The two sequence numbers differ by one here, and that alone sets this hive apart from the
    // one above, where both are 13983 and IsDirty() is false.
    EXPECT_EQ(107u, security.image.Sequence1());
    EXPECT_EQ(106u, security.image.Sequence2());
    EXPECT_TRUE(security.image.IsDirty());
}

TEST(HiveImageTest, ReadsStayInsideTheViewWhateverTheOffset) {
    TestHive hive(TestHiveBytes("minimal"), "minimal");
    ASSERT_EQ(ERROR_SUCCESS, hive.opened);
    const uint64_t length = hive.image.Length();
    const uint8_t* bytes = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, hive.image.Bytes(length - 4, 4, "a test", bytes));
    EXPECT_EQ(hive.image.Base() + length - 4, bytes);
    // One byte too many: the detail names the offset asked for, 0x1ffd, which is length - 3 in a
    // view of 0x2000 bytes, a base block and one page of bins.
    EXPECT_EQ(ERROR_BADDB, hive.image.Bytes(length - 3, 4, "a test", bytes));
    EXPECT_NE(std::string::npos, Detail().find("minimal is damaged at offset 0x1ffd")) << Detail();
    // Offsets and lengths that would wrap around.
    EXPECT_EQ(ERROR_BADDB, hive.image.Bytes(~0ull, 2, "a test", bytes));
    // In 64 bits, 8 + (2^64 - 5) wraps to 3, and the offset and length above wrap to 1. A check
    // that compared only the sum with the length would let both through.
    EXPECT_EQ(ERROR_BADDB, hive.image.Bytes(8, ~0ull - 4, "a test", bytes));
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(ERROR_BADDB, hive.image.Cell(kNoCell, 0, "a test", data, size));
    // The low bits name offset 0x20, so the top bit must be refused and not masked off.
    EXPECT_EQ(ERROR_BADDB, hive.image.Cell(0x80000020, 0, "a test", data, size));
    // Cell offsets count from the bins data, 4096 bytes into the file. This one leaves two bytes
    // before the end, too few for the four-byte size that starts a cell.
    EXPECT_EQ(ERROR_BADDB,
              hive.image.Cell(static_cast<uint32_t>(length - 4096 - 2), 0, "a test", data, size));
    ASSERT_EQ(ERROR_SUCCESS,
              hive.image.Cell(hive.image.RootCell(), kNkFixedSize, "a key node", data, size));
    // The signature is at the start of `data`, so Cell() hands back the bytes after the cell's
    // size field.
    EXPECT_TRUE(HasSignature(data, "nk", 2));
}

TEST(HiveImageTest, FilesThatAreNoHivesAreRefusedAtOpen) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* detail;
    };
    std::string notRegf = TestHiveBytes("minimal");
    // Only the case of the first letter changes; the length stays right, so the signature check
    // alone can refuse this file.
    notRegf[0] = 'R';
    // The 4095 zeros lack the signature too, yet the detail must speak of the size: the length is
    // checked before any field is read.
    const std::vector<Case> cases = {
        {"empty", "", "at offset 0x0: the file holds 0 bytes"},
        {"shorter than a base block", std::string(4095, '\0'), "holds 4095 bytes"},
        {"another signature", notRegf, "at offset 0x0: it does not start with"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHive hive(c.bytes);
        EXPECT_EQ(ERROR_BADDB, hive.opened);
        EXPECT_NE(std::string::npos, Detail().find(c.detail)) << Detail();
    }
}

TEST(HiveImageTest, ChangesStayInMemoryAndListTheirPages) {
    const std::string original = TestHiveBytes("minimal");
    TestHive hive(original);
    ASSERT_EQ(ERROR_SUCCESS, hive.opened);
    EXPECT_TRUE(hive.image.DirtyPages().empty());
    const std::string text = "changed";
    // Seven bytes from offset 4093 put three in page 0 and four in page 1, so one write has to
    // list both pages.
    ASSERT_EQ(ERROR_SUCCESS, hive.image.Write(kBaseBlockSize - 3, text.data(), text.size()));
    uint8_t* page = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, hive.image.WritablePage(0, page));
    // The file name lies in the part of the base block that the checksum covers; the write at 4093
    // does not. This byte is what makes ChecksumValid() false below.
    page[kBaseFileName] = 'X';
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), hive.image.DirtyPages());
    EXPECT_TRUE(hive.image.IsDirtyPage(1));
    EXPECT_FALSE(hive.image.IsDirtyPage(7));
    // The view holds the change, the file does not: a page straddled by the
    // change is copied whole, and a clean byte beside it reads as before.
    EXPECT_EQ(0, std::memcmp(hive.image.Base() + kBaseBlockSize - 3, text.data(), text.size()));
    EXPECT_EQ(static_cast<uint8_t>(original[kBaseBlockSize + 4]),
              hive.image.Base()[kBaseBlockSize + 4]);
    EXPECT_EQ(original, hive.file.Bytes());
    // A checksum that no longer fits, and fits again once stored.
    EXPECT_FALSE(hive.image.ChecksumValid());
    hive.image.UpdateChecksum();
    EXPECT_TRUE(hive.image.ChecksumValid());
    // Bytes changed in place are listed too.
    hive.image.ForgetDirtyPages();
    uint8_t* cell = nullptr;
    // The range is bytes 4090 to 4099, so cell[9] is the byte at kBaseBlockSize + 3. Only page 1
    // is then changed, but both pages are listed, because the range handed out counts and not what
    // the caller stores in it.
    ASSERT_EQ(ERROR_SUCCESS, hive.image.MutableBytes(kBaseBlockSize - 6, 10, "a test", cell));
    cell[9] = 'y';
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), hive.image.DirtyPages());
    EXPECT_EQ('y', hive.image.Base()[kBaseBlockSize + 3]);
    EXPECT_EQ(ERROR_BADDB, hive.image.MutableBytes(hive.image.Length() - 2, 3, "a test", cell));
    // Past the end of the view, nothing is written.
    EXPECT_EQ(ERROR_BADDB, hive.image.Write(hive.image.Length() - 1, text.data(), 2));
    EXPECT_EQ(ERROR_BADDB, hive.image.WritablePage(2, page));
    hive.image.ForgetDirtyPages();
    EXPECT_TRUE(hive.image.DirtyPages().empty());
}

TEST(HiveImageTest, TheBinsDataGrowsAsZerosWithoutMovingTheView) {
    TestHive hive(TestHiveBytes("minimal"));
    ASSERT_EQ(ERROR_SUCCESS, hive.opened);
    // Bytes() gives out pointers into the view, so a view that moved as it grew would leave its
    // callers with dangling ones.
    const uint8_t* before = hive.image.Base();
    ASSERT_EQ(ERROR_SUCCESS, hive.image.SetBinsSize(5 * kPageSize));
    EXPECT_EQ(before, hive.image.Base());
    EXPECT_EQ(kBaseBlockSize + 5u * kPageSize, hive.image.Length());
    // Page 0 is listed because the base block records the bins size, and 2 to 5 because they are
    // new. Page 1, the bin that was there before, is unchanged and stays off the list.
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 3, 4, 5}), hive.image.DirtyPages());
    const uint8_t* added = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              hive.image.Bytes(kBaseBlockSize + kPageSize, 4ull * kPageSize, "a test", added));
    EXPECT_EQ(std::string(4ull * kPageSize, '\0'),
              std::string(reinterpret_cast<const char*>(added), 4ull * kPageSize));
    // Puts bytes other than zero in the last page, so that the check after shrinking and growing
    // can tell cleared pages from ones merely hidden.
    const std::string text = "new bin";
    EXPECT_EQ(ERROR_SUCCESS,
              hive.image.Write(kBaseBlockSize + 4 * kPageSize, text.data(), text.size()));
    // Shrunk, the bytes past the end cannot be read; grown again, they are zeros.
    ASSERT_EQ(ERROR_SUCCESS, hive.image.SetBinsSize(kPageSize));
    EXPECT_EQ(ERROR_BADDB, hive.image.Bytes(kBaseBlockSize + kPageSize, 1, "a test", added));
    ASSERT_EQ(ERROR_SUCCESS, hive.image.SetBinsSize(5 * kPageSize));
    EXPECT_EQ(0, hive.image.Base()[kBaseBlockSize + 4 * kPageSize]);
    EXPECT_EQ(ERROR_BADDB, hive.image.SetBinsSize(kPageSize + 1));
    // A whole number of pages, unlike the size above, but with the base block's 0x1000 it comes to
    // 2^32, which no longer fits in 32 bits.
    EXPECT_EQ(ERROR_BADDB, hive.image.SetBinsSize(0xFFFFF000));
}

TEST(HiveImageTest, AFileCutShortUnderTheMappingReadsAsZerosAndSaysSo) {
    TestHive hive(TestHiveBytes("rlenvalue_test_hive"));
    ASSERT_EQ(ERROR_SUCCESS, hive.opened);
    EXPECT_FALSE(hive.image.FileChanged());
    // Only the base block is left in the file. Touching a mapped page wholly past a file's end
    // normally raises SIGBUS, which would end the process.
    ASSERT_EQ(0, ftruncate(hive.file.Fd(), kBaseBlockSize));
    const uint8_t* bytes = nullptr;
    // The range is still inside the view as opened, so Bytes() succeeds; the loss shows only in
    // the zeros read and in FileChanged().
    ASSERT_EQ(ERROR_SUCCESS, hive.image.Bytes(kBaseBlockSize + kPageSize, 4, "a test", bytes));
    EXPECT_EQ(0u, Le32(bytes));
    EXPECT_TRUE(hive.image.FileChanged());
}

}  // namespace
