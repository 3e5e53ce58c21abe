// Walks over a key's subkeys and values by index.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/registry_engine.h"
#include "platform/posix/store/sqlite_connection.h"

/// Where one handle's walk stands: the index it answered last, that entry's
/// sort position, and the store's version at the time. A walk that asks for
/// the same index or the next one while the store is unchanged continues from
/// the position with one seek of the index; any other request starts over by
/// offset.
///
/// With each entry it finds, a walk also reads the entries after it, in the
/// same transaction, and keeps them with the store's mark from before that
/// transaction: while the mark shows no commit since, the next index comes
/// from those, with no transaction at all.
template <typename Position, typename Entry>
struct WalkCursor {
    bool valid = false;
    int64_t key = 0;
    DWORD index = 0;
    Position position{};
    TreeVersion version;
    std::vector<std::pair<Position, Entry>> ahead;  ///< the entries after `index`, in order
    size_t next = 0;                                ///< the first of `ahead` not handed out
    StoreMark mark;                                 ///< the store before `ahead` was read
};

typedef WalkCursor<std::string, SubkeyEntry> SubkeyCursor;
typedef WalkCursor<int64_t, StoredValue> ValueCursor;

/// The two walks of one handle over the store.
class CStoreWalks : public CKeyWalks {
  public:
    SubkeyCursor subkeys;
    ValueCursor values;
};

/// Whether an entry read ahead answers a caller with room for `capacity`
/// bytes of data: a subkey always does; a value when its data was read ahead
/// or does not fit anyway (big data is not read ahead).
inline bool AnswersCaller(const SubkeyEntry&, int64_t) {
    return true;
}
inline bool AnswersCaller(const StoredValue& value, int64_t capacity) {
    return value.hasData || capacity < 0 || value.size > static_cast<uint64_t>(capacity);
}

/// Hands out the entry at `index` of key `key` from the entries read ahead:
/// when `index` comes right after the cursor's, `now`, the store's mark now,
/// matches the one they were read under, and the entry answers a caller with
/// room for `capacity` bytes of data. Returns false, changing nothing, when
/// they cannot answer.
template <typename Position, typename Entry>
bool NextReadAhead(WalkCursor<Position, Entry>& cursor, int64_t key, DWORD index,
                   const StoreMark& now, Entry& entry, int64_t capacity = kNoData) {
    if (!cursor.valid || cursor.key != key || cursor.next >= cursor.ahead.size() ||
        static_cast<uint64_t>(index) != cursor.index + uint64_t{1} || !now.Matches(cursor.mark) ||
        !AnswersCaller(cursor.ahead[cursor.next].second, capacity)) {
        return false;
    }
    std::pair<Position, Entry>& found = cursor.ahead[cursor.next++];
    cursor.index = index;
    cursor.position = std::move(found.first);
    entry = std::move(found.second);
    return true;
}

/// Finds the subkey at `index` of key `key`, in case-insensitive name order,
/// and reads ahead. Returns 0, ERROR_NO_MORE_ITEMS, or ERROR_BADDB for a row
/// the stand-in never writes. `version` is the store's version in the current
/// transaction, `before` its mark from before it began; `capacity` is not
/// used (subkeys have no data), so that both walks are called alike.
LONG EntryAtIndex(CStoreConnection& store, int64_t key, DWORD index, const TreeVersion& version,
                  const StoreMark& before, int64_t capacity, SubkeyCursor& cursor,
                  SubkeyEntry& entry);

/// Finds the value at `index` of key `key`, in the order first created, with
/// its data when that holds at most `capacity` bytes, and reads ahead.
/// Returns 0, ERROR_NO_MORE_ITEMS, or ERROR_BADDB for a row the stand-in never
/// writes.
LONG EntryAtIndex(CStoreConnection& store, int64_t key, DWORD index, const TreeVersion& version,
                  const StoreMark& before, int64_t capacity, ValueCursor& cursor,
                  StoredValue& value);
