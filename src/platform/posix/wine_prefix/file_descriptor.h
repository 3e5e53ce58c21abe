// An open file descriptor that closes itself: every part of a wineserver's
// folder is opened below the descriptor of the part above it.
#pragma once

#include <unistd.h>

/// Owns one open descriptor (or none, -1) and closes it when it goes out of
/// scope; moved, never copied.
class CFileDescriptor {
  public:
    CFileDescriptor() = default;
    explicit CFileDescriptor(int fd) : fd_(fd) {}
    ~CFileDescriptor() { Reset(); }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    CFileDescriptor(CFileDescriptor&& other) noexcept : fd_(other.Release()) {}
    CFileDescriptor& operator=(CFileDescriptor&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }

    /// The descriptor, or -1 for none.
    int Get() const { return fd_; }
    /// Whether it holds a descriptor.
    bool IsOpen() const { return fd_ >= 0; }
    /// Gives the descriptor up without closing it.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    /// Closes what it holds and takes `fd` instead.
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};
