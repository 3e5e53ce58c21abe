#include "platform/posix/store/registry_store.h"

#include "platform/posix/store/key_handles.h"
#include "platform/posix/store/key_rows.h"
#include "platform/posix/store/predefined_keys.h"
#include "platform/posix/store/store_creation.h"
#include "platform/posix/store/store_file.h"
#include "platform/posix/store/store_location.h"

namespace {

/// The process's connection. It is never destroyed: at exit nothing is left
/// to write (every call commits or rolls back before it returns) and the
/// operating system releases the file and its locks, so closing it would only
/// cost the exit the time of SQLite's own clean-up.
CStoreConnection& connection = *new CStoreConnection;
std::string userName;  ///< looked up anew for every connection: a process may change its user

}  // namespace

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
        // Not counting the memory SQLite uses spares a lock on every allocation;
        // this only takes effect before SQLite's first use in the process.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        std::string path;
        if (!FindStoreLocation(path)) {
            return ERROR_REGISTRY_IO_FAILED;
        }
        userName.clear();
        StoreFile file;
        LONG result = OpenStoreFile(path, file);
        if (result == ERROR_FILE_NOT_FOUND) {
            result = CreateStoreFile(path, UserKeyName());
            if (result == ERROR_SUCCESS) {
                result = OpenStoreFile(path, file);
            }
            if (result == ERROR_FILE_NOT_FOUND) {
                result = ERROR_REGISTRY_IO_FAILED;  // vanished as soon as it was made
            }
        }
        if (result == ERROR_SUCCESS) {
            result = connection.OpenStore(file);
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    store = &connection;
    return ERROR_SUCCESS;
}

LONG CreateUserKey(CStoreConnection& store) {
    return store.RunTransaction(true, [&] {
        int64_t id = 0;
        return CreateKeyPath(store, kUsersRootId, NewUserKeyPath(UserKeyName()), id);
    });
}

void CloseRegistryStore() {
    std::lock_guard<std::mutex> lock(RegistryLock());
    connection.Close();
    userName.clear();
    ClearKeyHandles();
}
