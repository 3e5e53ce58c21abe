// Log entries of the new kind, and the base block of their log.
#include "platform/posix/hive/hive_log_entry.h"

#include <cstring>

#include "platform/posix/hive/hive_cells.h"
#include "platform/posix/hive/hive_format.h"
#include "platform/posix/hive/marvin32.h"

using namespace hive;

// Builds in memory a new-kind log's leading sector and the entries that follow it. Replay applies
// entries only while their sequence numbers run on from that sector's, so the first entry must
// carry the same number.
std::vector<uint8_t> MakeLogEntry(const LogEntryHeader& header,
                                  const std::vector<LoggedPage>& pages, uint64_t at) {
    uint64_t used =
        kEntryHeaderSize + static_cast<uint64_t>(pages.size()) * (kPageRefSize + kPageSize);
    // Rounds the end, not the size: one page logged at offset 512 ends at 8192, giving 7680 bytes.
    // Replay stops at a size that is not whole sectors, so `at` must be sector-aligned.
    uint64_t end = (at + used + kPageSize - 1) / kPageSize * kPageSize;
    std::vector<uint8_t> entry(end - at);
    uint8_t* bytes = entry.data();
    PutSignature(bytes + kEntrySignature, "HvLE", 4);
    PutLe32(bytes + kEntrySize, static_cast<uint32_t>(entry.size()));
    PutLe32(bytes + kEntryFlags, header.flags);
    PutLe32(bytes + kEntrySequence, header.sequence);
    PutLe32(bytes + kEntryBinsSize, header.binsSize);
    PutLe32(bytes + kEntryPageCount, static_cast<uint32_t>(pages.size()));
    uint8_t* data = bytes + kEntryPageRefs + pages.size() * kPageRefSize;
    for (size_t i = 0; i < pages.size(); ++i) {
        PutLe32(bytes + kEntryPageRefs + i * kPageRefSize, pages[i].cell);
        PutLe32(bytes + kEntryPageRefs + i * kPageRefSize + 4, kPageSize);
        std::memcpy(data + i * kPageSize, pages[i].bytes, kPageSize);
    }
    // Covers references, pages and zero padding, so it follows them; the second hash covers the
    // header, this one included.
    PutLe64(bytes + kEntryHash1,
            Marvin32(bytes + kEntryPageRefs, entry.size() - kEntryPageRefs, kMarvinSeed));
    PutLe64(bytes + kEntryHash2, Marvin32(bytes, kEntryHash2, kMarvinSeed));
    return entry;
}

std::vector<uint8_t> MakeLogBaseBlock(const uint8_t* base, uint32_t sequence) {
    std::vector<uint8_t> block(base, base + kSectorSize);
    PutLe32(block.data() + kBaseSequence1, sequence);
    PutLe32(block.data() + kBaseSequence2, sequence);
    PutLe32(block.data() + kBaseFileType, kFileTypeLogNew);
    // Computed last, because it covers the fields changed above.
    PutLe32(block.data() + kBaseChecksum, BaseBlockChecksum(block.data()));
    return block;
}
