#include "platform/posix/store/store_header.h"

#include <sys/mman.h>

#include <cstring>

#include "platform/posix/store/store_layout.h"

namespace {

/// The first bytes of every SQLite database file.
const char kSqliteMagic[] = "SQLite format 3";

/// Where the header keeps what the stand-in reads: the file format versions
/// for writing and reading (1 rollback journal, 2 WAL), the file change
/// counter, PRAGMA user_version and PRAGMA application_id.
constexpr size_t kWriteVersionOffset = 18;
constexpr size_t kReadVersionOffset = 19;
constexpr size_t kChangeCounterOffset = 24;
constexpr size_t kUserVersionOffset = 60;
constexpr size_t kApplicationIdOffset = 68;
constexpr unsigned char kRollbackVersion = 1;
constexpr unsigned char kWalVersion = 2;

/// The big-endian 32-bit number at `bytes`.
template <typename Byte>
uint32_t ReadBigEndian(const Byte* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

}  // namespace

StoreHeaderFacts ReadStoreHeader(const unsigned char* header) {
    StoreHeaderFacts facts;
    facts.ours = std::memcmp(header, kSqliteMagic, sizeof(kSqliteMagic)) == 0 &&
                 ReadBigEndian(header + kApplicationIdOffset) == kStoreApplicationId &&
                 ReadBigEndian(header + kUserVersionOffset) == kStoreLayoutVersion;
    facts.walMode =
        header[kWriteVersionOffset] == kWalVersion || header[kReadVersionOffset] == kWalVersion;
    return facts;
}

bool CStoreHeaderView::Map(int fd) {
    Unmap();
    void* mapped = mmap(nullptr, kStoreHeaderSize, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        return false;
    }
    header_ = static_cast<const volatile unsigned char*>(mapped);
    return true;
}

void CStoreHeaderView::Unmap() {
    if (header_ != nullptr) {
        munmap(const_cast<unsigned char*>(header_), kStoreHeaderSize);
        header_ = nullptr;
    }
}

void CStoreHeaderView::Take(CStoreHeaderView& other) {
    Unmap();
    header_ = other.header_;
    other.header_ = nullptr;
}

bool CStoreHeaderView::ChangeCounter(uint32_t& counter) const {
    if (header_ == nullptr || header_[kWriteVersionOffset] != kRollbackVersion ||
        header_[kReadVersionOffset] != kRollbackVersion) {
        return false;
    }
    counter = ReadBigEndian(header_ + kChangeCounterOffset);
    return true;
}
