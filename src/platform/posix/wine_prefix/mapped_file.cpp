#include "platform/posix/wine_prefix/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

/// The mappings the guard knows, each with whether a page of it was gone.
/// A process maps only a handful of files (one per registry file).
struct GuardedRange {
    std::atomic<const char*> start{nullptr};
    std::atomic<size_t> length{0};
    std::atomic<bool> changed{false};
};
constexpr int kGuardedRanges = 8;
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
            if (mmap(at, static_cast<size_t>(page), PROT_READ,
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

}  // namespace

CMappedFile::CMappedFile(CMappedFile&& other) noexcept
    : bytes_(other.bytes_), size_(other.size_), mapped_(other.mapped_) {
    other.bytes_ = nullptr;
    other.size_ = other.mapped_ = 0;
}

CMappedFile& CMappedFile::operator=(CMappedFile&& other) noexcept {
    if (this != &other) {
        Unmap();
        bytes_ = other.bytes_;
        size_ = other.size_;
        mapped_ = other.mapped_;
        other.bytes_ = nullptr;
        other.size_ = other.mapped_ = 0;
    }
    return *this;
}

bool CMappedFile::Map(int fd, size_t size) {
    Unmap();
    if (size == 0) {
        return true;
    }
    GuardedRange* free = nullptr;
    for (GuardedRange& range : guarded) {
        if (free == nullptr && range.start.load() == nullptr) {
            free = &range;
        }
    }
    if (free == nullptr) {
        errno = EMFILE;
        return false;
    }
    InstallGuard();
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
        return false;
    }
    const long page = sysconf(_SC_PAGESIZE);
    bytes_ = static_cast<const char*>(mapped);
    size_ = size;
    mapped_ = (size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) *
              static_cast<size_t>(page);
    free->changed = false;
    free->length = mapped_;
    free->start = bytes_;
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
}

bool CMappedFile::Changed() const {
    const GuardedRange* range = RangeOf(bytes_);
    return range != nullptr && range->changed.load();
}
