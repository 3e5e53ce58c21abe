/*
 * Treats an empty variable as unset, so callers test only for null.
 */
#include "platform/posix/run_environment.h"

#include <cstdlib>

const char* NonEmptyEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}
