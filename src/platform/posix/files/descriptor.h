// An open file descriptor that closes itself: what every file chore and every
// check of the trust rule holds a file or folder by.
#pragma once

/// An open descriptor, closed when it goes out of scope.
class CDescriptor {
  public:
    CDescriptor() = default;
    explicit CDescriptor(int fd) : fd_(fd) {}
    ~CDescriptor() { Reset(); }
    CDescriptor(CDescriptor&& other) noexcept : fd_(other.Release()) {}
    CDescriptor& operator=(CDescriptor&& other) noexcept;
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;

    int Get() const { return fd_; }
    /// Whether it holds a descriptor.
    bool IsOpen() const { return fd_ >= 0; }
    /// Hands the descriptor over to the caller, who closes it.
    int Release();
    /// Closes the descriptor, if any, and holds `fd` instead.
    void Reset(int fd = -1);

  private:
    int fd_ = -1;
};
