// One walk by index, written once for both kinds of entry: SubkeyRows and
// ValueRows say what differs, EntryAt does the walk.
#include "platform/posix/store/index_walk.h"

#include "platform/posix/name_limits.h"
#include "platform/posix/store/key_tree.h"
#include "platform/posix/store/store_schema.h"

namespace {

/// How far a walk reads ahead: this many entries at most, none after their
/// names and data reach the byte budget, and no value's data bigger than
/// kReadAheadDataBytes (such data is read when a caller asks for it).
constexpr int64_t kReadAheadEntries = 256;
constexpr size_t kReadAheadBytes = size_t{64} * 1024;
constexpr int64_t kReadAheadDataBytes = 4096;

/// The walk over a key's subkeys: in memcmp order of their folded names, each
/// placed by its folded name. Rows are (name, folded, written).
struct SubkeyRows {
    typedef std::string Position;
    typedef SubkeyEntry Entry;
    static constexpr Sql kAt = Sql::kSubkeyAt;
    static constexpr Sql kFrom = Sql::kSubkeyFrom;
    static constexpr Sql kAfter = Sql::kSubkeysAfter;

    /// The smallest position after `position`: in memcmp order, the name
    /// followed by a NUL.
    static Position Next(const Position& position) { return position + '\0'; }
    /// Subkeys have no data: their statements take no capacity.
    static void BindCapacity(CStatement&, int, int64_t) {}
    /// Reads a row into `position` and `entry`. Returns 0 or ERROR_BADDB.
    static LONG Read(const CStatement& row, int64_t, Position& position, Entry& entry) {
        LONG result = ReadStoredName(row, 0, kKeyNames, entry.name);
        if (result == ERROR_SUCCESS) {
            result = ReadStoredInteger(row, 2, "a key's write time", entry.written);
        }
        if (result == ERROR_SUCCESS) {
            position = row.Bytes(1);
        }
        return result;
    }
    /// The bytes an entry read ahead holds.
    static size_t Bytes(const Position& position, const Entry& entry) {
        return entry.name.size() + position.size();
    }
};

/// The walk over a key's values: in the order they were first created, each
/// placed by its id. Rows are those of ReadValueRow.
struct ValueRows {
    typedef int64_t Position;
    typedef StoredValue Entry;
    static constexpr Sql kAt = Sql::kValueAt;
    static constexpr Sql kFrom = Sql::kValueFrom;
    static constexpr Sql kAfter = Sql::kValuesAfter;

    /// The smallest position after `position`.
    static Position Next(Position position) { return position + 1; }
    /// Binds the capacity up to which a value's data is read.
    static void BindCapacity(CStatement& statement, int parameter, int64_t capacity) {
        statement.Bind(parameter, capacity);
    }
    /// Reads a row into `position` and `entry`, its data when that holds at
    /// most `capacity` bytes. Returns 0 or ERROR_BADDB.
    static LONG Read(const CStatement& row, int64_t capacity, Position& position, Entry& entry) {
        return ReadValueRow(row, capacity, position, entry);
    }
    /// The bytes an entry read ahead holds.
    static size_t Bytes(Position, const Entry& entry) {
        return entry.name.size() + entry.data.size();
    }
};

/// Whether `cursor` stands on entry `index` or the one before it, in the same
/// key's walk, with nothing written since.
template <typename Position, typename Entry>
bool StandsAt(const WalkCursor<Position, Entry>& cursor, int64_t key, DWORD index,
              const TreeVersion& version) {
    return cursor.valid && cursor.key == key && cursor.version == version &&
           (index == cursor.index || static_cast<uint64_t>(index) == cursor.index + uint64_t{1});
}

/// Reads the entries after the cursor's position into the cursor, under the
/// mark `before`. Reads nothing while marks are invalid: they could never
/// match. A damaged row ends what is read ahead: the call that reaches it
/// reads it again and reports it.
template <typename Rows>
LONG ReadAhead(CStoreConnection& store, int64_t key, const StoreMark& before,
               WalkCursor<typename Rows::Position, typename Rows::Entry>& cursor) {
    cursor.ahead.clear();
    cursor.next = 0;
    cursor.mark = before;
    if (!before.valid) {
        return ERROR_SUCCESS;
    }
    size_t bytes = 0;
    const LONG result = store.QueryRows(
        Rows::kAfter,
        [&](CStatement& s) {
            s.Bind(1, key);
            s.Bind(2, cursor.position);
            s.Bind(3, kReadAheadEntries);
            Rows::BindCapacity(s, 4, kReadAheadDataBytes);
        },
        [&](CStatement& s) {
            cursor.ahead.emplace_back();
            auto& next = cursor.ahead.back();
            if (Rows::Read(s, kReadAheadDataBytes, next.first, next.second) != ERROR_SUCCESS) {
                cursor.ahead.pop_back();
                return false;
            }
            bytes += Rows::Bytes(next.first, next.second);
            return bytes < kReadAheadBytes;
        });
    if (result != ERROR_SUCCESS) {
        cursor.ahead.clear();
    }
    return result;
}

/// Finds the entry at `index` of key `key` and moves the cursor to it: from
/// the cursor's position when it stands at `index` or the one before it,
/// else by offset. Then reads ahead.
template <typename Rows>
LONG EntryAt(CStoreConnection& store, int64_t key, DWORD index, const TreeVersion& version,
             const StoreMark& before, int64_t capacity,
             WalkCursor<typename Rows::Position, typename Rows::Entry>& cursor,
             typename Rows::Entry& entry) {
    typedef typename Rows::Position Position;
    const bool continues = StandsAt(cursor, key, index, version);
    Position from{};  // bound to the statement: it must outlive its step
    if (continues) {
        from = index == cursor.index ? cursor.position : Rows::Next(cursor.position);
    }
    cursor.valid = false;
    Position position{};
    bool found = false;
    LONG rowResult = ERROR_SUCCESS;
    const LONG result = store.Query(
        continues ? Rows::kFrom : Rows::kAt,
        [&](CStatement& s) {
            s.Bind(1, key);
            if (continues) {
                s.Bind(2, from);
            } else {
                s.Bind(2, static_cast<int64_t>(index));
            }
            Rows::BindCapacity(s, 3, capacity);
        },
        [&](CStatement& s) { rowResult = Rows::Read(s, capacity, position, entry); }, found);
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
    cursor.position = std::move(position);
    return ReadAhead<Rows>(store, key, before, cursor);
}

}  // namespace

LONG EntryAtIndex(CStoreConnection& store, int64_t key, DWORD index, const TreeVersion& version,
                  const StoreMark& before, int64_t capacity, SubkeyCursor& cursor,
                  SubkeyEntry& entry) {
    return EntryAt<SubkeyRows>(store, key, index, version, before, capacity, cursor, entry);
}

LONG EntryAtIndex(CStoreConnection& store, int64_t key, DWORD index, const TreeVersion& version,
                  const StoreMark& before, int64_t capacity, ValueCursor& cursor,
                  StoredValue& value) {
    return EntryAt<ValueRows>(store, key, index, version, before, capacity, cursor, value);
}
