#include "platform/posix/store/index_walk.h"

#include "platform/posix/store/key_names.h"
#include "platform/posix/store/row_checks.h"

namespace {

/// How far a walk reads ahead: this many entries at most, none after their
/// names and data reach the byte budget, and no value's data bigger than
/// kReadAheadDataBytes (such data is read when a caller asks for it).
constexpr int64_t kReadAheadEntries = 256;
constexpr size_t kReadAheadBytes = size_t{64} * 1024;
constexpr int64_t kReadAheadDataBytes = 4096;

/// Whether `cursor` stands on entry `index` or the one before it, in the same
/// key's walk, with nothing written since.
template <typename Position, typename Entry>
bool StandsAt(const WalkCursor<Position, Entry>& cursor, int64_t key, DWORD index,
              const StoreVersion& version) {
    return cursor.valid && cursor.key == key && cursor.version == version &&
           (index == cursor.index || static_cast<uint64_t>(index) == cursor.index + uint64_t{1});
}

/// Runs one step of a walk and moves the cursor to what it found. `read`
/// fills the entry from the row and returns 0 or ERROR_BADDB.
template <typename Position, typename Entry, typename Bind, typename Read>
LONG Step(CStoreConnection& store, Sql sql, Bind bind, Read read, int64_t key, DWORD index,
          const StoreVersion& version, WalkCursor<Position, Entry>& cursor) {
    cursor.valid = false;
    bool found = false;
    LONG rowResult = ERROR_SUCCESS;
    const LONG result = store.Query(
        sql, bind, [&](CStatement& s) { rowResult = read(s); }, found);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (!found) {
        return ERROR_NO_MORE_ITEMS;
    }
    if (rowResult != ERROR_SUCCESS) {
        return rowResult;
    }
    cursor.valid = true;
    cursor.key = key;
    cursor.index = index;
    cursor.version = version;
    return ERROR_SUCCESS;
}

/// Reads the entries after the cursor's position with `sql` into the cursor,
/// under the mark `before`. `read` fills one entry and its position from a row
/// and returns false for a row the stand-in never writes; `size` gives the
/// bytes an entry holds. Reads nothing while marks are invalid: they could
/// never match. A damaged row ends what is read ahead: the call that reaches
/// it reads it again and reports it.
template <typename Position, typename Entry, typename Bind, typename Read, typename Size>
LONG ReadAhead(CStoreConnection& store, Sql sql, Bind bind, const StoreMark& before,
               WalkCursor<Position, Entry>& cursor, Read read, Size size) {
    cursor.ahead.clear();
    cursor.next = 0;
    cursor.mark = before;
    if (!before.valid) {
        return ERROR_SUCCESS;
    }
    size_t bytes = 0;
    const LONG result = store.QueryRows(sql, bind, [&](CStatement& s) {
        cursor.ahead.emplace_back();
        if (!read(s, cursor.ahead.back().first, cursor.ahead.back().second)) {
            cursor.ahead.pop_back();
            return false;
        }
        bytes += size(cursor.ahead.back().first, cursor.ahead.back().second);
        return bytes < kReadAheadBytes;
    });
    if (result != ERROR_SUCCESS) {
        cursor.ahead.clear();
    }
    return result;
}

/// Reads a subkey row (name, folded, written) into `entry` and `folded`.
bool ReadSubkeyRow(const CStatement& s, std::string& folded, SubkeyEntry& entry) {
    if (!ReadStoredName(s, 0, kMaxKeyNameLength, entry.name) ||
        !ReadStoredInteger(s, 2, entry.written)) {
        return false;
    }
    folded = s.Bytes(1);
    return true;
}

}  // namespace

LONG SubkeyAtIndex(CStoreConnection& store, int64_t key, DWORD index, const StoreVersion& version,
                   const StoreMark& before, SubkeyCursor& cursor, SubkeyEntry& entry) {
    std::string folded;
    const auto read = [&](CStatement& s) {
        return ReadSubkeyRow(s, folded, entry) ? ERROR_SUCCESS : ERROR_BADDB;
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
    return ReadAhead(
        store, Sql::kSubkeysAfter,
        [&](CStatement& s) {
            s.Bind(1, key);
            s.Bind(2, cursor.position);
            s.Bind(3, kReadAheadEntries);
        },
        before, cursor, ReadSubkeyRow,
        [](const std::string& position, const SubkeyEntry& next) {
            return next.name.size() + position.size();
        });
}

LONG ValueAtIndex(CStoreConnection& store, int64_t key, DWORD index, const StoreVersion& version,
                  const StoreMark& before, int64_t capacity, ValueCursor& cursor,
                  StoredValue& value) {
    int64_t id = 0;
    const auto read = [&](CStatement& s) { return ReadValueRow(s, capacity, id, value); };
    LONG result;
    if (StandsAt(cursor, key, index, version)) {
        const int64_t from = index == cursor.index ? cursor.position : cursor.position + 1;
        result = Step(
            store, Sql::kValueFrom,
            [&](CStatement& s) {
                s.Bind(1, key);
                s.Bind(2, from);
                s.Bind(3, capacity);
            },
            read, key, index, version, cursor);
    } else {
        result = Step(
            store, Sql::kValueAt,
            [&](CStatement& s) {
                s.Bind(1, key);
                s.Bind(2, static_cast<int64_t>(index));
                s.Bind(3, capacity);
            },
            read, key, index, version, cursor);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    cursor.position = id;
    return ReadAhead(
        store, Sql::kValuesAfter,
        [&](CStatement& s) {
            s.Bind(1, key);
            s.Bind(2, cursor.position);
            s.Bind(3, kReadAheadEntries);
            s.Bind(4, kReadAheadDataBytes);
        },
        before, cursor,
        [](const CStatement& s, int64_t& position, StoredValue& next) {
            return ReadValueRow(s, kReadAheadDataBytes, position, next) == ERROR_SUCCESS;
        },
        [](int64_t, const StoredValue& next) { return next.name.size() + next.data.size(); });
}
