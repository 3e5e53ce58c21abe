#include "platform/posix/key_access.h"

#include "platform/posix/failure_detail.h"

namespace {

/// Makes the user's key (and its Software subkey) in a write transaction of
/// its own, for a writable registry that lacks it: a store made under another
/// login name, say. Returns 0 or the code of the failure.
LONG CreateUserKey(CRegistryEngine& engine) {
    LONG result = engine.Begin(true);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    int64_t id = 0;
    result = engine.CreateKeyPath(engine.TopKeyId(TopKey::kUsers),
                                  NewUserKeyPath(engine.UserKeyName()), id);
    if (result != ERROR_SUCCESS) {
        engine.Rollback();
        return result;
    }
    return engine.Commit();
}

}  // namespace

LONG CKeyAccess::Begin(bool write) {
    LONG result = BeginOnce(write);
    if (result == ERROR_FILE_NOT_FOUND && engine_ != nullptr && handle_.route != nullptr &&
        handle_.route->path == nullptr && engine_->IsWritable()) {
        // The user's key is missing from a registry this user may write: make
        // it and begin again. A reader of another user's store has no key there.
        Rollback();
        ForgetFailureDetail();
        result = CreateUserKey(*engine_);
        if (result == ERROR_SUCCESS) {
            result = BeginOnce(write);
        }
    }
    return result;
}

LONG CKeyAccess::BeginOnce(bool write) {
    Rollback();
    LONG result = OpenRegistryEngine(engine_);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (write && !engine_->IsWritable()) {
        return FailWith(ERROR_ACCESS_DENIED, engine_->WriteRefusal());
    }
    TreeVersion version;
    result = engine_->Begin(write);
    if (result == ERROR_SUCCESS) {
        result = engine_->Version(version);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (handle_.confirmed && handle_.confirmedAt == version) {
        return ERROR_SUCCESS;
    }
    handle_.confirmed = false;
    result = handle_.route != nullptr ? ResolveRoute(*engine_, *handle_.route, handle_.key)
                                      : engine_->CheckKeyExists(handle_.key);
    if (result == ERROR_SUCCESS) {
        handle_.confirmed = true;
        handle_.confirmedAt = version;
    }
    return result;
}

LONG CKeyAccess::Commit() {
    return engine_->Commit();
}

void CKeyAccess::Rollback() {
    if (engine_ != nullptr && engine_->InTransaction()) {
        engine_->Rollback();
    }
}
