// The process's one registry store.
#pragma once

#include <mutex>
#include <string>

#include "platform/posix/store/store_connection.h"

/// Serialises the registry functions of this process.
std::mutex& RegistryLock();

/// The process's connection to its registry store, found from the environment
/// and opened, and the store created, on first use: read-write when this
/// process may write the file, else read-only. Returns 0 with `store`, or the
/// code of the failure; a failure is not remembered, the next call tries again.
LONG OpenRegistryStore(CStoreConnection*& store);

/// The name of this process's user key under HKEY_USERS.
const std::string& UserKeyName();

/// Creates the user's key (and its Software subkey) in a write transaction of
/// its own, for a writable store that lacks it: one made under another login
/// name, say. Returns 0 or the code of the failure.
LONG CreateUserKey(CStoreConnection& store);

/// Closes the store and forgets every handle; the next call opens the store
/// anew from the environment. For tests that move from one store to another;
/// call it with no registry function running.
void CloseRegistryStore();
