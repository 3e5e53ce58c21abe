// The store's file: recognising it and creating it.
#pragma once

#include <string>

#include "platform/win32.h"

/// Checks that `path` is one of our stores by reading its header bytes, without
/// SQLite, so that nothing ever touches a file that is not ours. Returns 0;
/// ERROR_FILE_NOT_FOUND when there is no file; ERROR_BADDB for anything that
/// is not a store (an empty or text file, a folder, an SQLite database of
/// another program, a store of another layout); or 5 or 1016 when it cannot be
/// read.
LONG CheckStoreMarker(const std::string& path);

/// Creates a fresh store at `path` unless one appears there first: makes the
/// missing folders (mode 0700), builds the whole store in a temporary file
/// (mode 0600) in the same folder, and links it into place. When another
/// process links its store first, that one is kept. Returns 0 or the code of
/// the failure; no temporary file is left behind.
LONG CreateStoreFile(const std::string& path, const std::string& userName);
