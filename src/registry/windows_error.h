// The exception of a failed registry call: its code and the operation.
#pragma once

#include <string>

#include "platform/win32.h"

/// A failed registry call. A plain value class with no base, thrown by value
/// and caught by reference; the system's description of the code is looked up
/// only when the message is asked for.
class CWindowsError {
  public:
    /// Stores the code exactly as the registry function returned it, and the
    /// context, such as "CReg::Open: ".
    CWindowsError(DWORD code, std::string context) : code(code), context(std::move(context)) {}

    /// The context followed directly by the system's description of the code.
    std::string Message() const;

    DWORD code;           ///< the system error code
    std::string context;  ///< "CReg::", the operation's name, a colon and a space
};

/// The system's description of an error code, as the message table holds it
/// (usually ending with its own line break), or an empty text when it has none.
std::string GetErrorText(DWORD code);
