/*
 * Turns an HKEY into the mutable state kept for it: opened keys sit in a map under small counted
 * numbers, predefined keys in an array parallel to kPredefinedKeyRoutes. Lookup tries the map
 * first, then the routes. Nothing here takes a lock.
 */
#include "platform/posix/store/key_handles.h"

#include <unordered_map>

#include "platform/posix/store/store_refusal.h"

namespace {

std::unordered_map<uintptr_t, KeyHandleState> openHandles;
uintptr_t lastHandle = 0;
KeyHandleState predefinedStates[sizeof(kPredefinedKeyRoutes) / sizeof(kPredefinedKeyRoutes[0])];

}  // namespace

KeyHandleState* FindKeyHandle(HKEY key) {
    // Every registry call that can reach the store begins here.
    ForgetStoreRefusal();
    const auto open = openHandles.find(reinterpret_cast<uintptr_t>(key));
    if (open != openHandles.end()) {
        return &open->second;
    }
    const PredefinedKeyRoute* route = FindPredefinedKeyRoute(key);
    if (route == nullptr) {
        return nullptr;
    }
    KeyHandleState& state = predefinedStates[route - kPredefinedKeyRoutes];
    // Set on each lookup, since ClearKeyHandles resets it to null.
    state.route = route;
    return &state;
}

HKEY AddKeyHandle(int64_t id) {
    do {
        // After 0x3fffff comes 1, so null is never handed out.
        lastHandle = lastHandle == kLastKeyHandleValue ? 1 : lastHandle + 1;
    } while (openHandles.count(lastHandle) != 0);
    KeyHandleState& state = openHandles[lastHandle];
    state.key = id;
    return reinterpret_cast<HKEY>(lastHandle);
}

bool RemoveKeyHandle(HKEY key) {
    return openHandles.erase(reinterpret_cast<uintptr_t>(key)) != 0;
}

void ClearKeyHandles() {
    // lastHandle is kept, so numbering carries on from there.
    openHandles.clear();
    for (KeyHandleState& state : predefinedStates) {
        state = KeyHandleState();
    }
}
