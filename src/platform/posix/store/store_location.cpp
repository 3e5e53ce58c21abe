/*
 * Picks the store's path from the environment, trying the most specific variable first, and asks
 * for the user's entry only when none of them serves. The path is only put together here, not
 * checked or created.
 */
#include "platform/posix/store/store_location.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/posix/store/user_entry.h"

namespace {

/// The environment variable `name`, or null when it is unset or empty.
const char* NonEmptyEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

bool FindStoreLocation(std::string& path) {
    if (const char* store = NonEmptyEnvironment("VESK_REGISTRY")) {
        path = store;
        return true;
    }
    const char* data = NonEmptyEnvironment("XDG_DATA_HOME");
    // A relative value is passed over rather than refused: with XDG_DATA_HOME=data and
    // HOME=/home/u the store is /home/u/.local/share/vesk/registry.db.
    if (data != nullptr && data[0] == '/') {
        path = std::string(data) + "/vesk/registry.db";
        return true;
    }
    if (const char* home = NonEmptyEnvironment("HOME")) {
        path = std::string(home) + "/.local/share/vesk/registry.db";
        return true;
    }
    UserEntry entry;
    if (!FindUser(kSystemUserEntrySources, geteuid(), entry) || entry.home.empty()) {
        return false;
    }
    path = entry.home + "/.local/share/vesk/registry.db";
    return true;
}

std::string CurrentLoginName() {
    return LoginNameOf(geteuid(), kSystemUserEntrySources);
}
