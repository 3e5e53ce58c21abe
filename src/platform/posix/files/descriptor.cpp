#include "platform/posix/files/descriptor.h"

#include <unistd.h>

CDescriptor& CDescriptor::operator=(CDescriptor&& other) noexcept {
    if (this != &other) {
        Reset(other.Release());
    }
    return *this;
}

int CDescriptor::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void CDescriptor::Reset(int fd) {
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = fd;
}
