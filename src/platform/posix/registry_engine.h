// The seam between the registry functions and the engine that keeps the keys
// for this run: the interface alone. Above it, written once: the handles, the
// predefined keys and where each points, access to a key, key paths and their
// limits, and the choice of the engine (engine_choice.h). Below it, one engine
// per folder: store/ (the private SQLite store) and wine_prefix/ (a Wine
// prefix's own registry files). Every engine answers the same calls with the
// same codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/key_paths.h"
#include "platform/win32.h"

/// One subkey as a walk finds it.
struct SubkeyEntry {
    std::string name;
    int64_t written = 0;  ///< last write time, as a FILETIME count
};

/// One value as an engine holds it; its data only when that was asked for
/// and fits.
struct StoredValue {
    std::string name;  ///< as first written
    DWORD type = REG_NONE;
    uint64_t size = 0;     ///< the data's size in bytes
    bool hasData = false;  ///< whether `data` holds the data
    std::string data;
};

/// The capacity of a caller that wants no data: a value's data is read only
/// when its size is at most the capacity, so with this never.
constexpr int64_t kNoData = -1;

/// The state of an engine's keys as one process sees it, inside a
/// transaction: equal versions mean that nothing was written in between, by
/// this process (`ownWrites`) or any other (`dataVersion`).
struct TreeVersion {
    int64_t dataVersion = -1;
    uint64_t ownWrites = 0;

    bool operator==(const TreeVersion& other) const {
        return dataVersion == other.dataVersion && ownWrites == other.ownWrites;
    }
};

/// The two keys at the top of every engine's tree, below which the
/// predefined keys lie.
enum class TopKey { kMachine, kUsers };

/// A key that a new registry holds from the start, with every key on the way
/// to it: `path` below the top key `top`.
struct FreshKey {
    TopKey top;
    KeyPath path;
};

/// Where an engine keeps the walks of one handle: made by the engine on the
/// handle's first walk, dropped with the handle.
class CKeyWalks {
  public:
    virtual ~CKeyWalks() = default;
};

/// One engine: the keys and values of the registry a run works on, and the
/// transactions around each call. Keys are named by ids that the engine hands
/// out and that stay valid while the key exists. Every call but the walks'
/// read-ahead runs inside a transaction (Begin); every failure comes back as
/// the platform's code, with its detail (failure_detail.h) where there is one.
class CRegistryEngine {
  public:
    virtual ~CRegistryEngine() = default;

    /// Forgets what the engine holds and closes its files; the next open
    /// starts anew. Harmless on an engine that is not open.
    virtual void Close() = 0;

    /// The length of a key or value name as this engine counts it against
    /// the registry's limits: in bytes in the store, in UTF-16 units in a
    /// Wine prefix.
    virtual size_t NameLength(std::string_view name) const = 0;

    /// Whether this process may write. WriteRefusal says why not.
    virtual bool IsWritable() const = 0;
    virtual const std::string& WriteRefusal() const = 0;

    /// The name of the current user's key under HKEY_USERS.
    virtual const std::string& UserKeyName() = 0;
    /// The id of a key at the top of the tree.
    virtual int64_t TopKeyId(TopKey top) const = 0;
    /// HKEY_CLASSES_ROOT's key where the engine shows a view of its own
    /// there (the hives' merge of the user's classes over the machine's):
    /// true with `result` (0 with `id`, or the failure); false, changing
    /// nothing, where it is HKEY_LOCAL_MACHINE\Software\Classes itself.
    virtual bool ClassesRoot(int64_t& id, LONG& result) = 0;
    /// Whether key `id` can lie below `top` at all: where it cannot, a route
    /// from `top` need not be followed (and what it passes need not be read)
    /// to tell that it does not lead to `id`.
    virtual bool CouldBeBelow(TopKey top, int64_t id) const = 0;

    /// Begins a read transaction, or with `write` a write transaction, that
    /// waits for other writers for a while. Returns 0 or the failure.
    virtual LONG Begin(bool write) = 0;
    /// Commits; a failed commit rolls the transaction back.
    virtual LONG Commit() = 0;
    /// Rolls back a transaction that was begun and not committed.
    virtual void Rollback() = 0;
    virtual bool InTransaction() const = 0;
    /// The tree's version inside the current transaction.
    virtual LONG Version(TreeVersion& version) = 0;

    /// Checks that key `id` exists. Returns 0 or ERROR_KEY_DELETED.
    virtual LONG CheckKeyExists(int64_t id) = 0;
    /// Finds the key reached from `from` along `parts`, comparing names
    /// without regard to case. Returns 0 with its id, ERROR_FILE_NOT_FOUND, or
    /// ERROR_INVALID_PARAMETER when the path reaches a name that is too long.
    virtual LONG FindKeyPath(int64_t from, const KeyPath& parts, int64_t& id) = 0;
    /// As FindKeyPath, creating every missing level with the name as given and
    /// marking each parent that gains a subkey as written. Needs a write
    /// transaction, which the caller rolls back when this fails.
    virtual LONG CreateKeyPath(int64_t from, const KeyPath& parts, int64_t& id) = 0;
    /// Deletes key `id` with its values. Returns 0, ERROR_ACCESS_DENIED when
    /// the key has subkeys, or ERROR_KEY_DELETED when it is gone already.
    virtual LONG DeleteKey(int64_t id) = 0;

    /// Reads the value of key `key` named `name` (any case), its data only
    /// when it holds at most `capacity` bytes. Returns 0 or
    /// ERROR_FILE_NOT_FOUND.
    virtual LONG ReadValue(int64_t key, const std::string& name, int64_t capacity,
                           StoredValue& value) = 0;
    /// Writes the value `name` of key `key`. A value whose name differs only
    /// in case is replaced in its place and keeps its name. Marks the key as
    /// written.
    virtual LONG WriteValue(int64_t key, const std::string& name, DWORD type, const BYTE* data,
                            DWORD size) = 0;
    /// Deletes the value `name` (any case) of key `key` and marks the key as
    /// written. Returns 0 or ERROR_FILE_NOT_FOUND.
    virtual LONG RemoveValue(int64_t key, const std::string& name) = 0;

    /// Hands out subkey `index` of key `key` from what the walks `walks` (null
    /// before the first walk) read ahead, with no transaction. Returns false,
    /// changing nothing, when that cannot answer.
    virtual bool SubkeyReadAhead(CKeyWalks* walks, int64_t key, DWORD index,
                                 SubkeyEntry& entry) = 0;
    /// The same for value `index`, for a caller with room for `capacity`
    /// bytes of data.
    virtual bool ValueReadAhead(CKeyWalks* walks, int64_t key, DWORD index, int64_t capacity,
                                StoredValue& value) = 0;
    /// Finds subkey `index` of key `key` in the engine's order, continuing
    /// the walks `walks` (made when null). Returns 0 or ERROR_NO_MORE_ITEMS.
    virtual LONG SubkeyAt(std::unique_ptr<CKeyWalks>& walks, int64_t key, DWORD index,
                          SubkeyEntry& entry) = 0;
    /// Finds value `index` of key `key`, with its data when that holds at
    /// most `capacity` bytes. Returns 0 or ERROR_NO_MORE_ITEMS.
    virtual LONG ValueAt(std::unique_ptr<CKeyWalks>& walks, int64_t key, DWORD index,
                         int64_t capacity, StoredValue& value) = 0;
};
