// A log entry of the new kind ("HvLE"), as Windows 8.1 and later append them
// to a hive's LOG1 or LOG2: the dirty pages of one write, with the sequence
// number that the hive's base block takes when the entry is applied, and the
// two Marvin32 hashes that tell a whole entry from a torn one.
#pragma once

#include <cstdint>
#include <vector>

/// One page of the bins data to log: its cell offset and its 4 KiB.
struct LoggedPage {
    uint32_t cell = 0;
    const uint8_t* bytes = nullptr;
};

/// What a log entry says besides its pages.
struct LogEntryHeader {
    uint32_t flags = 0;     ///< the base block's flags field
    uint32_t sequence = 0;  ///< the sequence number it carries
    uint32_t binsSize = 0;  ///< the bins data's size with the entry applied
};

/// The bytes of a log entry for `pages`, padded so that an entry written at
/// file offset `at` ends on a 4 KiB boundary, as Windows pads them.
std::vector<uint8_t> MakeLogEntry(const LogEntryHeader& header,
                                  const std::vector<LoggedPage>& pages, uint64_t at);

/// The first sector of a log: the hive's base block `base` (4 KiB) as a log
/// of the new kind carries it: file type 6, both sequence numbers
/// `sequence`, its checksum.
std::vector<uint8_t> MakeLogBaseBlock(const uint8_t* base, uint32_t sequence);
