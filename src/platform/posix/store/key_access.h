// One registry call's access to the key behind a handle.
#pragma once

#include <cstdint>

#include "platform/posix/store/key_handles.h"
#include "platform/posix/store/store_connection.h"

/// Opens the store, begins one transaction and finds the key that a handle
/// stands for. Whatever the call does not commit is rolled back when the
/// access ends. Used with RegistryLock held.
class CKeyAccess {
  public:
    CKeyAccess() = default;
    ~CKeyAccess() { RollBack(); }
    CKeyAccess(const CKeyAccess&) = delete;
    CKeyAccess& operator=(const CKeyAccess&) = delete;

    /// Begins a read transaction, or with `write` a write transaction, on the
    /// key behind `key`, first making the user's key when HKEY_CURRENT_USER
    /// finds it missing from a store this user may write. Returns 0;
    /// ERROR_INVALID_HANDLE for a handle that is neither open nor a served
    /// predefined key; ERROR_ACCESS_DENIED for a write to a store this process
    /// may only read; ERROR_KEY_DELETED when the handle's key was deleted;
    /// ERROR_FILE_NOT_FOUND when the key a predefined key stands for is
    /// missing; or the store's failure.
    LONG Begin(HKEY key, bool write);

    /// Commits the transaction.
    LONG Commit();

    /// Rolls back a transaction that was begun and not committed.
    void RollBack();

    CStoreConnection& Store() { return *store_; }
    KeyHandleState& Handle() { return *handle_; }
    int64_t Key() const { return handle_->key; }
    /// The store's version inside the transaction.
    const StoreVersion& Version() const { return version_; }

  private:
    /// Begin, without making a missing user's key.
    LONG BeginOnce(HKEY key, bool write);

    CStoreConnection* store_ = nullptr;
    KeyHandleState* handle_ = nullptr;
    StoreVersion version_;
};
