/*
 * Maps registry handles to the state kept for them, and predefined keys to places in the engine's
 * tree. One table of routes drives the predefined side: it lists the keys a new registry starts
 * with, finds where a predefined key leads now, and protects those targets from deletion. Open
 * keys live in a map under small numbers, while predefined keys have a fixed array of states
 * beside the table. Both are shared by the whole process and have no lock of their own here, so
 * callers hold RegistryLock.
 */
#include "platform/posix/key_handles.h"

#include <unordered_map>

#include "platform/posix/failure_detail.h"

// ---- The predefined keys --------------------------------------------------

const PredefinedKeyRoute kPredefinedKeyRoutes[5] = {
    {HKEY_CLASSES_ROOT, TopKey::kMachine, "Software\\Classes"},
    {HKEY_CURRENT_USER, TopKey::kUsers, nullptr},
    {HKEY_LOCAL_MACHINE, TopKey::kMachine, ""},
    {HKEY_USERS, TopKey::kUsers, ""},
    {HKEY_CURRENT_CONFIG, TopKey::kMachine,
     "System\\CurrentControlSet\\Hardware Profiles\\Current"},
};

namespace {

/// The route of a predefined key, or null for any other handle value.
const PredefinedKeyRoute* FindPredefinedKeyRoute(HKEY key) {
    for (const PredefinedKeyRoute& route : kPredefinedKeyRoutes) {
        if (route.key == key) {
            return &route;
        }
    }
    return nullptr;
}

}  // namespace

bool IsPredefinedKey(HKEY key) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(key);
    return value >= reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT) &&
           value <= reinterpret_cast<uintptr_t>(HKEY_DYN_DATA);
}

// The user name becomes one level without being split, so "A\B" stays a single key name. An empty
// route path gives no levels, which means the top key itself.
KeyPath RoutePath(const PredefinedKeyRoute& route, const std::string& userName) {
    if (route.path == nullptr) {
        return {userName};
    }
    KeyPath parts;
    SplitKeyPath(route.path, parts);
    return parts;
}

KeyPath NewUserKeyPath(const std::string& userName) {
    return {userName, "Software"};
}

std::vector<FreshKey> FreshRegistryKeys(const std::string& userName) {
    std::vector<FreshKey> keys;
    for (const PredefinedKeyRoute& route : kPredefinedKeyRoutes) {
        keys.push_back({route.top, RoutePath(route, userName)});
    }
    keys.push_back({TopKey::kUsers, NewUserKeyPath(userName)});
    return keys;
}

LONG ResolveRoute(CRegistryEngine& engine, const PredefinedKeyRoute& route, int64_t& id) {
    LONG result = ERROR_SUCCESS;
    // An engine with its own view of the classes answers here, failure included; otherwise the
    // table's route is followed.
    if (route.key == HKEY_CLASSES_ROOT && engine.ClassesRoot(id, result)) {
        return result;
    }
    // Only HKEY_CURRENT_USER's route needs the user's key name.
    const std::string noUser;
    return engine.FindKeyPath(
        engine.TopKeyId(route.top),
        RoutePath(route, route.path == nullptr ? engine.UserKeyName() : noUser), id);
}

LONG RefusePredefinedTarget(CRegistryEngine& engine, int64_t id) {
    for (const PredefinedKeyRoute& route : kPredefinedKeyRoutes) {
        if (!engine.CouldBeBelow(route.top, id)) {
            continue;
        }
        int64_t target = 0;
        const LONG result = ResolveRoute(engine, route, target);
        if (result == ERROR_SUCCESS && target == id) {
            return ERROR_ACCESS_DENIED;
        }
        // A missing target cannot be `id`, so the search goes on. Any other failure leaves the
        // question open and must stop the deletion.
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}

// ---- The handles ----------------------------------------------------------

namespace {

std::unordered_map<uintptr_t, KeyHandleState> openHandles;
uintptr_t lastHandle = 0;
KeyHandleState predefinedStates[sizeof(kPredefinedKeyRoutes) / sizeof(kPredefinedKeyRoutes[0])];

}  // namespace

KeyHandleState* FindKeyHandle(HKEY key) {
    // Every registry call that can reach the registry begins here.
    ForgetFailureDetail();
    const auto open = openHandles.find(reinterpret_cast<uintptr_t>(key));
    if (open != openHandles.end()) {
        return &open->second;
    }
    const PredefinedKeyRoute* route = FindPredefinedKeyRoute(key);
    if (route == nullptr) {
        return nullptr;
    }
    // The route's position in the table picks its state: HKEY_LOCAL_MACHINE, third in the table,
    // uses predefinedStates[2].
    KeyHandleState& state = predefinedStates[route - kPredefinedKeyRoutes];
    state.route = route;
    return &state;
}

HKEY AddKeyHandle(int64_t id) {
    // Counting on from the last value delays reuse of a closed handle's number. After 0x3fffff it
    // wraps to 1, skipping 0, the null handle, and numbers still open.
    do {
        lastHandle = lastHandle == kLastKeyHandleValue ? 1 : lastHandle + 1;
    } while (openHandles.count(lastHandle) != 0);
    KeyHandleState& state = openHandles[lastHandle];
    state.key = id;
    return reinterpret_cast<HKEY>(lastHandle);
}

bool RemoveKeyHandle(HKEY key) {
    return openHandles.erase(reinterpret_cast<uintptr_t>(key)) != 0;
}

// `lastHandle` keeps its value, so new handles do not at once repeat the forgotten ones.
void ClearKeyHandles() {
    openHandles.clear();
    for (KeyHandleState& state : predefinedStates) {
        state = KeyHandleState();
    }
}
