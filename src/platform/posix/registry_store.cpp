/*
 * Keeps one store connection for the process, opened on first use and reused until
 * CloseRegistryStore. OpenRegistryStore finds the file, checks its marker, makes the file if it is
 * missing, then connects; EnsureUserKey adds the login user's key once per connection. The
 * connection, the cached login name and the checked flag are plain statics, so these functions
 * count on the caller holding RegistryLock, except CloseRegistryStore, which takes it itself.
 */
#include "platform/posix/registry_store.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/key_handles.h"
#include "platform/posix/key_rows.h"
#include "platform/posix/predefined_keys.h"
#include "platform/posix/store_file.h"
#include "platform/posix/store_location.h"

namespace {

CStoreConnection connection;
std::string userName;  ///< looked up anew for every connection: a process may change its user
bool userKeyChecked = false;

}  // namespace

// The function-local static is built on first use, so the lock also works during other files'
// static initialization.
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

const std::string& UserKeyName() {
    if (userName.empty()) {
        userName = CurrentLoginName();
    }
    return userName;
}

LONG OpenRegistryStore(CStoreConnection*& store) {
    if (!connection.IsOpen()) {
        std::string path;
        if (!FindStoreLocation(path)) {
            return ERROR_REGISTRY_IO_FAILED;
        }
        userName.clear();
        LONG result = CheckStoreMarker(path);
        if (result == ERROR_FILE_NOT_FOUND) {
            result = CreateStoreFile(path, UserKeyName());
            if (result == ERROR_SUCCESS) {
                result = CheckStoreMarker(path);
            }
            // ERROR_FILE_NOT_FOUND means a missing key to callers such as EnsureUserKey, so a
            // missing file must not return it.
            if (result == ERROR_FILE_NOT_FOUND) {
                result = ERROR_REGISTRY_IO_FAILED;  // vanished as soon as it was made
            }
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
        // AT_EACCESS tests the effective user, whose rights an open uses, not the real one.
        const bool writable = faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
        result = connection.OpenStore(path, writable);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        userKeyChecked = false;
    }
    store = &connection;
    return ERROR_SUCCESS;
}

LONG EnsureUserKey(CStoreConnection& store) {
    if (userKeyChecked || !store.IsWritable()) {
        return ERROR_SUCCESS;
    }
    const std::vector<std::string> path{UserKeyName()};
    int64_t id = 0;
    // Looks in a read transaction first, so a write transaction is begun only when the key is
    // missing.
    LONG result = store.Begin(false);
    if (result == ERROR_SUCCESS) {
        result = FindKeyPath(store, kUsersRootId, path, id);
        store.Rollback();
    }
    if (result == ERROR_FILE_NOT_FOUND) {
        result = store.Begin(true);
        if (result == ERROR_SUCCESS) {
            result = CreateKeyPath(store, kUsersRootId, NewUserKeyPath(UserKeyName()), id);
        }
        if (result == ERROR_SUCCESS) {
            result = store.Commit();
        } else {
            store.Rollback();
        }
    }
    // A failure leaves the flag false, so the next call tries again.
    userKeyChecked = result == ERROR_SUCCESS;
    return result;
}

// The mutex is not recursive: a caller that already holds RegistryLock must not call this.
void CloseRegistryStore() {
    std::lock_guard<std::mutex> lock(RegistryLock());
    connection.Close();
    userName.clear();
    userKeyChecked = false;
    ClearKeyHandles();
}
