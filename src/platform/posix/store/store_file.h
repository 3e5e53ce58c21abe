// The store's file: where it lives, the checks before it is opened, and the
// making of a new one, in place and whole. Everything here reaches the file
// and its folders through descriptors (trusted_files.h).
#pragma once

#include <string>
#include <vector>

#include "platform/posix/registry_engine.h"
#include "platform/posix/store/sqlite_connection.h"
#include "platform/posix/store/store_vfs.h"
#include "platform/win32.h"

/// How the store names itself in refusals.
constexpr const char* kStoreWhat = "registry store";

// ---- Where it lives -----------------------------------------------------------

/// The store's file: $VESK_REGISTRY when set and not empty; else
/// $XDG_DATA_HOME/vesk/registry.db when XDG_DATA_HOME is an absolute path; else
/// ~/.local/share/vesk/registry.db, with the home folder from $HOME or, when
/// that is unset or empty, from the user's passwd entry. Returns false, with
/// the failure's detail, when no home folder can be found.
bool FindStoreLocation(std::string& path);

/// The name of the user's key under HKEY_USERS: the login name of the
/// effective user (LoginNameOf).
std::string CurrentLoginName();

// ---- Opening it -----------------------------------------------------------------

/// Follows `path` to the store file (FollowPathToFile), opens it, checks its
/// folders and the file itself through descriptors (the trust rule of
/// trusted_files.h) with any side file already beside it, and reads its header
/// with plain reads, so that nothing ever touches a file that is not ours.
/// Returns 0 with `file`; ERROR_FILE_NOT_FOUND when there is no file yet;
/// ERROR_BADDB for anything that is not a store (an empty or text file, a
/// folder, a FIFO, an SQLite database of another program, a store of another
/// layout); ERROR_ACCESS_DENIED for a store that may not be trusted or read;
/// ERROR_REGISTRY_IO_FAILED when it cannot be read; each with its detail.
LONG OpenStoreFile(const std::string& path, StoreFile& file);

// ---- Making it ------------------------------------------------------------------

/// Creates a fresh store at `path`, holding the keys `keys`, unless one
/// appears there first: follows the path to it, making the missing
/// folders (FollowPathToFile), checks the folder as OpenStoreFile would, builds the
/// whole store in a temporary file (mode 0600) in that folder, and moves it
/// into place unless another process's store got there first, which is then
/// kept. Nothing is made before every check has passed. Returns 0 or the code
/// of the failure; no temporary file is left behind.
LONG CreateStoreFile(const std::string& path, const std::vector<FreshKey>& keys);
