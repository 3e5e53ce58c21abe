#include "platform/posix/engine_choice.h"

#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/posix/failure_detail.h"
#include "platform/posix/hive/hive_engine.h"
#include "platform/posix/key_handles.h"
#include "platform/posix/name_limits.h"
#include "platform/posix/run_environment.h"
#include "platform/posix/store/store_engine.h"
#include "platform/posix/wine_prefix/prefix_engine.h"

namespace {

/// The process's engines. They are never destroyed: at exit nothing is left
/// to write (every call commits or rolls back before it returns) and the
/// operating system releases the files and their locks, so closing them
/// would only cost the exit the time of their clean-up.
CStoreEngine& storeEngine = *new CStoreEngine(FreshRegistryKeys);
CPrefixEngine& prefixEngine = *new CPrefixEngine;
CHiveEngine& hiveEngine = *new CHiveEngine;

/// Opens the store that `place` names, or with null the private store, which
/// the store finds for itself (store_file.h).
LONG OpenStore(const char* place) {
    return storeEngine.Open(place);
}

/// Opens the Wine prefix at `place`.
LONG OpenPrefix(const char* place) {
    return prefixEngine.Open(place);
}

/// Opens the hives of the Windows volume at `place`; refused with VESK_REGISTRY
/// set too, naming both, for a write meant for the volume must never land in
/// the store.
LONG OpenWindowsVolume(const char* place) {
    if (const char* store = NonEmptyEnvironment("VESK_REGISTRY")) {
        return FailWith(ERROR_INVALID_PARAMETER,
                        "VESK_WINDOWS (" + std::string(place) + ") and VESK_REGISTRY (" + store +
                            ") are both set, and each names a registry: unset the one that is "
                            "not meant.");
    }
    return hiveEngine.Open(place);
}

/// One engine that the environment can choose.
struct EngineRow {
    const char* variable;  ///< chooses the row when set and not empty; null: chosen when no row is
    CRegistryEngine* engine;
    LONG (*open)(const char* place);  ///< opens `engine` on the variable's value (null for none)
};

/// The engines in the order they win: the first row whose variable is set
/// and not empty is chosen, else the last. VESK_WINDOWS names a Windows
/// volume and wins (refused beside VESK_REGISTRY); else VESK_REGISTRY names a
/// store; else WINEPREFIX names a Wine prefix; else the private store. An
/// engine that is chosen by a variable of its own is one more row, at its
/// place in this order.
const EngineRow kEngineRows[] = {
    {"VESK_WINDOWS", &hiveEngine, OpenWindowsVolume},
    {"VESK_REGISTRY", &storeEngine, OpenStore},
    {"WINEPREFIX", &prefixEngine, OpenPrefix},
    {nullptr, &storeEngine, OpenStore},
};

/// The choice of this run: its row, with the variable's value as it was
/// read; no row before the first choice and after a close.
const EngineRow* chosenRow = nullptr;
std::string chosenPlace;

/// The row that the environment chooses now, with the value of its variable
/// in `place` (empty for the last row).
const EngineRow& ChooseRow(std::string& place) {
    for (const EngineRow& row : kEngineRows) {
        if (row.variable == nullptr) {
            place.clear();
            return row;
        }
        if (const char* value = NonEmptyEnvironment(row.variable)) {
            place = value;
            return row;
        }
    }
    return kEngineRows[std::size(kEngineRows) - 1];
}

/// The chosen row, choosing it on first use.
const EngineRow& ChosenRow() {
    if (chosenRow == nullptr) {
        chosenRow = &ChooseRow(chosenPlace);
    }
    return *chosenRow;
}

}  // namespace

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

CRegistryEngine& ChosenEngine() {
    return *ChosenRow().engine;
}

LONG OpenRegistryEngine(CRegistryEngine*& engine) {
    const EngineRow& row = ChosenRow();
    const LONG result = row.open(row.variable == nullptr ? nullptr : chosenPlace.c_str());
    if (result == ERROR_SUCCESS) {
        engine = row.engine;
    }
    return result;
}

bool ValueNameTooLong(const char* name) {
    // UTF-8 takes at most three bytes for a UTF-16 unit: a name of more bytes
    // than that is too long wherever it is counted, and one of no more bytes
    // than the limit is short enough wherever it is.
    const size_t bytes = name == nullptr ? 0 : strnlen(name, 3 * kMaxValueNameLength + 1);
    if (bytes <= kMaxValueNameLength) {
        return false;
    }
    return ChosenEngine().NameLength(std::string_view(name, bytes)) > kMaxValueNameLength;
}

void CloseRegistryEngine() {
    std::lock_guard<std::mutex> lock(RegistryLock());
    for (const EngineRow& row : kEngineRows) {
        row.engine->Close();
    }
    chosenRow = nullptr;
    chosenPlace.clear();
    ClearKeyHandles();
}
