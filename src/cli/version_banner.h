// The two banner lines: the program's name and version, and the credit line.
#pragma once

#include "platform/win32.h"

/// Writes `name`, " Version " and the FileVersion text of the version resource
/// of `module`'s file (string table 0c0904b0 only), then the credit line, each
/// line followed by a flush of std::cout. The version text is "Unknown"
/// whenever it cannot be obtained whole; nothing is reported.
void PrintVersion(HMODULE module, const char* name);
