// The cells of a hive image: bytes across pages, bins, allocation and freeing.
#include "platform/posix/hive/hive_cells.h"

#include <algorithm>
#include <cstring>

#include "platform/posix/failure_detail.h"
#include "platform/posix/hive/hive_format.h"
#include "platform/posix/hive/hive_image.h"

using namespace hive;

namespace {

/// The smallest cell Windows makes: the size field and one 4-byte word.
constexpr uint32_t kMinCellSize = 8;

constexpr uint32_t AlignUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

uint32_t CHiveCells::BinsSize() const {
    return image_.BinsSize();
}

uint32_t CHiveCells::MinorVersion() const {
    return image_.Minor();
}

// ---- Bytes, and the copies of the pages ------------------------------------------

void CHiveCells::SavePages(uint64_t offset, uint64_t length) {
    // An empty map means no change yet, so the bins size is noted along with the first copy.
    // AppendBin therefore calls this before it resizes the image.
    if (saved_.empty()) {
        savedBinsSize_ = BinsSize();
    }
    uint64_t limit = image_.Length();
    // A range across a page border copies both pages: offset 4090 with length 10 ends at 4100 and
    // takes pages 0 and 1.
    for (uint64_t page = offset / kPageSize; page * kPageSize < offset + length; ++page) {
        auto index = static_cast<uint32_t>(page);
        // The first copy is the one to keep; a later one would hold bytes already changed, and
        // Restore would bring those back.
        if (saved_.count(index) != 0) {
            continue;
        }
        std::vector<uint8_t>& copy = saved_[index];
        // A page past the bins' end (a bin being appended) was zeros.
        copy.assign(kPageSize, 0);
        const uint8_t* bytes = nullptr;
        if (page * kPageSize + kPageSize <= limit &&
            image_.Bytes(page * kPageSize, kPageSize, "a page", bytes) == ERROR_SUCCESS) {
            std::memcpy(copy.data(), bytes, kPageSize);
        }
    }
}

void CHiveCells::Keep() {
    saved_.clear();
}

void CHiveCells::Restore() {
    if (saved_.empty()) {
        return;
    }
    // The size goes back first, so that the limit below is the old length and copies of an
    // appended bin's pages, which now lie past it, are skipped.
    if (BinsSize() != savedBinsSize_) {
        image_.SetBinsSize(savedBinsSize_);
    }
    uint64_t limit = image_.Length();
    for (const auto& [page, bytes] : saved_) {
        if (static_cast<uint64_t>(page) * kPageSize + kPageSize <= limit) {
            image_.Write(static_cast<uint64_t>(page) * kPageSize, bytes.data(), kPageSize);
        }
    }
    saved_.clear();
}

LONG CHiveCells::WriteFileBytes(uint64_t offset, const void* bytes, uint32_t size) {
    SavePages(offset, size);
    return image_.Write(offset, bytes, size);
}

LONG CHiveCells::ReadBytes(uint32_t at, void* out, uint32_t size) const {
    // Compared by subtraction because at + size can wrap: 0xFFFFFFFE + 4 is 2 in 32 bits and would
    // pass as inside.
    if (at > BinsSize() || size > BinsSize() - at) {
        return image_.DamagedCell(at, "an offset outside the hive bins");
    }
    const uint8_t* bytes = nullptr;
    if (LONG status = image_.Bytes(FileOffsetOfCell(at), size, "a cell", bytes)) {
        return status;
    }
    if (size > 0) {
        std::memcpy(out, bytes, size);
    }
    return ERROR_SUCCESS;
}

LONG CHiveCells::WriteBytes(uint32_t at, const void* bytes, uint32_t size) {
    if (at > BinsSize() || size > BinsSize() - at) {
        return image_.DamagedCell(at, "an offset outside the hive bins");
    }
    return WriteFileBytes(FileOffsetOfCell(at), bytes, size);
}

LONG CHiveCells::Read32(uint32_t at, uint32_t& value) const {
    uint8_t bytes[4] = {};
    LONG status = ReadBytes(at, bytes, 4);
    value = Le32(bytes);
    return status;
}

LONG CHiveCells::Write32(uint32_t at, uint32_t value) {
    uint8_t bytes[4];
    PutLe32(bytes, value);
    return WriteBytes(at, bytes, 4);
}

// ---- Cells ----------------------------------------------------------------------

LONG CHiveCells::RawSize(uint32_t cell, int32_t& raw) const {
    uint32_t value = 0;
    if (LONG status = Read32(cell, value)) {
        return status;
    }
    // The sign carries the state: a cell in use stores its size negated, a free one as it is.
    // 0xFFFFFFE0 reads as -32, a cell of 32 bytes in use.
    raw = static_cast<int32_t>(value);
    return ERROR_SUCCESS;
}

LONG CHiveCells::FindBin(uint32_t at, uint32_t& bin, uint32_t& binSize) const {
    if (at >= BinsSize()) {
        return image_.DamagedCell(at, "an offset outside the hive bins");
    }
    // A bin starts on a page and spans whole pages; its pages after the first
    // hold cells, so a page is a bin's start only when its header names it.
    for (uint32_t page = at / kPageSize * kPageSize;; page -= kPageSize) {
        const uint8_t* header = nullptr;
        if (LONG status = image_.Bytes(FileOffsetOfCell(page), kBinHeaderSize, "a bin", header)) {
            return status;
        }
        if (HasSignature(header + kBinSignature, "hbin", 4) && Le32(header + kBinOffset) == page) {
            binSize = Le32(header + kBinSize);
            if (binSize < kPageSize || binSize % kPageSize != 0 || binSize > BinsSize() - page ||
                at - page >= binSize) {
                return image_.DamagedCell(page, "a bin whose size lies");
            }
            bin = page;
            return ERROR_SUCCESS;
        }
        // Page 0 is the last to try: one more step back would wrap the unsigned offset.
        if (page == 0) {
            return image_.DamagedCell(at, "a cell in no bin");
        }
    }
}

LONG CHiveCells::CellDataSize(uint32_t cell, uint32_t& size) const {
    int32_t raw = 0;
    uint32_t bin = 0;
    uint32_t binSize = 0;
    if (LONG status = RawSize(cell, raw)) {
        return status;
    }
    if (LONG status = FindBin(cell, bin, binSize)) {
        return status;
    }
    uint32_t whole = CellSizeOf(raw);
    // A free cell is refused as well, so that its bytes are not read as data or freed as if in
    // use.
    if (!CellInUse(raw) || whole < kMinCellSize || whole % kCellAlignment != 0 ||
        cell < bin + kBinHeaderSize || whole > bin + binSize - cell) {
        return image_.DamagedCell(cell, "a cell whose size lies");
    }
    size = whole - kCellHeaderSize;
    return ERROR_SUCCESS;
}

LONG CHiveCells::ReadCell(uint32_t cell, CellBytes& data) const {
    uint32_t size = 0;
    if (LONG status = CellDataSize(cell, size)) {
        return status;
    }
    data.resize(size);
    return ReadBytes(cell + kCellHeaderSize, data.data(), size);
}

LONG CHiveCells::WriteCell(uint32_t cell, const CellBytes& data) {
    // The cell's own size is not checked here, only the bins' end in WriteBytes: data longer than
    // the cell would run over the next one.
    return WriteBytes(cell + kCellHeaderSize, data.data(), static_cast<uint32_t>(data.size()));
}

// ---- Allocation -------------------------------------------------------------------

LONG CHiveCells::TakeFromBin(uint32_t bin, uint32_t binSize, uint32_t need, uint32_t& cell,
                             bool& found) {
    found = false;
    for (uint32_t at = bin + kBinHeaderSize; at < bin + binSize;) {
        int32_t raw = 0;
        if (LONG status = RawSize(at, raw)) {
            return status;
        }
        uint32_t whole = CellSizeOf(raw);
        // A size of 0 would keep the walk in place forever, and one past the bin's end would lead
        // it out of the bin.
        if (whole < kMinCellSize || whole % kCellAlignment != 0 || whole > bin + binSize - at) {
            return image_.DamagedCell(at, "a cell whose size lies");
        }
        if (!CellInUse(raw) && whole >= need) {
            uint32_t rest = whole - need;
            // With need 24, a free cell of 40 splits into 24 taken and 16 left free; one of 24 is
            // taken whole. A rest under 8 bytes could not form a cell.
            uint32_t taken = rest >= kMinCellSize ? need : whole;
            if (taken != whole) {
                // The rest gets its size before the taken cell shrinks; until then this field lies
                // inside the old free cell, and the bin can still be walked.
                if (LONG status = Write32(at + taken, rest)) {
                    return status;
                }
            }
            if (LONG status = Write32(at, 0u - taken)) {
                return status;
            }
            CellBytes zero(taken - kCellHeaderSize);
            cell = at;
            found = true;
            return WriteCell(at, zero);
        }
        at += whole;
    }
    return ERROR_SUCCESS;
}

LONG CHiveCells::AppendBin(uint32_t need, uint32_t& cell) {
    uint32_t bin = BinsSize();
    // Computed in 64 bits so that neither this nor the sum below wraps. A need of 4096 plus the
    // bin header does not fit one page and gets 8192 bytes.
    uint64_t binSize =
        (static_cast<uint64_t>(need) + kBinHeaderSize + kPageSize - 1) / kPageSize * kPageSize;
    if (bin + binSize > kMaxBinsSize) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY,
                        "The hive would grow beyond the 2 GB that its format can address.");
    }
    // Both copies come before the resize: page 0 changes with the bins size and checksum, and the
    // first call also notes the old size if nothing was changed before.
    SavePages(0, kPageSize);
    SavePages(FileOffsetOfCell(bin), binSize);
    if (LONG status = image_.SetBinsSize(bin + static_cast<uint32_t>(binSize))) {
        return status;
    }
    image_.UpdateChecksum();
    uint8_t header[kBinHeaderSize] = {};
    PutSignature(header + kBinSignature, "hbin", 4);
    PutLe32(header + kBinOffset, bin);
    PutLe32(header + kBinSize, static_cast<uint32_t>(binSize));
    if (LONG status = WriteBytes(bin, header, sizeof header)) {
        return status;
    }
    uint32_t rest = static_cast<uint32_t>(binSize) - kBinHeaderSize - need;
    // What is too small to form a cell joins the new one, so that the cells still fill the bin to
    // its end.
    uint32_t taken = rest >= kMinCellSize ? need : need + rest;
    cell = bin + kBinHeaderSize;
    if (taken == need && rest > 0) {
        if (LONG status = Write32(cell + taken, rest)) {
            return status;
        }
    }
    return Write32(cell, 0u - taken);
}

LONG CHiveCells::Allocate(uint32_t size, uint32_t near, uint32_t& cell) {
    // This bound keeps the addition and the rounding below from wrapping in 32 bits.
    if (size > kMaxBinsSize - kPageSize) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY,
                        "The hive would grow beyond the 2 GB that its format can address.");
    }
    // For 5 bytes of data, 5 + 4 = 9 is rounded up to 16; for none, 4 becomes 8, the smallest
    // cell.
    uint32_t need = std::max(kMinCellSize, AlignUp(size + kCellHeaderSize, kCellAlignment));
    uint32_t tried = kNoCell;
    // BinsSize() - 1 is the last bin's last byte. With no bins it wraps to the largest value, the
    // test below skips it, and AppendBin makes the first bin.
    for (uint32_t where : {near, BinsSize() - 1}) {
        if (where == kNoCell || where >= BinsSize()) {
            continue;
        }
        uint32_t bin = 0;
        uint32_t binSize = 0;
        if (LONG status = FindBin(where, bin, binSize)) {
            return status;
        }
        if (bin == tried) {
            continue;
        }
        tried = bin;
        bool found = false;
        if (LONG status = TakeFromBin(bin, binSize, need, cell, found)) {
            return status;
        }
        if (found) {
            return ERROR_SUCCESS;
        }
    }
    return AppendBin(need, cell);
}

LONG CHiveCells::AllocateWith(const CellBytes& data, uint32_t near, uint32_t& cell) {
    if (LONG status = Allocate(static_cast<uint32_t>(data.size()), near, cell)) {
        return status;
    }
    return WriteCell(cell, data);
}

LONG CHiveCells::Free(uint32_t cell) {
    uint32_t bin = 0;
    uint32_t binSize = 0;
    uint32_t dataSize = 0;
    // Everything is read and checked before the one Write32 at the end, so damage found on the way
    // is reported with nothing changed.
    if (LONG status = CellDataSize(cell, dataSize)) {
        return status;
    }
    if (LONG status = FindBin(cell, bin, binSize)) {
        return status;
    }
    uint32_t start = cell;
    uint32_t whole = dataSize + kCellHeaderSize;
    // The free cell before it, found by walking the bin from its start.
    for (uint32_t at = bin + kBinHeaderSize; at < cell;) {
        int32_t raw = 0;
        if (LONG status = RawSize(at, raw)) {
            return status;
        }
        uint32_t size = CellSizeOf(raw);
        // The walk has to land exactly on `cell`; a size reaching past it means that `cell` is not
        // where a cell starts, or that a size is wrong.
        if (size < kMinCellSize || size % kCellAlignment != 0 || size > cell - at) {
            return image_.DamagedCell(at, "a cell whose size lies");
        }
        // Only the direct neighbour counts. A free 16 at 0x1030, this cell of 32 at 0x1040 and a
        // free 24 at 0x1060 become one free cell of 72 at 0x1030.
        if (at + size == cell && !CellInUse(raw)) {
            start = at;
            whole += size;
        }
        at += size;
    }
    uint32_t next = cell + dataSize + kCellHeaderSize;
    // At the bin's end there is no next cell to merge: what follows is another bin's header or the
    // end of the bins.
    if (next < bin + binSize) {
        int32_t raw = 0;
        if (LONG status = RawSize(next, raw)) {
            return status;
        }
        uint32_t size = CellSizeOf(raw);
        if (size < kMinCellSize || size % kCellAlignment != 0 || size > bin + binSize - next) {
            return image_.DamagedCell(next, "a cell whose size lies");
        }
        if (!CellInUse(raw)) {
            whole += size;
        }
    }
    // Stored positive, which marks it free; size fields inside the merged range become plain bytes
    // that a walk steps over.
    return Write32(start, whole);
}

LONG CHiveCells::FreeIfAny(uint32_t cell) {
    return cell == kNoCell ? ERROR_SUCCESS : Free(cell);
}
