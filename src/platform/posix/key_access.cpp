#include "platform/posix/key_access.h"

#include <string>

#include "platform/posix/key_rows.h"
#include "platform/posix/registry_store.h"

LONG CKeyAccess::Begin(HKEY key, bool write) {
    End();
    handle_ = FindKeyHandle(key);
    if (handle_ == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    LONG result = OpenRegistryStore(store_);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (write && !store_->IsWritable()) {
        return ERROR_ACCESS_DENIED;
    }
    if (handle_->route != nullptr && handle_->route->path == nullptr) {
        result = EnsureUserKey(*store_);
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    result = store_->Begin(write);
    if (result == ERROR_SUCCESS) {
        result = store_->Version(version_);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (handle_->confirmed && handle_->confirmedAt == version_) {
        return ERROR_SUCCESS;
    }
    handle_->confirmed = false;
    if (handle_->route != nullptr) {
        // Only HKEY_CURRENT_USER's route needs the login name, which costs a
        // passwd lookup.
        const bool userKey = handle_->route->path == nullptr;
        result = ResolveRoute(*store_, *handle_->route, userKey ? UserKeyName() : std::string(),
                              handle_->key);
    } else {
        result = CheckKeyExists(*store_, handle_->key);
    }
    if (result == ERROR_SUCCESS) {
        handle_->confirmed = true;
        handle_->confirmedAt = version_;
    }
    return result;
}

LONG CKeyAccess::Commit() {
    return store_->Commit();
}

void CKeyAccess::End() {
    if (store_ != nullptr && store_->InTransaction()) {
        store_->Rollback();
    }
}
