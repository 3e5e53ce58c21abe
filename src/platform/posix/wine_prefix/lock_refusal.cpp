#include "platform/posix/wine_prefix/lock_refusal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

LONG RefuseLock(LONG code, std::string& message, std::string text) {
    message = std::move(text);
    return code;
}

LONG RefuseFailedCall(const char* doing, const std::string& path, int error, std::string& message) {
    const bool denied = error == EACCES || error == EPERM || error == EROFS;
    return RefuseLock(
        denied ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED, message,
        std::string("Could not ") + doing + " " + path + ": " + std::strerror(error) + ".");
}

std::string OctalMode(unsigned mode) {
    char digits[8];
    std::snprintf(digits, sizeof(digits), "%04o", mode & 07777u);
    return digits;
}
