// The mapped file: the guard that takes the place of pages a file lost, and
// the mappings it guards.
#include "platform/posix/files/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

/// The mappings the guard knows, each with whether a page of it was gone.
/// A process maps a few dozen files at most (one per registry file, and a
/// hive's logs while they are replayed).
struct GuardedRange {
    std::atomic<const char*> start{nullptr};
    std::atomic<size_t> length{0};
    std::atomic<bool> changed{false};
    std::atomic<bool> writable{false};
};
constexpr int kGuardedRanges = 64;
GuardedRange guarded[kGuardedRanges];

struct sigaction previousAction;

/// On SIGBUS inside a guarded mapping: a page of zeros takes the place of the
/// one the file lost, and the range is marked as changed. Anywhere else: the
/// signal as it was.
void OnBusError(int signal, siginfo_t* info, void* context) {
    const char* address = static_cast<const char*>(info->si_addr);
    for (GuardedRange& range : guarded) {
        const char* start = range.start.load();
        if (start != nullptr && address >= start && address < start + range.length.load()) {
            const long page = sysconf(_SC_PAGESIZE);
            void* at = const_cast<char*>(start) + (address - start) / page * page;
            const int protection = range.writable.load() ? PROT_READ | PROT_WRITE : PROT_READ;
            if (mmap(at, static_cast<size_t>(page), protection,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
                range.changed = true;
                return;
            }
        }
    }
    sigaction(SIGBUS, &previousAction, nullptr);
    if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
        previousAction.sa_sigaction(signal, info, context);
    } else {
        raise(signal);
    }
}

/// Installs the guard once.
void InstallGuard() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &previousAction) == 0;
    }();
    (void)installed;
}

/// The guarded range of the mapping at `start`, or null.
GuardedRange* RangeOf(const char* start) {
    for (GuardedRange& range : guarded) {
        if (start != nullptr && range.start.load() == start) {
            return &range;
        }
    }
    return nullptr;
}

/// A free guarded range, or null with errno set.
GuardedRange* FreeRange() {
    for (GuardedRange& range : guarded) {
        if (range.start.load() == nullptr) {
            return &range;
        }
    }
    errno = EMFILE;
    return nullptr;
}

/// `size` rounded up to whole pages.
size_t WholePages(size_t size) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

}  // namespace

CMappedFile::CMappedFile(CMappedFile&& other) noexcept
    : bytes_(other.bytes_), size_(other.size_), mapped_(other.mapped_), writable_(other.writable_) {
    other.bytes_ = nullptr;
    other.size_ = other.mapped_ = 0;
    other.writable_ = false;
}

CMappedFile& CMappedFile::operator=(CMappedFile&& other) noexcept {
    if (this != &other) {
        Unmap();
        bytes_ = other.bytes_;
        size_ = other.size_;
        mapped_ = other.mapped_;
        writable_ = other.writable_;
        other.bytes_ = nullptr;
        other.size_ = other.mapped_ = 0;
        other.writable_ = false;
    }
    return *this;
}

bool CMappedFile::Map(int fd, size_t size) {
    Unmap();
    if (size == 0) {
        return true;
    }
    GuardedRange* free = FreeRange();
    if (free == nullptr) {
        return false;
    }
    InstallGuard();
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
        return false;
    }
    bytes_ = static_cast<const char*>(mapped);
    size_ = size;
    mapped_ = WholePages(size);
    free->changed = false;
    free->writable = false;
    free->length = mapped_;
    free->start = bytes_;
    return true;
}

bool CMappedFile::MapCopy(int fd, size_t size, size_t length, size_t reserve) {
    Unmap();
    if (length < size || reserve < length) {
        errno = EINVAL;
        return false;
    }
    GuardedRange* free = FreeRange();
    if (free == nullptr) {
        return false;
    }
    InstallGuard();
    const size_t reserved = WholePages(reserve);
    void* region =
        mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) {
        return false;
    }
    const size_t filePages = WholePages(size);
    if (size != 0 && mmap(region, filePages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                          0) == MAP_FAILED) {
        const int error = errno;
        munmap(region, reserved);
        errno = error;
        return false;
    }
    bytes_ = static_cast<const char*>(region);
    size_ = size;
    mapped_ = reserved;
    writable_ = true;
    free->changed = false;
    free->writable = true;
    free->length = filePages;
    free->start = bytes_;
    if (!Extend(length)) {
        const int error = errno;
        Unmap();
        errno = error;
        return false;
    }
    return true;
}

bool CMappedFile::Extend(size_t length) {
    if (!writable_ || length > mapped_) {
        errno = ENOMEM;
        return false;
    }
    const size_t usable = WholePages(size_);
    const size_t wanted = WholePages(length);
    if (wanted > usable && mprotect(const_cast<char*>(bytes_) + usable, wanted - usable,
                                    PROT_READ | PROT_WRITE) != 0) {
        return false;
    }
    if (length > size_) {
        size_ = length;
    }
    return true;
}

void CMappedFile::Unmap() {
    if (GuardedRange* range = RangeOf(bytes_)) {
        range->start = nullptr;
        range->length = 0;
    }
    if (bytes_ != nullptr) {
        munmap(const_cast<char*>(bytes_), mapped_);
    }
    bytes_ = nullptr;
    size_ = mapped_ = 0;
    writable_ = false;
}

bool CMappedFile::Changed() const {
    const GuardedRange* range = RangeOf(bytes_);
    return range != nullptr && range->changed.load();
}
