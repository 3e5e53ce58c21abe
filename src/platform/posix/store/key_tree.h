// The key tree of a store: keys and values as rows, names as they compare,
// and the write time that each key keeps.
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/registry_engine.h"
#include "platform/posix/store/sqlite_connection.h"

// ---- Names ----------------------------------------------------------------------

/// One byte of a name as FoldName folds it.
inline char FoldChar(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// The form under which a name is compared and sorted: ASCII letters folded to
/// upper case, every other byte kept. Two names are the same name when their
/// folded forms are equal, and subkeys sort by memcmp of their folded forms.
std::string FoldName(const std::string& name);

// ---- Keys ---------------------------------------------------------------------

/// The ids of the two keys at the top of the store. Every other key has a
/// parent; ids are never reused, so the id of a deleted key stays unknown.
constexpr int64_t kMachineRootId = 1;  ///< HKEY_LOCAL_MACHINE
constexpr int64_t kUsersRootId = 2;    ///< HKEY_USERS

/// The id of a key at the top of the store.
inline int64_t TopKeyRowId(TopKey top) {
    return top == TopKey::kMachine ? kMachineRootId : kUsersRootId;
}

/// Checks that key `id` exists. Returns 0 or ERROR_KEY_DELETED.
LONG CheckKeyExists(CStoreConnection& store, int64_t id);

/// Finds the key reached from `from` along `parts`, comparing names without
/// regard to case. Returns 0 with its id, ERROR_FILE_NOT_FOUND, or
/// ERROR_INVALID_PARAMETER when the path reaches a name that is too long.
LONG FindKeyPath(CStoreConnection& store, int64_t from, const KeyPath& parts, int64_t& id);

/// As FindKeyPath, creating every missing level with the name as given and
/// marking each parent that gains a subkey as written. Needs a write
/// transaction, which the caller rolls back when this fails.
LONG CreateKeyPath(CStoreConnection& store, int64_t from, const KeyPath& parts, int64_t& id);

/// Deletes key `id` with its values. Returns 0, ERROR_ACCESS_DENIED when the key
/// has subkeys, or ERROR_KEY_DELETED when it is gone already. Needs a write
/// transaction.
LONG DeleteKeyRow(CStoreConnection& store, int64_t id);

/// Records that key `id` was written now.
LONG TouchKey(CStoreConnection& store, int64_t id);

// ---- Values -------------------------------------------------------------------

/// Reads the value of key `key` named `name` (any case) into `value`, its data
/// only when it holds at most `capacity` bytes. Returns 0,
/// ERROR_FILE_NOT_FOUND, or ERROR_BADDB for a row the stand-in never writes.
LONG ReadValue(CStoreConnection& store, int64_t key, const std::string& name, int64_t capacity,
               StoredValue& value);

/// Reads a row of the value statements (id, name, folded, type, and the data
/// when it holds at most `capacity` bytes, else "TYPE:LENGTH") into `id` and
/// `value`. Returns 0, or ERROR_BADDB for a row the stand-in never writes.
LONG ReadValueRow(const CStatement& row, int64_t capacity, int64_t& id, StoredValue& value);

/// Writes the value `name` of key `key`. A value whose name differs only in
/// case is replaced in its place and keeps its name; a new value goes last.
/// Marks the key as written. Needs a write transaction.
LONG WriteValue(CStoreConnection& store, int64_t key, const std::string& name, DWORD type,
                const BYTE* data, DWORD size);

/// Deletes the value `name` (any case) of key `key` and marks the key as
/// written. Returns 0 or ERROR_FILE_NOT_FOUND. Needs a write transaction.
LONG RemoveValue(CStoreConnection& store, int64_t key, const std::string& name);

// ---- Checks of rows read back -------------------------------------------------

// What the stand-in could never have written is damage, never shown as
// something else.

/// A column of names: how long a name may be, and what a detail calls it.
struct NameColumn {
    size_t maxLength;
    const char* what;  ///< "key name"
};
constexpr NameColumn kKeyNames{kMaxKeyNameLength, "key name"};
constexpr NameColumn kValueNames{kMaxValueNameLength, "value name"};

/// Reads a name from column `column`, checking it against its folded form in
/// `column + 1`. Returns 0, or ERROR_BADDB with the detail of what is wrong
/// (CStatement::Damaged) unless both are BLOBs, the name holds no NUL byte
/// and at most `names.maxLength` bytes, and the folded form is the name's fold.
LONG ReadStoredName(const CStatement& row, int column, const NameColumn& names, std::string& name);

/// Reads a type code from `column`. Returns 0, or ERROR_BADDB with its detail
/// unless it is an integer from 0 to 4294967295.
LONG ReadStoredType(const CStatement& row, int column, DWORD& type);

/// Reads an integer from `column`, which holds `what` ("a key's write time").
/// Returns 0, or ERROR_BADDB with its detail for anything else.
LONG ReadStoredInteger(const CStatement& row, int column, const char* what, int64_t& value);
