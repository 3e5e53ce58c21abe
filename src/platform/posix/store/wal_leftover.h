// A store that an earlier version of vesk left in WAL mode, in one place:
// how it is told (its header, or a log beside it), the side files checked
// by the trust rule before anything opens the store, and the one-time move
// back to a rollback journal, which only the store's owner makes.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/posix/store/store_schema.h"
#include "platform/posix/trusted_files.h"
#include "platform/win32.h"

/// Tells whether the store at `place`, owned by `owner`, whose header says
/// `facts`, was left in WAL mode: its header says so, or a side file of WAL
/// mode lies beside it (each one there must pass the trust rule for a side
/// file). Returns 0 with `walMode`, or the code of the refusal with its detail.
LONG FindWalLeftover(const FilePlace& place, uid_t owner, const StoreHeaderFacts& facts,
                     bool& walMode);

/// Moves the store `path`, left in WAL mode, back to a rollback journal, when
/// `writable` (this user owns it): SQLite's own VFS checkpoints the log and
/// removes the side files, which FindWalLeftover checked, in a folder only
/// the owner may change; then the header is read again through `fd`. Returns
/// 0, or ERROR_REGISTRY_IO_FAILED with its detail when the store stays in WAL
/// mode (another process that still holds it so, say), or when another user
/// would have to make the move.
LONG EndWalMode(const std::string& path, int fd, bool writable);
