// The making of a new store file, in place and whole.
#pragma once

#include <string>

#include "platform/win32.h"

/// Creates a fresh store at `path` unless one appears there first: makes the
/// missing folders (mode 0700), checks the folder as OpenStoreFile would,
/// builds the whole store in a temporary file (mode 0600) in that folder, and
/// moves it into place unless another process's store got there first, which
/// is then kept. Returns 0 or the code of the failure; no temporary file is
/// left behind.
LONG CreateStoreFile(const std::string& path, const std::string& userName);
