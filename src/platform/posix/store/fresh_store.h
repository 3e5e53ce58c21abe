// What a new store starts with: the marker, the tables and the standard tree.
#pragma once

#include <string>

#include "platform/posix/store/store_connection.h"

/// Builds a complete store in the empty file that `store` has just opened, in
/// one transaction: the marker, the tables of store_layout.h, and the standard
/// tree (HKEY_LOCAL_MACHINE with Software\Classes and the current hardware
/// profile below System, HKEY_USERS with the key `userName`). Run only on a
/// file this process has just created.
LONG BuildFreshStore(CStoreConnection& store, const std::string& userName);
