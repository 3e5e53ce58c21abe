// A value's data: inline, in a data cell, or in big-data segments.
#include "platform/posix/hive/hive_value_data.h"

#include <algorithm>
#include <cstring>

#include "platform/posix/failure_detail.h"
#include "platform/posix/hive/hive_cells.h"
#include "platform/posix/hive/hive_format.h"
#include "platform/posix/hive/hive_image.h"

using namespace hive;

namespace {

/// Stores big data: each segment a cell of kMaxDataSegment bytes, the last
/// one too (its rest zero), as Windows makes them (every segment of the big
/// data in its own SYSTEM hives is such a cell; hivex reads a shorter last
/// segment short); their list; and the db record that points to it.
LONG StoreBigData(CHiveCells& cells, const BYTE* data, uint32_t size, uint32_t near,
                  uint32_t& record) {
    uint32_t count = (size + kMaxDataSegment - 1) / kMaxDataSegment;
    CellBytes list(static_cast<size_t>(count) * 4);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset = i * kMaxDataSegment;
        uint32_t part = std::min(kMaxDataSegment, size - offset);
        CellBytes segment(kMaxDataSegment);
        std::copy(data + offset, data + offset + part, segment.begin());
        uint32_t cell = kNoCell;
        if (LONG status = cells.AllocateWith(segment, near, cell)) {
            return status;
        }
        PutLe32(list.data() + static_cast<size_t>(i) * 4, cell);
    }
    uint32_t listCell = kNoCell;
    if (LONG status = cells.AllocateWith(list, near, listCell)) {
        return status;
    }
    CellBytes db(kDbFixedSize);
    PutSignature(db.data(), "db", 2);
    PutLe16(db.data() + kDbSegmentCount, static_cast<uint16_t>(count));
    PutLe32(db.data() + kDbSegmentList, listCell);
    return cells.AllocateWith(db, near, record);
}

}  // namespace

LONG StoreValueData(CHiveCells& cells, const BYTE* data, uint32_t size, uint32_t near,
                    DataPlace& place) {
    if (size <= kMaxInlineData) {
        uint8_t field[4] = {};
        if (size > 0) {
            std::memcpy(field, data, size);
        }
        place.sizeField = size | kDataInline;
        place.dataField = Le32(field);
        return ERROR_SUCCESS;
    }
    place.sizeField = size;
    if (IsBigData(size, cells.MinorVersion())) {
        if (size / kMaxDataSegment >= 0xFFFF) {
            return FailWith(ERROR_NOT_ENOUGH_MEMORY, "The data is larger than a hive can hold.");
        }
        return StoreBigData(cells, data, size, near, place.dataField);
    }
    CellBytes bytes(data, data + size);
    return cells.AllocateWith(bytes, near, place.dataField);
}

LONG FreeValueData(CHiveCells& cells, const DataPlace& place) {
    uint32_t size = DataSizeOf(place.sizeField);
    if (DataIsInline(place.sizeField) || size == 0 || place.dataField == kNoCell) {
        return ERROR_SUCCESS;
    }
    // A cell that holds the whole data is the data (other writers put big
    // data in one cell too); a smaller one must be a db record.
    CellBytes db;
    if (LONG status = cells.ReadCell(place.dataField, db)) {
        return status;
    }
    if (!IsBigData(size, cells.MinorVersion()) || db.size() >= size) {
        return cells.Free(place.dataField);
    }
    if (db.size() < kDbFixedSize || !HasSignature(db.data(), "db", 2)) {
        return cells.Image().DamagedCell(place.dataField, "big data without its db record");
    }
    uint32_t count = Le16(db.data() + kDbSegmentCount);
    uint32_t listCell = Le32(db.data() + kDbSegmentList);
    CellBytes list;
    if (LONG status = cells.ReadCell(listCell, list)) {
        return status;
    }
    if (count > list.size() / 4) {
        return cells.Image().DamagedCell(listCell, "a segment list whose count lies");
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (LONG status = cells.Free(Le32(list.data() + static_cast<size_t>(i) * 4))) {
            return status;
        }
    }
    if (LONG status = cells.Free(listCell)) {
        return status;
    }
    return cells.Free(place.dataField);
}
