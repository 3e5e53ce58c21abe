// Where a value's data lives in a hive, as Windows puts it: in the vk itself
// for 4 bytes or fewer, in one data cell, or (format 1.4 and later, above
// 16344 bytes) in big-data segments listed by a db record.
#pragma once

#include <cstdint>

#include "platform/win32.h"

class CHiveCells;

/// The two fields of a vk that say where its data is.
struct DataPlace {
    uint32_t sizeField = 0;  ///< the size, with kDataInline for data held inline
    uint32_t dataField = 0;  ///< the data cell's offset, or the data itself
};

/// Stores `size` bytes of `data` for a value, new cells near `near`.
/// Returns 0 with `place`, or the code of the failure.
LONG StoreValueData(CHiveCells& cells, const BYTE* data, uint32_t size, uint32_t near,
                    DataPlace& place);

/// Frees the cells that hold a value's data at `place` (none for inline
/// data): one data cell, or a db record with its list and its segments.
LONG FreeValueData(CHiveCells& cells, const DataPlace& place);
