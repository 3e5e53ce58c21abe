#include "platform/posix/registry_engine.h"

#include "platform/posix/key_handles.h"
#include "platform/posix/store/store_engine.h"

namespace {

/// The process's store. It is never destroyed: at exit nothing is left to
/// write (every call commits or rolls back before it returns) and the
/// operating system releases the file and its locks, so closing it would only
/// cost the exit the time of SQLite's own clean-up.
CStoreEngine& store = *new CStoreEngine;

}  // namespace

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

LONG OpenRegistryEngine(CRegistryEngine*& engine) {
    const LONG result = store.Open();
    if (result == ERROR_SUCCESS) {
        engine = &store;
    }
    return result;
}

void CloseRegistryEngine() {
    std::lock_guard<std::mutex> lock(RegistryLock());
    store.Close();
    ClearKeyHandles();
}
