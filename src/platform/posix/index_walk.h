// Walks over a key's subkeys and values by index.
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/store_connection.h"
#include "platform/posix/value_rows.h"

/// Where one handle's walk stands: the index it answered last, that entry's
/// sort position, and the store's version at the time. A walk that asks for
/// the same index or the next one while the store is unchanged continues from
/// the position in O(1); any other request starts over by offset.
template <typename Position>
struct WalkCursor {
    bool valid = false;
    int64_t key = 0;
    DWORD index = 0;
    Position position{};
    StoreVersion version;
};

/// One subkey as a walk finds it.
struct SubkeyEntry {
    std::string name;
    int64_t written = 0;  ///< last write time, as a FILETIME count
};

/// Finds the subkey at `index` of key `key`, in case-insensitive name order.
/// Returns 0 or ERROR_NO_MORE_ITEMS. `version` is the store's version in the
/// current transaction.
LONG SubkeyAtIndex(CStoreConnection& store, int64_t key, DWORD index, const StoreVersion& version,
                   WalkCursor<std::string>& cursor, SubkeyEntry& entry);

/// Finds the value at `index` of key `key`, in the order first created.
/// Returns 0 or ERROR_NO_MORE_ITEMS.
LONG ValueAtIndex(CStoreConnection& store, int64_t key, DWORD index, const StoreVersion& version,
                  WalkCursor<int64_t>& cursor, StoredValue& value);
