// Why a registry call failed, in words: the detail that the message of the
// failure's code carries on the line after the code's own description, such
// as the file and the cause behind "could not be read or written".
#pragma once

#include <string>

#include "platform/win32.h"

/// Remembers `detail` (one line, no line break) as the reason for the failure
/// `code` and returns `code`, so that a failure reads `return FailWith(...)`.
/// A later detail for the same call replaces it.
LONG FailWith(LONG code, std::string detail);

/// The platform's code for a failed file operation's `errno`: ERROR_ACCESS_DENIED
/// for no permission or a read-only file system, ERROR_REGISTRY_IO_FAILED for
/// anything else.
LONG ErrorFromErrno(int error);

/// Fails with the code for `error` (ErrorFromErrno) and the detail `what`, a
/// sentence without its full stop, followed by the system's text for `error`:
/// "The folder /x could not be opened: Permission denied."
LONG FailWithErrno(int error, const std::string& what);

/// The detail of the last failure when it was answered with `code`, else null.
const char* FailureDetail(DWORD code);

/// Forgets the last failure: each registry call starts afresh, so a detail
/// only ever describes the call that returned its code.
void ForgetFailureDetail();
