// A file's bytes mapped into memory, read-only, guarded against the file
// being cut short under the mapping by another program.
#pragma once

#include <cstddef>
#include <string_view>

/// A read-only private mapping of a whole file. A page that the file no
/// longer has (another program truncated it) reads as zeros instead of
/// ending the process, and Changed() tells that it happened, so that what was
/// read is taken for damage and never written back.
class CMappedFile {
  public:
    CMappedFile() = default;
    ~CMappedFile() { Unmap(); }
    CMappedFile(CMappedFile&& other) noexcept;
    CMappedFile& operator=(CMappedFile&& other) noexcept;
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    /// Maps the first `size` bytes of the open file `fd`. Returns false, with
    /// errno set, when that fails; an empty file maps as no bytes.
    bool Map(int fd, size_t size);
    void Unmap();

    std::string_view Text() const { return std::string_view(bytes_, size_); }
    /// Whether a page of the mapping was gone when it was read.
    bool Changed() const;

  private:
    const char* bytes_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;  ///< the mapping's length, whole pages
};
