#include "platform/posix/index_walk.h"

namespace {

/// How far a walk reads ahead: this many entries at most, and none after their
/// names and data reach the byte budget.
constexpr int64_t kReadAheadEntries = 256;
constexpr size_t kReadAheadBytes = size_t{64} * 1024;

/// Whether `cursor` stands on entry `index` or the one before it, in the same
/// key's walk, with nothing written since.
template <typename Position, typename Entry>
bool StandsAt(const WalkCursor<Position, Entry>& cursor, int64_t key, DWORD index,
              const StoreVersion& version) {
    return cursor.valid && cursor.key == key && cursor.version == version &&
           (index == cursor.index || static_cast<uint64_t>(index) == cursor.index + uint64_t{1});
}

/// Runs one step of a walk and moves the cursor to what it found.
template <typename Position, typename Entry, typename Bind, typename Read>
LONG Step(CStoreConnection& store, Sql sql, Bind bind, Read read, int64_t key, DWORD index,
          const StoreVersion& version, WalkCursor<Position, Entry>& cursor) {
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

/// Reads the entries after the cursor's position with `sql` into the cursor,
/// under the mark `before`. `read` fills one entry and its position from a row
/// and returns its size in bytes. Reads nothing while marks are invalid: they
/// could never match.
template <typename Position, typename Entry, typename Read>
LONG ReadAhead(CStoreConnection& store, Sql sql, int64_t key, const StoreMark& before,
               WalkCursor<Position, Entry>& cursor, Read read) {
    cursor.ahead.clear();
    cursor.next = 0;
    cursor.mark = before;
    LONG result = store.CheckWalIndex();
    if (result != ERROR_SUCCESS || !before.valid) {
        return result;
    }
    size_t bytes = 0;
    result = store.QueryRows(
        sql,
        [&](CStatement& s) {
            s.Bind(1, key);
            s.Bind(2, cursor.position);
            s.Bind(3, kReadAheadEntries);
        },
        [&](CStatement& s) {
            cursor.ahead.emplace_back();
            bytes += read(s, cursor.ahead.back().first, cursor.ahead.back().second);
            return bytes < kReadAheadBytes;
        });
    if (result != ERROR_SUCCESS) {
        cursor.ahead.clear();
    }
    return result;
}

}  // namespace

LONG SubkeyAtIndex(CStoreConnection& store, int64_t key, DWORD index, const StoreVersion& version,
                   const StoreMark& before, SubkeyCursor& cursor, SubkeyEntry& entry) {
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
    if (result != ERROR_SUCCESS) {
        return result;
    }
    cursor.position = std::move(folded);
    return ReadAhead(store, Sql::kSubkeysAfter, key, before, cursor,
                     [](CStatement& s, std::string& position, SubkeyEntry& next) {
                         next.name = s.Bytes(0);
                         position = s.Bytes(1);
                         next.written = s.Integer(2);
                         return next.name.size() + position.size();
                     });
}

LONG ValueAtIndex(CStoreConnection& store, int64_t key, DWORD index, const StoreVersion& version,
                  const StoreMark& before, ValueCursor& cursor, StoredValue& value) {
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
    if (result != ERROR_SUCCESS) {
        return result;
    }
    cursor.position = id;
    return ReadAhead(store, Sql::kValuesAfter, key, before, cursor,
                     [](CStatement& s, int64_t& position, StoredValue& next) {
                         position = s.Integer(0);
                         next.name = s.Bytes(1);
                         next.type = static_cast<DWORD>(s.Integer(2));
                         next.data = s.Bytes(3);
                         return next.name.size() + next.data.size();
                     });
}
