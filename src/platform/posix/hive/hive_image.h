// The bytes of one hive as vesk sees them: the primary file mapped from a
// descriptor that the trust rule already opened and checked
// (trusted_files.h), with the pages that the logs' replay or a writer changed
// put in their place, and reads of it that are checked against its bounds and
// can never fault.
//
// The view is one contiguous range: the file mapped as a private
// copy-on-write mapping inside address space reserved for the hive's growth.
// A change is written into the view itself; the kernel copies a page on its
// first change, so the file is never written through the view, and the image
// lists the changed 4 KiB pages for whoever writes them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/hive/hive_format.h"
#include "platform/posix/files/mapped_file.h"
#include "platform/win32.h"

/// How the hive files name themselves in refusals.
constexpr const char* kHiveFileWhat = "registry hive";

/// One hive's bytes: the base block (as currently valid, after any replay)
/// and the bins data. Offsets are file offsets unless they are called cell
/// offsets (relative to the bins data, as the format stores them). Every
/// failure is ERROR_BADDB with a detail naming the file and the offset
/// (failure_detail.h). A pointer handed out stays valid while the image is
/// open, through changes of its size too (the view never moves).
class CHiveImage {
  public:
    CHiveImage() = default;
    CHiveImage(const CHiveImage&) = delete;
    CHiveImage& operator=(const CHiveImage&) = delete;

    /// Maps the hive file open as `fd`, called `path` in refusals. Checks only
    /// what the mapping needs: a base block with the "regf" signature. The
    /// rest of the base block is judged by CheckBase, after any replay of the
    /// logs. Returns 0, ERROR_BADDB, or the code for a failed mapping.
    LONG Open(int fd, const std::string& path);

    const std::string& Path() const { return path_; }
    /// The primary file's size as it was mapped.
    uint64_t FileSize() const { return fileSize_; }

    // ---- The base block -------------------------------------------------------

    /// The base block, kBaseBlockSize bytes, as currently valid.
    const uint8_t* Base() const { return view_; }
    uint32_t Sequence1() const { return hive::Le32(view_ + hive::kBaseSequence1); }
    uint32_t Sequence2() const { return hive::Le32(view_ + hive::kBaseSequence2); }
    int64_t Written() const { return static_cast<int64_t>(hive::Le64(view_ + hive::kBaseWritten)); }
    uint32_t Minor() const { return hive::Le32(view_ + hive::kBaseMinor); }
    uint32_t RootCell() const { return hive::Le32(view_ + hive::kBaseRootCell); }
    uint32_t BinsSize() const { return hive::Le32(view_ + hive::kBaseBinsSize); }
    /// Whether the stored checksum is the one the base block's bytes give.
    bool ChecksumValid() const;
    /// Whether Windows takes the hive for dirty as the base block stands: its
    /// sequence numbers differ or its checksum is wrong.
    bool IsDirty() const { return Sequence1() != Sequence2() || !ChecksumValid(); }

    /// Checks the base block as a reader needs it: checksum, version 1.3 to
    /// 1.6, a primary file of direct-load format, bins data a multiple of 4
    /// KiB that the view holds, and the root cell inside it. Returns 0 or
    /// ERROR_BADDB naming the offset of the first field that is wrong.
    LONG CheckBase() const;

    // ---- Reads ----------------------------------------------------------------

    /// The length of the view: the base block and the bins data.
    uint64_t Length() const { return static_cast<uint64_t>(hive::kBaseBlockSize) + BinsSize(); }

    /// The `length` bytes at file offset `offset` into `bytes`, when the view
    /// holds all of them; else ERROR_BADDB for `offset`, saying `what` they
    /// were to be ("a key node").
    LONG Bytes(uint64_t offset, uint64_t length, const char* what, const uint8_t*& bytes) const;

    /// The data of the cell in use at cell offset `cell`: `data`, just past
    /// its size field, and `size`, the bytes the cell holds after that field.
    /// ERROR_BADDB, saying `what` it was to be, when the offset is kNoCell,
    /// volatile or out of the bins data, when the cell is free, when its size
    /// is not a multiple of 8 or runs past the bins data, or when it holds
    /// fewer than `minSize` bytes.
    LONG Cell(uint32_t cell, uint32_t minSize, const char* what, const uint8_t*& data,
              uint32_t& size) const;

    /// Fails with ERROR_BADDB: "The registry hive PATH is damaged at offset
    /// 0x...: WHAT." for file offset `offset`.
    LONG Damaged(uint64_t offset, const std::string& what) const;
    /// The same for cell offset `cell`.
    LONG DamagedCell(uint32_t cell, const std::string& what) const {
        return Damaged(hive::FileOffsetOfCell(cell), what);
    }

    /// Whether a page of the file went missing under the mapping (another
    /// program cut the file short): what was read since is damage.
    bool FileChanged() const { return mapping_.Changed(); }

    // ---- Changes in memory ----------------------------------------------------

    /// The page `page` of the view (file offset page * kPageSize; page 0 is
    /// the base block), writable, listed as dirty. ERROR_BADDB when the view
    /// does not hold it.
    LONG WritablePage(uint32_t page, uint8_t*& bytes);
    /// The `length` bytes at file offset `offset` of the view, writable in
    /// place, every page they touch listed as dirty. ERROR_BADDB, saying
    /// `what` they were to be, when they run past the view.
    LONG MutableBytes(uint64_t offset, uint64_t length, const char* what, uint8_t*& bytes);
    /// Copies `length` bytes to file offset `offset` of the view, listing
    /// every page they touch as dirty. ERROR_BADDB when they run past it.
    LONG Write(uint64_t offset, const void* data, size_t length);
    /// Makes the bins data `size` bytes (a multiple of kPageSize, at most
    /// kMaxBinsSize) and stores that in the base block. The pages it adds read
    /// as zeros and are dirty. Returns 0, ERROR_BADDB for a size that is not a
    /// multiple of a page or too large, or ERROR_NOT_ENOUGH_MEMORY.
    LONG SetBinsSize(uint32_t size);
    /// Stores the base block's checksum for its current bytes (page 0 dirty).
    void UpdateChecksum();

    /// The pages changed in memory since Open or ForgetDirtyPages, in order.
    std::vector<uint32_t> DirtyPages() const;
    /// Whether page `page` was changed.
    bool IsDirtyPage(uint32_t page) const { return page < dirty_.size() && dirty_[page]; }
    /// Forgets which pages were changed (a writer calls it once they are in
    /// the file); the view keeps their bytes.
    void ForgetDirtyPages() { dirty_.clear(); }

  private:
    /// Marks the pages from `offset` for `length` bytes as dirty.
    void MarkDirty(uint64_t offset, uint64_t length);

    std::string path_;
    CMappedFile mapping_;
    uint8_t* view_ = nullptr;  ///< the view, mapping_'s bytes
    uint64_t fileSize_ = 0;    ///< the primary file's size when mapped
    std::vector<bool> dirty_;  ///< per page, made on the first change
};
