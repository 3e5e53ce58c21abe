// The sync that makes a folder's names durable: a new file's, a renamed
// file's, a removed file's.
#pragma once

/// Syncs the open folder `fd`, so that the names made, renamed or removed in
/// it last are durable. A file system that cannot sync a folder (EINVAL)
/// keeps names as it keeps them, and that is taken as done. Returns 0 or errno.
int SyncFolder(int fd);
