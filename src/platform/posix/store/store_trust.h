// Whom a store may be trusted from: the rule for its folders and its file.
//
// The owner of a store is the user who owns its file. Other local users may
// read a store that its owner made readable, and nothing more: nobody else may
// be able to put a file beside the store (a journal SQLite would replay), swap
// a folder on its path, or change the file itself.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/win32.h"

/// Checks the folder `folder` (an absolute path without symbolic links) that
/// holds a store owned by `owner`, as `info` describes it (from fstat of an
/// open descriptor): nobody but its owner may write it, and its owner must be
/// the store's owner or root. Then checks every folder above it: each owned by
/// root, the store's owner or this user, and writable by nobody else unless it
/// is sticky (as /tmp is), so that nobody else can rename what lies below it.
/// Returns 0, or ERROR_ACCESS_DENIED with the refusal's detail naming the folder.
LONG CheckStoreFolders(const std::string& folder, const struct stat& info, uid_t owner);

/// Checks the store file `path` as `info` describes it: writable by nobody but
/// its owner, with one name only. Returns 0, ERROR_BADDB for anything but a
/// regular file, or ERROR_ACCESS_DENIED with the refusal's detail.
LONG CheckStoreFileItself(const std::string& path, const struct stat& info);
