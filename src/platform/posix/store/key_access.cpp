/*
 * Gives one registry call a transaction in which its handle's key is known to exist. Begin wraps
 * BeginOnce, which opens the store, starts the transaction and confirms the key, and retries once
 * after making a missing user key. A failed BeginOnce may leave its transaction open; the next
 * RollBack ends it.
 */
#include "platform/posix/store/key_access.h"

#include <string>

#include "platform/posix/store/key_rows.h"
#include "platform/posix/store/registry_store.h"
#include "platform/posix/store/store_refusal.h"

LONG CKeyAccess::Begin(bool write) {
    LONG result = BeginOnce(write);
    if (result == ERROR_FILE_NOT_FOUND && store_ != nullptr && handle_.route != nullptr &&
        handle_.route->path == nullptr && store_->IsWritable()) {
        // The user's key is missing from a store this user may write: make it
        // and begin again. A reader of another user's store has no key there.
        RollBack();
        result = CreateUserKey(*store_);
        if (result == ERROR_SUCCESS) {
            // Tried only once more: if the key is missing again, the caller gets
            // ERROR_FILE_NOT_FOUND.
            result = BeginOnce(write);
        }
    }
    return result;
}

LONG CKeyAccess::BeginOnce(bool write) {
    RollBack();
    LONG result = OpenRegistryStore(store_);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // Refused before a transaction is begun, so there is nothing to undo.
    if (write && !store_->IsWritable()) {
        return RefuseStore(ERROR_ACCESS_DENIED, store_->WriteRefusal());
    }
    result = store_->Begin(write);
    if (result == ERROR_SUCCESS) {
        result = store_->Version(version_);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // An unchanged version means the key found earlier is still there, so the lookup is skipped.
    if (handle_.confirmed && handle_.confirmedAt == version_) {
        return ERROR_SUCCESS;
    }
    // Cleared first, so a failed lookup cannot leave the handle confirmed.
    handle_.confirmed = false;
    if (handle_.route != nullptr) {
        // Only HKEY_CURRENT_USER's route needs the login name.
        const bool userKey = handle_.route->path == nullptr;
        result = ResolveRoute(*store_, *handle_.route, userKey ? UserKeyName() : std::string(),
                              handle_.key);
    } else {
        result = CheckKeyExists(*store_, handle_.key);
    }
    if (result == ERROR_SUCCESS) {
        handle_.confirmed = true;
        handle_.confirmedAt = version_;
    }
    return result;
}

// Needs a successful Begin first, since store_ is null until then.
LONG CKeyAccess::Commit() {
    return store_->Commit();
}

// Does nothing without a store or an open transaction, so it may be called at any time, also after
// Commit.
void CKeyAccess::RollBack() {
    if (store_ != nullptr && store_->InTransaction()) {
        store_->Rollback();
    }
}
