// SQLite's way to a store's files: a VFS of our own, through which SQLite
// reaches the store only by the descriptor that was checked, and its journal
// only through the checked folder's descriptor, never by a name.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/posix/files/descriptor.h"
#include "platform/win32.h"

/// A store file that was opened and checked, for SQLite to take over: its
/// descriptor, the folder that holds it, and whose it is.
struct CheckedStore {
    std::string path;  ///< the file's full path, as SQLite names it
    CDescriptor file;  ///< read-write when `writable`, else read-only
    CDescriptor folder;
    uid_t owner = 0;
    bool writable = false;
};

/// The longest path that the VFS takes for a store or its journal, in bytes
/// (as SQLite counts them, without the end of the text).
constexpr size_t kLongestVfsPath = 4096;

/// The name of the VFS that every store connection opens with; registered
/// with SQLite on the first call.
const char* StoreVfsName();

/// Hands `store` to the VFS for the next open of `store.path` with it: that
/// open takes the descriptors instead of opening anything by name. A store
/// that no open takes is closed by ForgetOfferedStore.
void OfferCheckedStore(CheckedStore store);

/// Closes the store offered last, if no open took it.
void ForgetOfferedStore();

/// The platform's code of the VFS's last refusal or failure (a side file that
/// fails the trust rule, a lock held by another process, a journal that
/// cannot be made), whose detail it has given; 0 when there is none. Taking
/// it forgets it.
LONG TakeVfsFailure();

/// The process that held the lock the VFS last failed to take on a store, or
/// 0 when none did or fcntl could not say; and which store file it was.
pid_t LastLockHolder(std::string& path);
