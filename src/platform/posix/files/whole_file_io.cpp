/*
 * Loops over pread, read and pwrite until the count is reached, the input ends or a call fails.
 * ReadAt and WriteAt carry their own offset and leave the descriptor's position alone, while
 * ReadUpTo moves it and so works on a pipe too. An interrupted call is repeated with nothing
 * counted.
 */
#include "platform/posix/files/whole_file_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

/// The first buffer of a read whose size nobody expects.
constexpr size_t kFirstBuffer = 4096;

}  // namespace

int ReadAt(int fd, void* bytes, size_t size, off_t offset, size_t& got) {
    char* into = static_cast<char*>(bytes);
    got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, into + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return 0;
}

int ReadUpTo(int fd, size_t limit, std::string& bytes, size_t expected) {
    // One byte more than expected, so that the end shows without a second buffer.
    size_t size = 0;
    bytes.resize(std::min(limit, expected != 0 ? expected + 1 : kFirstBuffer));
    for (;;) {
        if (size == bytes.size()) {
            if (size >= limit) {
                return 0;
            }
            // With nothing expected and a large limit the buffer goes 4096, 8192, 16384. A buffer
            // full at the limit returned above, without asking whether more follows.
            bytes.resize(std::min(limit, std::max(size * 2, kFirstBuffer)));
        }
        const ssize_t n = read(fd, &bytes[size], bytes.size() - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            bytes.resize(size);
            return n < 0 ? errno : 0;
        }
        size += static_cast<size_t>(n);
    }
}

int WriteAt(int fd, const void* bytes, size_t size, off_t offset) {
    const char* from = static_cast<const char*>(bytes);
    size_t put = 0;
    while (put < size) {
        const ssize_t n = pwrite(fd, from + put, size - put, offset + static_cast<off_t>(put));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of 0 bytes would repeat forever in this loop, so it counts as a failure.
            return n < 0 ? errno : ENOSPC;
        }
        put += static_cast<size_t>(n);
    }
    return 0;
}
