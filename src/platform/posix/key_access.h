// One registry call's access to the key behind a handle: the one way from a
// handle to the engine of the run.
#pragma once

#include <cstdint>

#include "platform/posix/engine_choice.h"
#include "platform/posix/key_handles.h"
#include "platform/posix/registry_engine.h"

/// Opens the registry engine, begins one transaction and finds the key that a
/// handle stands for. Whatever the call does not commit is rolled back when
/// the access ends. Used with RegistryLock held.
class CKeyAccess {
  public:
    /// An access to the key behind `handle`, which outlives it.
    explicit CKeyAccess(KeyHandleState& handle) : handle_(handle) {}
    ~CKeyAccess() { Rollback(); }
    CKeyAccess(const CKeyAccess&) = delete;
    CKeyAccess& operator=(const CKeyAccess&) = delete;

    /// Begins a read transaction, or with `write` a write transaction, on the
    /// key behind the handle, first making the user's key when
    /// HKEY_CURRENT_USER finds it missing from a registry this user may write.
    /// Returns 0; ERROR_ACCESS_DENIED for a write to a registry this process
    /// may only read; ERROR_KEY_DELETED when the handle's key was deleted;
    /// ERROR_FILE_NOT_FOUND when the key a predefined key stands for is
    /// missing; or the engine's failure.
    LONG Begin(bool write);

    /// Commits the transaction.
    LONG Commit();

    /// Rolls back a transaction that was begun and not committed.
    void Rollback();

    CRegistryEngine& Engine() { return *engine_; }
    int64_t Key() const { return handle_.key; }

  private:
    /// Begin, without making a missing user's key.
    LONG BeginOnce(bool write);

    KeyHandleState& handle_;
    CRegistryEngine* engine_ = nullptr;
};

/// Runs `act(access)` on the key behind `handle` inside one transaction, a
/// read or with `write` a write: begins it (CKeyAccess::Begin), runs `act`,
/// and commits when `act` returns 0; anything else rolls it back. Returns 0
/// or the first failure.
template <typename Act>
LONG InKeyTransaction(KeyHandleState& handle, bool write, Act act) {
    CKeyAccess access(handle);
    LONG status = access.Begin(write);
    if (status == ERROR_SUCCESS) {
        status = act(access);
    }
    return status == ERROR_SUCCESS ? access.Commit() : status;
}

/// As InKeyTransaction for the handle `key`; ERROR_INVALID_HANDLE for one
/// that is neither open nor a served predefined key (FindKeyHandle).
template <typename Act>
LONG InKeyTransaction(HKEY key, bool write, Act act) {
    KeyHandleState* handle = FindKeyHandle(key);
    return handle == nullptr ? ERROR_INVALID_HANDLE : InKeyTransaction(*handle, write, act);
}

/// Finds an entry of the key behind the handle `key` for an enumeration: with
/// `readAhead(engine, handle)` from what the handle's walks read ahead, with
/// no transaction, when that answers; else with `at(engine, handle)` in a read
/// transaction of its own (InKeyTransaction). Returns 0, ERROR_INVALID_HANDLE,
/// ERROR_NO_MORE_ITEMS, or the engine's failure. Used with RegistryLock held.
template <typename ReadAhead, typename At>
LONG FindKeyEntry(HKEY key, ReadAhead readAhead, At at) {
    KeyHandleState* handle = FindKeyHandle(key);
    if (handle == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    CRegistryEngine* engine = nullptr;
    if (OpenRegistryEngine(engine) == ERROR_SUCCESS && readAhead(*engine, *handle)) {
        return ERROR_SUCCESS;
    }
    return InKeyTransaction(*handle, false,
                            [&](CKeyAccess& access) { return at(access.Engine(), *handle); });
}
