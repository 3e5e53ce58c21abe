/*
 * Formats a mode without its file type bits: 0100644 gives "0644".
 */
#include "platform/posix/wine_prefix/lock_refusal.h"

#include <cstdio>

std::string OctalMode(unsigned mode) {
    char digits[8];
    std::snprintf(digits, sizeof(digits), "%04o", mode & 07777u);
    return digits;
}
