#include "platform/posix/registry_engine.h"

#include <cstdlib>

#include "platform/posix/key_handles.h"
#include "platform/posix/store/store_engine.h"
#include "platform/posix/wine_prefix/prefix_engine.h"

namespace {

/// The process's engines. They are never destroyed: at exit nothing is left
/// to write (every call commits or rolls back before it returns) and the
/// operating system releases the files and their locks, so closing them
/// would only cost the exit the time of their clean-up.
CStoreEngine& store = *new CStoreEngine;
CPrefixEngine& prefix = *new CPrefixEngine;

/// The environment variable `name`, or null when it is unset or empty.
const char* NonEmptyEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

LONG OpenRegistryEngine(CRegistryEngine*& engine) {
    // VESK_REGISTRY names a store and wins; else WINEPREFIX names a prefix;
    // else the private store.
    const char* wine = NonEmptyEnvironment("WINEPREFIX");
    if (wine != nullptr && NonEmptyEnvironment("VESK_REGISTRY") == nullptr) {
        const LONG result = prefix.Open(wine);
        if (result == ERROR_SUCCESS) {
            engine = &prefix;
        }
        return result;
    }
    const LONG result = store.Open();
    if (result == ERROR_SUCCESS) {
        engine = &store;
    }
    return result;
}

void CloseRegistryEngine() {
    std::lock_guard<std::mutex> lock(RegistryLock());
    store.Close();
    prefix.Close();
    ClearKeyHandles();
}
