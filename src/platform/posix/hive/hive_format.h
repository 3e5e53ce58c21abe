// The on-disk layout of a Windows registry hive ("regf", versions 1.3 to
// 1.6) and of its transaction logs, as named offsets, sizes and flags, with
// the few rules that are pure arithmetic on them: the base block's checksum,
// the sign of a cell's size, the hash of a hash leaf, the inline-data rule.
//
// A hive file is a base block (4 KiB) and the hive bins data after it. Every
// offset stored in the file is a cell offset: relative to the start of the
// bins data, so the file offset is kBaseBlockSize + the cell offset. A bin is
// a 32-byte header and cells; a cell is a 32-bit size and the cell's data,
// and every record offset below (kNk*, kVk*, ...) is relative to the cell's
// data, just past that size. All numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hive {

// ---- Reading numbers ------------------------------------------------------------

/// The little-endian 16-bit number at `at`.
inline uint16_t Le16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}
/// The little-endian 32-bit number at `at`.
inline uint32_t Le32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}
/// The little-endian 64-bit number at `at`.
inline uint64_t Le64(const uint8_t* at) {
    return static_cast<uint64_t>(Le32(at)) | (static_cast<uint64_t>(Le32(at + 4)) << 32);
}
/// Stores `value` little-endian at `at`.
inline void PutLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
inline void PutLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
inline void PutLe64(uint8_t* at, uint64_t value) {
    PutLe32(at, static_cast<uint32_t>(value));
    PutLe32(at + 4, static_cast<uint32_t>(value >> 32));
}
/// Whether the two signature bytes (or four, for the 4-byte form) at `at` are `signature`.
inline bool HasSignature(const uint8_t* at, const char* signature, size_t length) {
    return std::memcmp(at, signature, length) == 0;
}

// ---- Sizes and the cell offset --------------------------------------------------

constexpr uint32_t kBaseBlockSize = 4096;  ///< the base block, before the bins data
constexpr uint32_t kPageSize = 4096;       ///< bins grow, and Windows logs changes, by this
constexpr uint32_t kSectorSize = 512;      ///< a log's entries and old-format pages align to this
constexpr uint32_t kNoCell = 0xFFFFFFFF;   ///< the cell offset that means "none" (HCELL_NIL)
/// Cell offsets with this bit set name volatile (memory-only) storage, which
/// a file never holds.
constexpr uint32_t kVolatileCellBit = 0x80000000;
/// The largest bins data Windows keeps (cell offsets below kVolatileCellBit).
constexpr uint64_t kMaxBinsSize = 0x80000000;

/// The file offset of cell offset `cell`.
constexpr uint64_t FileOffsetOfCell(uint32_t cell) {
    return static_cast<uint64_t>(kBaseBlockSize) + cell;
}

// ---- The base block -------------------------------------------------------------

constexpr size_t kBaseSignature = 0;    ///< "regf"
constexpr size_t kBaseSequence1 = 4;    ///< primary sequence: raised when a write begins
constexpr size_t kBaseSequence2 = 8;    ///< secondary sequence: set equal when it ends
constexpr size_t kBaseWritten = 12;     ///< last written time, a FILETIME
constexpr size_t kBaseMajor = 20;       ///< major version, 1
constexpr size_t kBaseMinor = 24;       ///< minor version, 3 to 6
constexpr size_t kBaseFileType = 28;    ///< kFileType*
constexpr size_t kBaseFileFormat = 32;  ///< 1, "direct memory load"
constexpr size_t kBaseRootCell = 36;    ///< cell offset of the root key's nk
constexpr size_t kBaseBinsSize = 40;    ///< size of the bins data, a multiple of kPageSize
constexpr size_t kBaseClustering = 44;  ///< the disk's sector size / 512
constexpr size_t kBaseFileName = 48;    ///< 64 bytes of UTF-16: the file's name, for debugging
constexpr size_t kBaseFileNameSize = 64;
constexpr size_t kBaseRmId = 112;   ///< 16 bytes, the transaction resource manager's GUID
constexpr size_t kBaseLogId = 128;  ///< 16 bytes
constexpr size_t kBaseFlags = 144;  ///< bit 0: the kernel's transaction manager holds the hive
constexpr size_t kBaseTmId = 148;   ///< 16 bytes
constexpr size_t kBaseGuidSignature = 164;  ///< "rmtm"
constexpr size_t kBaseReorganized = 168;  ///< last reorganisation time, a FILETIME (8.0 and later)
constexpr size_t kBaseChecksum = 508;     ///< XOR of the 127 32-bit words before it
constexpr size_t kBaseChecksummed = 508;  ///< how many bytes the checksum covers
constexpr size_t kBaseThawTmId = 4040;    ///< these last fields mean nothing on disk
constexpr size_t kBaseBootType = 4088;
constexpr size_t kBaseBootRecover = 4092;

constexpr uint32_t kMajorVersion = 1;
constexpr uint32_t kMinMinorVersion = 3;  ///< NT 4
constexpr uint32_t kMaxMinorVersion = 6;  ///< Windows 10 and 11
constexpr uint32_t kFileFormatMemory = 1;

constexpr uint32_t kFileTypePrimary = 0;  ///< a hive
constexpr uint32_t kFileTypeLog = 1;      ///< a log of the old kind ("DIRT")
constexpr uint32_t kFileTypeLogAlt = 2;   ///< a log of the old kind, as some writers mark it
constexpr uint32_t kFileTypeLogNew = 6;   ///< a log of the new kind ("HvLE", Windows 8.1 and later)

/// The checksum of the base block `block` (at least kBaseChecksummed bytes):
/// the XOR of its first 127 words, with 0 stored as 1 and 0xFFFFFFFF as
/// 0xFFFFFFFE, as Windows stores it.
inline uint32_t BaseBlockChecksum(const uint8_t* block) {
    uint32_t sum = 0;
    for (size_t at = 0; at < kBaseChecksummed; at += 4) {
        sum ^= Le32(block + at);
    }
    if (sum == 0xFFFFFFFF) {
        return 0xFFFFFFFE;
    }
    return sum == 0 ? 1 : sum;
}

// ---- Hive bins ------------------------------------------------------------------

constexpr size_t kBinSignature = 0;      ///< "hbin"
constexpr size_t kBinOffset = 4;         ///< this bin's own cell offset
constexpr size_t kBinSize = 8;           ///< this bin's size, a multiple of kPageSize
constexpr size_t kBinTimestamp = 20;     ///< in the first bin: a copy of the base block's time
constexpr uint32_t kBinHeaderSize = 32;  ///< the first cell of a bin starts here

// ---- Cells ----------------------------------------------------------------------

/// A cell's size field: negative for a cell in use, positive for a free one,
/// its absolute value the cell's whole size, the field included, a multiple
/// of kCellAlignment.
constexpr uint32_t kCellHeaderSize = 4;
constexpr uint32_t kCellAlignment = 8;

/// Whether a cell's raw size field says the cell is in use.
constexpr bool CellInUse(int32_t rawSize) {
    return rawSize < 0;
}
/// The whole size of a cell from its raw size field (the absolute value).
constexpr uint32_t CellSizeOf(int32_t rawSize) {
    return rawSize < 0 ? 0u - static_cast<uint32_t>(rawSize) : static_cast<uint32_t>(rawSize);
}

// ---- Key node ("nk") ------------------------------------------------------------

constexpr size_t kNkSignature = 0;    ///< "nk"
constexpr size_t kNkFlags = 2;        ///< kKey* flags
constexpr size_t kNkWritten = 4;      ///< last write time, a FILETIME
constexpr size_t kNkAccessBits = 12;  ///< 8.0 and later: how the key was accessed
constexpr size_t kNkParent = 16;      ///< cell offset of the parent's nk (meaningless for the root)
constexpr size_t kNkSubkeyCount = 20;    ///< subkeys in stable storage
constexpr size_t kNkVolatileCount = 24;  ///< subkeys in memory only: 0 on disk, ignored
constexpr size_t kNkSubkeyList = 28;     ///< cell offset of the subkey list (li, lf, lh or ri)
constexpr size_t kNkVolatileList = 32;   ///< meaningless on disk
constexpr size_t kNkValueCount = 36;     ///< values in the value list
constexpr size_t kNkValueList = 40;      ///< cell offset of the value list
constexpr size_t kNkSecurity = 44;       ///< cell offset of the key's sk
constexpr size_t kNkClass = 48;          ///< cell offset of the class name (UTF-16), or kNoCell
constexpr size_t kNkMaxSubkeyName =
    52;  ///< low 16 bits: longest subkey name, in bytes of UTF-16;
         ///< then virtualisation flags (4 bits), user flags (4), debug (8)
constexpr size_t kNkMaxSubkeyClass = 56;  ///< longest subkey class, in bytes
constexpr size_t kNkMaxValueName = 60;    ///< longest value name, in bytes of UTF-16
constexpr size_t kNkMaxValueData = 64;    ///< largest value data, in bytes
constexpr size_t kNkWorkVar = 68;         ///< unused on disk
constexpr size_t kNkNameLength = 72;      ///< the name's length in bytes (16 bits)
constexpr size_t kNkClassLength = 74;     ///< the class name's length in bytes (16 bits)
constexpr size_t kNkName = 76;         ///< the name: Latin-1 with kKeyCompressedName, else UTF-16
constexpr uint32_t kNkFixedSize = 76;  ///< the bytes before the name

constexpr uint16_t kKeyVolatile = 0x0001;   ///< memory only: never in a file
constexpr uint16_t kKeyHiveExit = 0x0002;   ///< a mount point of another hive
constexpr uint16_t kKeyHiveEntry = 0x0004;  ///< the hive's root key
constexpr uint16_t kKeyNoDelete = 0x0008;   ///< cannot be deleted
constexpr uint16_t kKeySymbolicLink =
    0x0010;  ///< a link: its target in the value "SymbolicLinkValue"
constexpr uint16_t kKeyCompressedName = 0x0020;  ///< the name is one byte per unit (Latin-1)
constexpr uint16_t kKeyPredefinedHandle =
    0x0040;                                     ///< a predefined handle (the value count holds it)
constexpr uint16_t kKeyVirtualSource = 0x0080;  ///< virtualised at least once
constexpr uint16_t kKeyVirtualTarget = 0x0100;  ///< is virtual
constexpr uint16_t kKeyVirtualStore = 0x0200;   ///< part of a virtual store's path

// ---- Subkey lists ("li", "lf", "lh", "ri") --------------------------------------

constexpr size_t kListSignature = 0;  ///< "li", "lf", "lh" or "ri"
constexpr size_t kListCount = 2;      ///< number of elements (16 bits)
constexpr size_t kListElements = 4;   ///< where the elements start
constexpr uint32_t kListHeaderSize = 4;
/// Bytes per element: li and ri hold a cell offset; lf and lh a cell offset
/// and 4 bytes more (the name's first 4 characters, or its hash).
constexpr uint32_t kIndexElementSize = 4;  ///< li, ri
constexpr uint32_t kLeafElementSize = 8;   ///< lf, lh

/// The kinds of subkey list.
enum class ListKind { kIndexLeaf, kFastLeaf, kHashLeaf, kIndexRoot, kOther };

/// The kind of subkey list whose cell data starts at `data` (2 bytes or more).
inline ListKind ListKindOf(const uint8_t* data) {
    if (data[0] == 'l' && data[1] == 'i') {
        return ListKind::kIndexLeaf;
    }
    if (data[0] == 'l' && data[1] == 'f') {
        return ListKind::kFastLeaf;
    }
    if (data[0] == 'l' && data[1] == 'h') {
        return ListKind::kHashLeaf;
    }
    if (data[0] == 'r' && data[1] == 'i') {
        return ListKind::kIndexRoot;
    }
    return ListKind::kOther;
}

/// The size of one element of a leaf of kind `kind` (not an index root).
constexpr uint32_t LeafElementSize(ListKind kind) {
    return kind == ListKind::kIndexLeaf ? kIndexElementSize : kLeafElementSize;
}

// The hash of an lh element: HiveNameHash (hive_names.h).

/// Windows keeps a leaf at no more than this many elements before it splits
/// it under an index root (a writer's rule; a reader takes any count that fits).
constexpr uint32_t kMaxLeafElements = 1012;

// ---- Value list, and key value ("vk") -------------------------------------------

// A value list is a cell of cell offsets of vk cells, kNkValueCount of them,
// in Windows' own order of enumeration (the order of their creation).

constexpr size_t kVkSignature = 0;   ///< "vk"
constexpr size_t kVkNameLength = 2;  ///< the name's length in bytes (16 bits); 0: the default value
constexpr size_t kVkDataSize = 4;    ///< the data's size; kDataInline set: in kVkData itself
constexpr size_t kVkData = 8;        ///< cell offset of the data, or the data (inline)
constexpr size_t kVkType = 12;       ///< the value's type (REG_*), 32 bits
constexpr size_t kVkFlags = 16;      ///< kValue* flags (16 bits)
constexpr size_t kVkSpare = 18;
constexpr size_t kVkName = 20;         ///< the name: Latin-1 with kValueCompressedName, else UTF-16
constexpr uint32_t kVkFixedSize = 20;  ///< the bytes before the name

constexpr uint16_t kValueCompressedName = 0x0001;  ///< the name is one byte per unit (Latin-1)
constexpr uint16_t kValueTombstone = 0x0002;       ///< a layered key's deleted value (10 and later)

/// The high bit of kVkDataSize: the data, 4 bytes at most, is held in the
/// kVkData field itself, from its first byte.
constexpr uint32_t kDataInline = 0x80000000;
constexpr uint32_t kMaxInlineData = 4;
/// The data size of a value as kVkDataSize holds it, without kDataInline.
constexpr uint32_t DataSizeOf(uint32_t rawSize) {
    return rawSize & ~kDataInline;
}
/// Whether the data of a value whose raw size field is `rawSize` is inline.
constexpr bool DataIsInline(uint32_t rawSize) {
    return (rawSize & kDataInline) != 0;
}

// ---- Big data ("db") ------------------------------------------------------------

/// Data larger than kMaxDataSegment, in a hive of minor version 4 or later,
/// is held in segments: the value's data cell is a db record, which points to
/// a list of segment cells, each but the last holding kMaxDataSegment bytes.
constexpr size_t kDbSignature = 0;     ///< "db"
constexpr size_t kDbSegmentCount = 2;  ///< number of segments (16 bits)
constexpr size_t kDbSegmentList = 4;   ///< cell offset of the list of segment cell offsets
constexpr uint32_t kDbFixedSize = 8;
constexpr uint32_t kMaxDataSegment = 16344;  ///< bytes of data in a full segment
constexpr uint32_t kMinBigDataMinor = 4;     ///< the first minor version that has big data

/// Whether a value's data of `size` bytes (not inline) is big data in a hive
/// of minor version `minor`, as Windows decides it.
constexpr bool IsBigData(uint32_t size, uint32_t minor) {
    return minor >= kMinBigDataMinor && size > kMaxDataSegment;
}

// ---- Key security ("sk") --------------------------------------------------------

constexpr size_t kSkSignature = 0;        ///< "sk"
constexpr size_t kSkFlink = 4;            ///< next sk in the hive's ring of sk cells
constexpr size_t kSkBlink = 8;            ///< previous sk in the ring
constexpr size_t kSkReferences = 12;      ///< how many keys use this sk
constexpr size_t kSkDescriptorSize = 16;  ///< size of the self-relative security descriptor
constexpr size_t kSkDescriptor = 20;      ///< the descriptor
constexpr uint32_t kSkFixedSize = 20;

// ---- Transaction logs -----------------------------------------------------------

// A log starts with a copy of the hive's base block (file type kFileTypeLog
// or kFileTypeLogNew, its own sequence numbers and checksum); of it only the
// first sector counts. Then, from kSectorSize:
//  - the old kind (1.3): "DIRT" and a bitmap, one bit per 512-byte sector of
//    the bins data (kBaseBinsSize / 512 bits), then from the next sector
//    boundary the sectors whose bits are set, in order;
//  - the new kind (1.5): log entries, each at a multiple of kSectorSize.

constexpr size_t kDirtSignature = 0;  ///< "DIRT", at kSectorSize in the log
constexpr size_t kDirtBitmap = 4;

constexpr size_t kEntrySignature = 0;   ///< "HvLE"
constexpr size_t kEntrySize = 4;        ///< the whole entry's size, a multiple of kSectorSize
constexpr size_t kEntryFlags = 8;       ///< the base block's kBaseFlags when it was written
constexpr size_t kEntrySequence = 12;   ///< the sequence number the base block takes from it
constexpr size_t kEntryBinsSize = 16;   ///< the bins data's size then, a multiple of kPageSize
constexpr size_t kEntryPageCount = 20;  ///< how many dirty pages follow
constexpr size_t kEntryHash1 = 24;      ///< Marvin32 of the entry from kEntryPageRefs to its end
constexpr size_t kEntryHash2 = 32;      ///< Marvin32 of the entry's first 32 bytes
constexpr size_t kEntryPageRefs = 40;   ///< the page references, then the pages themselves
constexpr uint32_t kEntryHeaderSize = 40;
constexpr uint32_t kPageRefSize = 8;  ///< a page reference: cell offset (4), size in bytes (4)
/// The seed of both entry hashes; its low 32 bits start Marvin32's first state word.
constexpr uint64_t kMarvinSeed = 0x82EF4D887A4E55C5;

}  // namespace hive
