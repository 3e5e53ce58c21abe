// Which key of the store each predefined key stands for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/store/store_connection.h"

/// One predefined key the stand-in serves: the top-level key it starts from
/// and the path below it. HKEY_CURRENT_USER's path is the login name, a single
/// key name even if it holds a backslash.
struct PredefinedKeyRoute {
    HKEY key;
    int64_t root;
    const char* path;  ///< null for the user's key under HKEY_USERS
};

/// The five served predefined keys. HKEY_PERFORMANCE_DATA and HKEY_DYN_DATA
/// have no route: they are not served.
extern const PredefinedKeyRoute kPredefinedKeyRoutes[5];

/// The route of a predefined key, or null for any other handle value.
const PredefinedKeyRoute* FindPredefinedKeyRoute(HKEY key);

/// Whether `key` is one of the platform's predefined key values, served or not.
bool IsPredefinedKey(HKEY key);

/// The names along `route` below its root, for the user `userName`.
std::vector<std::string> RoutePath(const PredefinedKeyRoute& route, const std::string& userName);

/// The path below HKEY_USERS that a user's key starts out with: the key
/// itself and its Software subkey, which programs expect to find there.
std::vector<std::string> NewUserKeyPath(const std::string& userName);

/// Finds the key that `route` leads to. Returns 0 or ERROR_FILE_NOT_FOUND.
LONG ResolveRoute(CStoreConnection& store, const PredefinedKeyRoute& route,
                  const std::string& userName, int64_t& id);

/// Whether key `id` is one that a predefined key stands for, or a top-level
/// key: such keys cannot be deleted.
LONG IsPredefinedTarget(CStoreConnection& store, int64_t id, const std::string& userName,
                        bool& predefined);
