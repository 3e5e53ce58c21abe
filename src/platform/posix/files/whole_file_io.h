// Whole reads and writes of a descriptor: each goes on after an interrupted
// call (EINTR) and after a short one, so that a caller sees all the bytes it
// asked for, the file's end, or the failure's errno.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

/// Reads `size` bytes from `offset` of `fd` into `bytes`. Returns 0 with
/// `got`, fewer than `size` only when the file ends first; or errno.
int ReadAt(int fd, void* bytes, size_t size, off_t offset, size_t& got);

/// Reads from the current position of `fd` (a file, a pipe) to its end, but
/// at most `limit` bytes, into `bytes`; `expected`, the size the caller
/// expects (a file's st_size), sizes the first buffer. Returns 0, or errno.
/// A caller that must tell a longer file asks for one byte more.
int ReadUpTo(int fd, size_t limit, std::string& bytes, size_t expected = 0);

/// Writes all `size` bytes of `bytes` at `offset` of `fd`. Returns 0, or
/// errno: ENOSPC for a write that put nothing, as a full disk answers.
int WriteAt(int fd, const void* bytes, size_t size, off_t offset);
