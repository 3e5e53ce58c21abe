// The hive image: the mapping, the base block's checks, bounded reads, and
// changes in memory.
#include "platform/posix/hive/hive_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/failure_detail.h"
#include "platform/posix/trusted_files.h"

using namespace hive;

namespace {

/// The address space a hive's view may grow to: the largest hive Windows keeps.
constexpr uint64_t kViewReserve = kBaseBlockSize + kMaxBinsSize;

/// `value` in hex with a 0x, for details.
std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

LONG CHiveImage::Open(int fd, const std::string& path) {
    path_ = path;
    dirty_.clear();
    view_ = nullptr;
    mapping_.Unmap();
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return FailWithErrno(
            errno, "The " + std::string(kHiveFileWhat) + " " + path + " could not be examined");
    }
    fileSize_ = static_cast<uint64_t>(info.st_size);
    if (fileSize_ < kBaseBlockSize) {
        return Damaged(0, "the file holds " + std::to_string(fileSize_) +
                              " bytes, fewer than a hive's base block");
    }
    // Padding past the largest hive is never read.
    const uint64_t mapped = std::min(fileSize_, kViewReserve);
    if (!mapping_.MapCopy(fd, mapped, mapped, kViewReserve)) {
        return FailWithErrno(
            errno, "The " + std::string(kHiveFileWhat) + " " + path + " could not be mapped");
    }
    view_ = reinterpret_cast<uint8_t*>(mapping_.CopyBytes());
    if (!HasSignature(view_ + kBaseSignature, "regf", 4)) {
        return Damaged(kBaseSignature, "it does not start with a hive's signature \"regf\"");
    }
    return ERROR_SUCCESS;
}

bool CHiveImage::ChecksumValid() const {
    return Le32(view_ + kBaseChecksum) == BaseBlockChecksum(view_);
}

LONG CHiveImage::CheckBase() const {
    if (!HasSignature(view_ + kBaseSignature, "regf", 4)) {
        return Damaged(kBaseSignature, "it does not start with a hive's signature \"regf\"");
    }
    if (!ChecksumValid()) {
        return Damaged(kBaseChecksum,
                       "the base block's checksum is wrong (" + Hex(Le32(view_ + kBaseChecksum)) +
                           " where its bytes give " + Hex(BaseBlockChecksum(view_)) + ")");
    }
    const uint32_t major = Le32(view_ + kBaseMajor);
    const uint32_t minor = Minor();
    if (major != kMajorVersion || minor < kMinMinorVersion || minor > kMaxMinorVersion) {
        return Damaged(kBaseMajor, "the hive's format version " + std::to_string(major) + "." +
                                       std::to_string(minor) + " is not one of 1.3 to 1.6");
    }
    if (Le32(view_ + kBaseFileType) != kFileTypePrimary) {
        return Damaged(kBaseFileType, "the file is of type " +
                                          std::to_string(Le32(view_ + kBaseFileType)) +
                                          ", not a primary hive file (0): a log, or not a hive");
    }
    if (Le32(view_ + kBaseFileFormat) != kFileFormatMemory) {
        return Damaged(kBaseFileFormat, "the file's format " +
                                            std::to_string(Le32(view_ + kBaseFileFormat)) +
                                            " is not direct memory load (1)");
    }
    const uint32_t bins = BinsSize();
    if (bins == 0 || bins % kPageSize != 0 || bins > kMaxBinsSize) {
        return Damaged(kBaseBinsSize, "the size of its hive bins data, " + Hex(bins) +
                                          ", is not a positive multiple of 4096");
    }
    if (Length() > mapping_.Text().size()) {
        return Damaged(kBaseBinsSize, "its hive bins data (" + std::to_string(bins) +
                                          " bytes) runs past the end of the file (" +
                                          std::to_string(fileSize_) + " bytes)");
    }
    if (RootCell() >= bins) {
        return Damaged(kBaseRootCell, "its root cell offset " + Hex(RootCell()) +
                                          " lies outside its hive bins data");
    }
    const uint8_t* bin = view_ + kBaseBlockSize;
    if (!HasSignature(bin + kBinSignature, "hbin", 4) || Le32(bin + kBinOffset) != 0) {
        return Damaged(kBaseBlockSize, "its first hive bin has no \"hbin\" header of offset 0");
    }
    return ERROR_SUCCESS;
}

LONG CHiveImage::Bytes(uint64_t offset, uint64_t length, const char* what,
                       const uint8_t*& bytes) const {
    const uint64_t bound = std::min<uint64_t>(Length(), mapping_.Text().size());
    if (offset > bound || length > bound - offset) {
        return Damaged(offset, std::string(what) + " of " + std::to_string(length) +
                                   " bytes runs past the end of the hive (" +
                                   std::to_string(bound) + " bytes)");
    }
    bytes = view_ + offset;
    return ERROR_SUCCESS;
}

LONG CHiveImage::Cell(uint32_t cell, uint32_t minSize, const char* what, const uint8_t*& data,
                      uint32_t& size) const {
    const uint64_t bins = std::min<uint64_t>(BinsSize(), mapping_.Text().size() - kBaseBlockSize);
    if (cell == kNoCell) {
        return DamagedCell(cell, std::string(what) + " is missing (its cell offset is none)");
    }
    if ((cell & kVolatileCellBit) != 0 || static_cast<uint64_t>(cell) + kCellHeaderSize > bins) {
        return DamagedCell(cell, std::string(what) + " at cell offset " + Hex(cell) +
                                     " lies outside the hive bins data (" + Hex(bins) + " bytes)");
    }
    const uint8_t* at = view_ + FileOffsetOfCell(cell);
    const auto raw = static_cast<int32_t>(Le32(at));
    if (!CellInUse(raw)) {
        return DamagedCell(cell, std::string(what) + " is in a free cell");
    }
    const uint32_t whole = CellSizeOf(raw);
    if (whole % kCellAlignment != 0 || whole < kCellHeaderSize + minSize) {
        return DamagedCell(cell, std::string(what) + " is in a cell of " + std::to_string(whole) +
                                     " bytes, not a multiple of 8 of at least " +
                                     std::to_string(kCellHeaderSize + minSize));
    }
    if (whole > bins - cell) {
        return DamagedCell(cell, std::string(what) + " is in a cell of " + std::to_string(whole) +
                                     " bytes that runs past the end of the hive bins data");
    }
    data = at + kCellHeaderSize;
    size = whole - kCellHeaderSize;
    return ERROR_SUCCESS;
}

LONG CHiveImage::Damaged(uint64_t offset, const std::string& what) const {
    return FailWith(ERROR_BADDB, "The " + std::string(kHiveFileWhat) + " " + path_ +
                                     " is damaged at offset " + Hex(offset) + ": " + what + ".");
}

LONG CHiveImage::WritablePage(uint32_t page, uint8_t*& bytes) {
    const uint64_t start = static_cast<uint64_t>(page) * kPageSize;
    const uint64_t bound = std::min<uint64_t>(Length(), mapping_.Text().size());
    if (start + kPageSize > bound) {
        return Damaged(start, "the page to change lies past the end of the hive");
    }
    MarkDirty(start, kPageSize);
    bytes = view_ + start;
    return ERROR_SUCCESS;
}

LONG CHiveImage::MutableBytes(uint64_t offset, uint64_t length, const char* what, uint8_t*& bytes) {
    const uint8_t* at = nullptr;
    const LONG result = Bytes(offset, length, what, at);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    MarkDirty(offset, length);
    bytes = view_ + offset;
    return ERROR_SUCCESS;
}

LONG CHiveImage::Write(uint64_t offset, const void* data, size_t length) {
    const uint64_t bound = std::min<uint64_t>(Length(), mapping_.Text().size());
    if (offset > bound || length > bound - offset) {
        return Damaged(offset, "a change of " + std::to_string(length) +
                                   " bytes runs past the end of the hive");
    }
    std::memcpy(view_ + offset, data, length);
    MarkDirty(offset, length);
    return ERROR_SUCCESS;
}

LONG CHiveImage::SetBinsSize(uint32_t size) {
    if (size % kPageSize != 0 || size > kMaxBinsSize) {
        return Damaged(kBaseBinsSize, "the hive bins data cannot be " + Hex(size) + " bytes");
    }
    const uint64_t oldLength = std::min<uint64_t>(Length(), mapping_.Text().size());
    const uint64_t newLength = static_cast<uint64_t>(kBaseBlockSize) + size;
    if (newLength > mapping_.Text().size() && !mapping_.Extend(newLength)) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (newLength > oldLength) {
        std::memset(view_ + oldLength, 0, newLength - oldLength);
        MarkDirty(oldLength, newLength - oldLength);
    }
    PutLe32(view_ + kBaseBinsSize, size);
    MarkDirty(0, kBaseBlockSize);
    return ERROR_SUCCESS;
}

void CHiveImage::UpdateChecksum() {
    PutLe32(view_ + kBaseChecksum, BaseBlockChecksum(view_));
    MarkDirty(0, kBaseBlockSize);
}

std::vector<uint32_t> CHiveImage::DirtyPages() const {
    std::vector<uint32_t> pages;
    for (uint32_t page = 0; page < dirty_.size(); ++page) {
        if (dirty_[page]) {
            pages.push_back(page);
        }
    }
    return pages;
}

void CHiveImage::MarkDirty(uint64_t offset, uint64_t length) {
    if (length == 0) {
        return;
    }
    const auto first = static_cast<uint32_t>(offset / kPageSize);
    const auto last = static_cast<uint32_t>((offset + length - 1) / kPageSize);
    if (dirty_.size() <= last) {
        dirty_.resize(last + 1, false);
    }
    for (uint32_t page = first; page <= last; ++page) {
        dirty_[page] = true;
    }
}
