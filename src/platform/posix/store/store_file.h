// The store's file: where it lives, the checks before it is opened, and the
// making of a new one, in place and whole.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/posix/store/sqlite_connection.h"
#include "platform/win32.h"

// ---- Where it lives -----------------------------------------------------------

bool FindStoreLocation(std::string& path);

/// The name of the user's key under HKEY_USERS: the login name of the
/// effective user (LoginNameOf).
std::string CurrentLoginName();

// ---- Opening it -----------------------------------------------------------------

struct StoreFile {
    std::string path;          ///< with no symbolic link and every folder on it checked
    uid_t owner = 0;           ///< the store's owner: the owner of the file
    bool writable = false;     ///< this user owns the file and may write it
    std::string writeRefusal;  ///< why this user may not write it; empty when `writable`
    bool walMode = false;      ///< left in WAL mode by an earlier version
    CStoreHeaderView header;   ///< the file's header, mapped when `writable`
};

/// Finds the store file at `path` (following symbolic links), checks its
/// folders and the file itself through descriptors (the trust rule in
/// trusted_files.h), and reads its header with plain reads, so that nothing ever
/// touches a file that is not ours. Returns 0 with `file`; ERROR_FILE_NOT_FOUND
/// when there is no file yet; ERROR_BADDB for anything that is not a store (an
/// empty or text file, a folder, an SQLite database of another program, a
/// store of another layout); ERROR_ACCESS_DENIED for a store that may not be
/// trusted or read; ERROR_REGISTRY_IO_FAILED when it cannot be read.
LONG OpenStoreFile(const std::string& path, StoreFile& file);

// ---- Making it ------------------------------------------------------------------

LONG CreateStoreFile(const std::string& path, const std::string& userName);
