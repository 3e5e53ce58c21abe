#include "platform/posix/index_walk.h"

namespace {

/// Whether `cursor` stands on entry `index` or the one before it, in the same
/// key's walk, with nothing written since.
template <typename Position>
bool StandsAt(const WalkCursor<Position>& cursor, int64_t key, DWORD index,
              const StoreVersion& version) {
    return cursor.valid && cursor.key == key && cursor.version == version &&
           (index == cursor.index || static_cast<uint64_t>(index) == cursor.index + uint64_t{1});
}

/// Runs one step of a walk and moves the cursor to what it found.
template <typename Position, typename Bind, typename Read>
LONG Step(CStoreConnection& store, Sql sql, Bind bind, Read read, int64_t key, DWORD index,
          const StoreVersion& version, WalkCursor<Position>& cursor) {
    cursor.valid = false;
    bool found = false;
    const LONG result = store.Query(sql, bind, read, found);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (!found) {
        return ERROR_NO_MORE_ITEMS;
    }
    cursor.valid = true;
    cursor.key = key;
    cursor.index = index;
    cursor.version = version;
    return ERROR_SUCCESS;
}

}  // namespace

LONG SubkeyAtIndex(CStoreConnection& store, int64_t key, DWORD index, const StoreVersion& version,
                   WalkCursor<std::string>& cursor, SubkeyEntry& entry) {
    std::string folded;
    const auto read = [&](CStatement& s) {
        entry.name = s.Bytes(0);
        folded = s.Bytes(1);
        entry.written = s.Integer(2);
    };
    LONG result;
    if (StandsAt(cursor, key, index, version)) {
        // The smallest name after `position` in memcmp order is `position` + NUL.
        std::string from = cursor.position;
        if (index != cursor.index) {
            from.push_back('\0');
        }
        result = Step(
            store, Sql::kSubkeyFrom,
            [&](CStatement& s) {
                s.Bind(1, key);
                s.Bind(2, from);
            },
            read, key, index, version, cursor);
    } else {
        result = Step(
            store, Sql::kSubkeyAt,
            [&](CStatement& s) {
                s.Bind(1, key);
                s.Bind(2, static_cast<int64_t>(index));
            },
            read, key, index, version, cursor);
    }
    if (result == ERROR_SUCCESS) {
        cursor.position = std::move(folded);
    }
    return result;
}

LONG ValueAtIndex(CStoreConnection& store, int64_t key, DWORD index, const StoreVersion& version,
                  WalkCursor<int64_t>& cursor, StoredValue& value) {
    int64_t id = 0;
    const auto read = [&](CStatement& s) {
        id = s.Integer(0);
        value.name = s.Bytes(1);
        value.type = static_cast<DWORD>(s.Integer(2));
        value.data = s.Bytes(3);
    };
    LONG result;
    if (StandsAt(cursor, key, index, version)) {
        const int64_t from = index == cursor.index ? cursor.position : cursor.position + 1;
        result = Step(
            store, Sql::kValueFrom,
            [&](CStatement& s) {
                s.Bind(1, key);
                s.Bind(2, from);
            },
            read, key, index, version, cursor);
    } else {
        result = Step(
            store, Sql::kValueAt,
            [&](CStatement& s) {
                s.Bind(1, key);
                s.Bind(2, static_cast<int64_t>(index));
            },
            read, key, index, version, cursor);
    }
    if (result == ERROR_SUCCESS) {
        cursor.position = id;
    }
    return result;
}
