#include "platform/posix/registry_engine.h"

#include <cstring>

#include "platform/posix/key_handles.h"
#include "platform/posix/run_environment.h"
#include "platform/posix/store/store_engine.h"
#include "platform/posix/wine_prefix/prefix_engine.h"

namespace {

/// The process's engines. They are never destroyed: at exit nothing is left
/// to write (every call commits or rolls back before it returns) and the
/// operating system releases the files and their locks, so closing them
/// would only cost the exit the time of their clean-up.
CStoreEngine& store = *new CStoreEngine;
CPrefixEngine& prefix = *new CPrefixEngine;

/// The Wine prefix that the environment chooses for this run, or null for
/// the store: VESK_REGISTRY names a store and wins; else WINEPREFIX names a
/// prefix; else the private store.
const char* ChosenPrefix() {
    const char* wine = NonEmptyEnvironment("WINEPREFIX");
    return wine != nullptr && NonEmptyEnvironment("VESK_REGISTRY") == nullptr ? wine : nullptr;
}

}  // namespace

bool ValueNameTooLong(const char* name) {
    // UTF-8 takes at most three bytes for a UTF-16 unit: a name of more bytes
    // than that is too long wherever it is counted.
    const size_t bytes = name == nullptr ? 0 : strnlen(name, 3 * kMaxValueNameLength + 1);
    if (bytes <= kMaxValueNameLength) {
        return false;
    }
    return ChosenPrefix() == nullptr ||
           CPrefixEngine::NameUnits(std::string_view(name, bytes)) > kMaxValueNameLength;
}

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

LONG OpenRegistryEngine(CRegistryEngine*& engine) {
    if (const char* wine = ChosenPrefix()) {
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
