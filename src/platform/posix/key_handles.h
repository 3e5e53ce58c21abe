// The handles of this process: the predefined keys and where each points, and
// the open keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/registry_engine.h"

// ---- The predefined keys --------------------------------------------------

/// One predefined key the stand-in serves: the top-level key it starts from
/// and the path below it. HKEY_CURRENT_USER's path is the engine's name of the
/// user's key, a single key name even if it holds a backslash.
struct PredefinedKeyRoute {
    HKEY key;
    TopKey top;
    const char* path;  ///< null for the user's key under HKEY_USERS
};

/// The five served predefined keys. HKEY_PERFORMANCE_DATA and HKEY_DYN_DATA
/// have no route: they are not served.
extern const PredefinedKeyRoute kPredefinedKeyRoutes[5];

/// Whether `key` is one of the platform's predefined key values, served or not.
bool IsPredefinedKey(HKEY key);

/// The names along `route` below its top key, for the user key `userName`.
KeyPath RoutePath(const PredefinedKeyRoute& route, const std::string& userName);

/// The path below HKEY_USERS that a user's key starts out with: the key
/// itself and its Software subkey, which programs expect to find there.
KeyPath NewUserKeyPath(const std::string& userName);

/// The keys that a new registry of the user `userName` holds from the start:
/// the key that each served predefined key stands for, and the user's key
/// with its Software subkey (NewUserKeyPath), in that order.
std::vector<FreshKey> FreshRegistryKeys(const std::string& userName);

/// Finds the key that `route` leads to in `engine`. Returns 0 or
/// ERROR_FILE_NOT_FOUND.
LONG ResolveRoute(CRegistryEngine& engine, const PredefinedKeyRoute& route, int64_t& id);

/// Refuses key `id` when a predefined key stands for it: such keys cannot be
/// deleted. Returns ERROR_ACCESS_DENIED for such a key, else 0 or the
/// engine's failure in following a route.
LONG RefusePredefinedTarget(CRegistryEngine& engine, int64_t id);

// ---- The handles ----------------------------------------------------------

/// What the stand-in keeps for one handle, open or predefined: the key it
/// stands for, the tree's version at which that key was last seen to exist,
/// and where the handle's walks stand.
struct KeyHandleState {
    const PredefinedKeyRoute* route = nullptr;  ///< set for a predefined key
    int64_t key = 0;  ///< the key's id; for a predefined key, where its route last led
    bool confirmed = false;
    TreeVersion confirmedAt;
    std::unique_ptr<CKeyWalks> walks;  ///< the engine's, made on the first walk
};

/// The state of `key` when it is an open handle of this process or one of the
/// served predefined keys; null for anything else (null, a closed or unknown
/// handle, HKEY_PERFORMANCE_DATA, HKEY_DYN_DATA). Every call that can reach
/// the registry begins with it, so it also forgets the last failure's detail.
KeyHandleState* FindKeyHandle(HKEY key);

/// The largest value an open key's handle takes: they are small, from 1 up to
/// this, below the module handle (module_info.cpp) and the predefined keys.
constexpr uintptr_t kLastKeyHandleValue = 0x3fffff;

/// Opens a new handle for key `id`: a value from 1 to kLastKeyHandleValue that
/// no other open handle holds.
HKEY AddKeyHandle(int64_t id);

/// Closes an open handle. Returns false when `key` is not an open handle.
bool RemoveKeyHandle(HKEY key);

/// Forgets every open handle and what is known of the predefined keys.
void ClearKeyHandles();
