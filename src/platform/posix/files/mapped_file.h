// A file's bytes mapped into memory, guarded against the file being cut
// short under the mapping by another program: read-only (a Wine prefix's
// files), or as a private copy that may be changed in memory and grow inside
// address space reserved for it (a hive, whose logs are replayed over it).
#pragma once

#include <cstddef>
#include <string_view>

/// A private mapping of a file. A page that the file no longer has (another
/// program truncated it) reads as zeros instead of ending the process, and
/// Changed() tells that it happened, so that what was read is taken for
/// damage and never written back.
class CMappedFile {
  public:
    CMappedFile() = default;
    ~CMappedFile() { Unmap(); }
    CMappedFile(CMappedFile&& other) noexcept;
    CMappedFile& operator=(CMappedFile&& other) noexcept;
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    /// Maps the first `size` bytes of the open file `fd`, read-only. Returns
    /// false, with errno set, when that fails; an empty file maps as no bytes.
    bool Map(int fd, size_t size);
    /// Maps the first `size` bytes of `fd` as a copy that may be changed in
    /// memory (a page is copied on its first change; the file is never
    /// written through it), at the start of `reserve` bytes of address space
    /// of which the first `length` (at least `size`) are usable; bytes past
    /// the file's end read as zeros. Returns false, with errno set.
    bool MapCopy(int fd, size_t size, size_t length, size_t reserve);
    /// For a copy: makes its first `length` bytes usable, those added as
    /// zeros. Returns false, with errno set (ENOMEM past the reserve).
    bool Extend(size_t length);
    void Unmap();

    std::string_view Text() const { return std::string_view(bytes_, size_); }
    /// The bytes of a copy, which may be changed; null for a read-only mapping.
    char* CopyBytes() const { return writable_ ? const_cast<char*>(bytes_) : nullptr; }
    /// The address space held for a copy (or the whole pages of a mapping).
    size_t Reserved() const { return mapped_; }
    /// Whether a page of the mapping was gone when it was read.
    bool Changed() const;

  private:
    const char* bytes_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;  ///< the mapping's length, whole pages
    bool writable_ = false;
};
