// The keys of the store: finding, creating and deleting them by id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/store/store_connection.h"

/// The ids of the two keys at the top of the store. Every other key has a
/// parent; ids are never reused, so the id of a deleted key stays unknown.
constexpr int64_t kMachineRootId = 1;  ///< HKEY_LOCAL_MACHINE
constexpr int64_t kUsersRootId = 2;    ///< HKEY_USERS

/// Checks that key `id` exists. Returns 0 or ERROR_KEY_DELETED.
LONG CheckKeyExists(CStoreConnection& store, int64_t id);

/// Finds the key reached from `from` along `parts`, comparing names without
/// regard to case. Returns 0 with its id, ERROR_FILE_NOT_FOUND, or
/// ERROR_INVALID_PARAMETER when the walk reaches a name that is too long.
LONG FindKeyPath(CStoreConnection& store, int64_t from, const std::vector<std::string>& parts,
                 int64_t& id);

/// As FindKeyPath, creating every missing level with the name as given and
/// marking each parent that gains a subkey as written. Needs a write
/// transaction, which the caller rolls back when this fails.
LONG CreateKeyPath(CStoreConnection& store, int64_t from, const std::vector<std::string>& parts,
                   int64_t& id);

/// Deletes key `id` with its values. Returns 0, ERROR_ACCESS_DENIED when the key
/// has subkeys, or ERROR_KEY_DELETED when it is gone already. Needs a write
/// transaction.
LONG DeleteKeyRow(CStoreConnection& store, int64_t id);

/// Records that key `id` was written now.
LONG TouchKey(CStoreConnection& store, int64_t id);
