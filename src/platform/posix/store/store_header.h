// The header at the start of a store file: what it says about the file, and a
// view of it that shows every commit of any process.
#pragma once

#include <cstddef>
#include <cstdint>

/// The size of an SQLite file's header.
constexpr size_t kStoreHeaderSize = 100;

/// What the stand-in reads from a header.
struct StoreHeaderFacts {
    bool ours = false;     ///< an SQLite file that carries our marker and layout
    bool walMode = false;  ///< the file is in WAL mode (left so by earlier versions)
};

/// Reads the facts from the first kStoreHeaderSize bytes of a file.
StoreHeaderFacts ReadStoreHeader(const unsigned char* header);

/// A read-only mapping of the first bytes of a store file. In rollback-journal
/// mode every commit, by any process, rewrites the header's file change
/// counter, so that equal counters read one after the other mean that nothing
/// was committed in between. The mapping needs no descriptor once made, so it
/// can never release one of SQLite's locks by closing it.
class CStoreHeaderView {
  public:
    CStoreHeaderView() = default;
    ~CStoreHeaderView() { Unmap(); }
    CStoreHeaderView(const CStoreHeaderView&) = delete;
    CStoreHeaderView& operator=(const CStoreHeaderView&) = delete;

    /// Maps the header of the open file `fd`. Returns false, mapping nothing,
    /// when that fails.
    bool Map(int fd);
    void Unmap();
    /// Moves the mapping of `other` into this view.
    void Take(CStoreHeaderView& other);

    /// Reads the change counter. Returns false when there is no mapping or the
    /// file is not in rollback-journal mode now, where the counter says nothing.
    bool ChangeCounter(uint32_t& counter) const;

  private:
    const volatile unsigned char* header_ = nullptr;
};
