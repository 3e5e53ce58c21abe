/*
 * Translates predefined HKEY values into keys of the store through one fixed table. A lookup
 * yields a table entry, RoutePath turns its path into key names, and ResolveRoute walks those
 * names down from the entry's root id. IsPredefinedTarget repeats that walk entry by entry to tell
 * whether one of them leads to a given id.
 */
#include "platform/posix/store/predefined_keys.h"

#include "platform/posix/store/key_names.h"
#include "platform/posix/store/key_rows.h"

// An entry's position is also the index of its state in key_handles.cpp. An empty path gives no
// names, so the walk ends at the root itself.
const PredefinedKeyRoute kPredefinedKeyRoutes[5] = {
    {HKEY_CLASSES_ROOT, kMachineRootId, "Software\\Classes"},
    {HKEY_CURRENT_USER, kUsersRootId, nullptr},
    {HKEY_LOCAL_MACHINE, kMachineRootId, ""},
    {HKEY_USERS, kUsersRootId, ""},
    {HKEY_CURRENT_CONFIG, kMachineRootId, "System\\CurrentControlSet\\Hardware Profiles\\Current"},
};

const PredefinedKeyRoute* FindPredefinedKeyRoute(HKEY key) {
    for (const PredefinedKeyRoute& route : kPredefinedKeyRoutes) {
        if (route.key == key) {
            return &route;
        }
    }
    return nullptr;
}

bool IsPredefinedKey(HKEY key) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(key);
    return value >= reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT) &&
           value <= reinterpret_cast<uintptr_t>(HKEY_DYN_DATA);
}

std::vector<std::string> RoutePath(const PredefinedKeyRoute& route, const std::string& userName) {
    if (route.path == nullptr) {
        return {userName};
    }
    std::vector<std::string> parts;
    // The result can be ignored: no path in the table begins with a backslash.
    SplitKeyPath(route.path, parts);
    return parts;
}

std::vector<std::string> NewUserKeyPath(const std::string& userName) {
    return {userName, "Software"};
}

LONG ResolveRoute(CStoreConnection& store, const PredefinedKeyRoute& route,
                  const std::string& userName, int64_t& id) {
    return FindKeyPath(store, route.root, RoutePath(route, userName), id);
}

LONG IsPredefinedTarget(CStoreConnection& store, int64_t id, const std::string& userName,
                        bool& predefined) {
    predefined = false;
    for (const PredefinedKeyRoute& route : kPredefinedKeyRoutes) {
        int64_t target = 0;
        const LONG result = ResolveRoute(store, route, userName, target);
        if (result == ERROR_SUCCESS && target == id) {
            predefined = true;
            return ERROR_SUCCESS;
        }
        // A route whose key is missing cannot lead to id, so the search goes on.
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}
