// The cells of a hive image as a writer sees them: bytes read and written at
// cell offsets across the image's 4 KiB pages, and cells allocated and freed
// in the hive bins as Windows' loader expects them (sizes aligned to 8, a free
// cell merged with its free neighbours, a bin appended when no free cell
// fits, the base block's bins size following). Every page is copied before
// its first change, so that Discard can put the image back as it was.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/win32.h"

class CHiveImage;

/// Stores the `length` bytes of a record's signature ("nk", "hbin") at `at`.
inline void PutSignature(uint8_t* at, const char* signature, size_t length) {
    std::copy_n(signature, length, at);
}

/// A cell's data, read whole: the bytes after the cell's size field.
using CellBytes = std::vector<uint8_t>;

/// Reads and writes the cells of one hive image. Every call that reads what
/// the hive says (a size, a bin header) checks it and answers ERROR_BADDB with
/// the offset in its detail when it lies; nothing is changed then.
class CHiveCells {
  public:
    explicit CHiveCells(CHiveImage& image) : image_(image) {}

    /// The size of the bins data now.
    uint32_t BinsSize() const;
    /// The hive's minor version (3 to 6).
    uint32_t MinorVersion() const;
    CHiveImage& Image() { return image_; }

    /// Reads `size` bytes at cell offset `at` into `out`. Returns 0 or
    /// ERROR_BADDB when they are not all inside the bins data.
    LONG ReadBytes(uint32_t at, void* out, uint32_t size) const;
    /// Writes `size` bytes at `at` (copying each page it touches first).
    LONG WriteBytes(uint32_t at, const void* bytes, uint32_t size);
    LONG Read32(uint32_t at, uint32_t& value) const;
    LONG Write32(uint32_t at, uint32_t value);

    /// Reads the data of the cell in use at `cell` into `data`, checking that
    /// its size lies inside its bin. Returns 0 or ERROR_BADDB.
    LONG ReadCell(uint32_t cell, CellBytes& data) const;
    /// The data size of the cell in use at `cell` (its size less the field).
    LONG CellDataSize(uint32_t cell, uint32_t& size) const;
    /// Writes `data` into the cell at `cell`, which holds at least that much.
    LONG WriteCell(uint32_t cell, const CellBytes& data);

    /// Allocates a cell for `size` bytes of data, looking first in the bin
    /// that holds `near` (kNoCell: none), then in the last bin, then appending
    /// a bin. Its data is zero. Returns 0 with its offset in `cell`, or
    /// ERROR_NOT_ENOUGH_MEMORY when the hive would outgrow its format.
    LONG Allocate(uint32_t size, uint32_t near, uint32_t& cell);
    /// Allocates a cell holding `data`.
    LONG AllocateWith(const CellBytes& data, uint32_t near, uint32_t& cell);
    /// Frees the cell in use at `cell`, merging it with a free cell before or
    /// after it in its bin.
    LONG Free(uint32_t cell);
    /// Frees `cell` unless it is kNoCell.
    LONG FreeIfAny(uint32_t cell);

    /// Writes `size` bytes at file offset `offset` of the image (the base
    /// block's fields), copying each page first as WriteBytes does.
    LONG WriteFileBytes(uint64_t offset, const void* bytes, uint32_t size);

    /// Whether anything changed since the last Keep or Restore.
    bool Changed() const { return !saved_.empty(); }
    /// Each page as it was before its first change since the last Keep or
    /// Restore, by page number (file offset / 4 KiB).
    const std::map<uint32_t, std::vector<uint8_t>>& SavedPages() const { return saved_; }
    /// The bins size before the first change.
    uint32_t SavedBinsSize() const { return savedBinsSize_; }
    /// Takes the changes as they are: the copies are dropped.
    void Keep();
    /// Puts every page changed since the last Keep back as it was, and the
    /// bins size.
    void Restore();

  private:
    /// Copies the pages that `length` bytes at file offset `offset` touch,
    /// those not copied yet.
    void SavePages(uint64_t offset, uint64_t length);
    /// Finds the bin that holds cell offset `at`: its offset and size.
    LONG FindBin(uint32_t at, uint32_t& bin, uint32_t& binSize) const;
    /// Looks for a free cell of `need` bytes or more in the bin at `bin`;
    /// takes it (splitting off what is left) into `cell` when there is one.
    LONG TakeFromBin(uint32_t bin, uint32_t binSize, uint32_t need, uint32_t& cell, bool& found);
    /// Appends a bin holding a cell of `need` bytes in use and a free rest.
    LONG AppendBin(uint32_t need, uint32_t& cell);
    LONG RawSize(uint32_t cell, int32_t& raw) const;

    CHiveImage& image_;
    std::map<uint32_t, std::vector<uint8_t>> saved_;
    uint32_t savedBinsSize_ = 0;
};
