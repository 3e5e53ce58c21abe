// The layout of a registry store and the tree a new store starts with.
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/store/store_connection.h"

/// The marker of our stores, in the SQLite header: PRAGMA application_id
/// ("VESK") and PRAGMA user_version (the layout's version). A file without
/// both is not a store, whatever else it holds.
constexpr uint32_t kStoreApplicationId = 0x5645534B;
constexpr uint32_t kStoreLayoutVersion = 1;

/// Builds a complete store in the empty file that `store` has just opened:
/// the marker, the tables, and the standard tree (HKEY_LOCAL_MACHINE
/// with Software\Classes and System\CurrentControlSet\Hardware Profiles\Current,
/// HKEY_USERS with the key `userName`). Run only on a file this process has
/// just created.
LONG BuildFreshStore(CStoreConnection& store, const std::string& userName);

/// Checks, inside a transaction, that the store's schema is exactly the one
/// BuildFreshStore makes: the same tables, indexes and columns, and nothing
/// else (no other table, view, trigger or index). Returns 0, or ERROR_BADDB.
LONG CheckStoreSchema(CStoreConnection& store);
