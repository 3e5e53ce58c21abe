// The handles of this process: the open keys and the predefined keys.
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/store/index_walk.h"
#include "platform/posix/store/predefined_keys.h"
#include "platform/posix/store/store_connection.h"

/// What the stand-in keeps for one handle, open or predefined: the key it
/// stands for, the store version at which that key was last seen to exist,
/// and where the handle's two walks stand.
struct KeyHandleState {
    const PredefinedKeyRoute* route = nullptr;  ///< set for a predefined key
    int64_t key = 0;  ///< the key's id; for a predefined key, where its route last led
    bool confirmed = false;
    StoreVersion confirmedAt;
    SubkeyCursor subkeys;
    ValueCursor values;
};

/// The state of `key` when it is an open handle of this process or one of the
/// served predefined keys; null for anything else (null, a closed or unknown
/// handle, HKEY_PERFORMANCE_DATA, HKEY_DYN_DATA). Every call that can reach
/// the store begins with it, so it also forgets the last refusal's detail.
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
