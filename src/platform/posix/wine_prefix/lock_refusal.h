// How the taking of a wineserver's lock says no: the platform's code, and one
// line for the user, shown after the code's own text.
#pragma once

#include <string>

#include "platform/win32.h"

/// Sets `message` to `text` and returns `code`, so that a refusal reads
/// `return RefuseLock(code, message, "...")`.
LONG RefuseLock(LONG code, std::string& message, std::string text);

/// Refuses after a failed system call on `path`: `message` says what could not
/// be done (`doing`, such as "open") and the system's reason for `error`.
/// Returns ERROR_ACCESS_DENIED for no permission or a read-only file system,
/// ERROR_REGISTRY_IO_FAILED for anything else.
LONG RefuseFailedCall(const char* doing, const std::string& path, int error, std::string& message);

/// The permission bits of `mode` as four octal digits, such as "0755".
std::string OctalMode(unsigned mode);
