// A key's subkey list as Windows keeps it in a hive: leaves (li, lf, lh) of
// subkey cells sorted by name in upper case as Windows compares names, each
// element of an lf with the name's first four characters, of an lh with the
// name's hash; an index root (ri) over several leaves once one leaf would
// outgrow a page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"

class CHiveCells;
class CHiveReader;

/// Adds and removes subkeys in subkey lists through `cells`, reading the
/// subkeys' names with `reader` over the same image.
class CSubkeyList {
  public:
    CSubkeyList(CHiveCells& cells, const CHiveReader& reader) : cells_(cells), reader_(reader) {}

    /// Adds the key `child`, named `name`, to the list at `list` (kNoCell for a
    /// key with no subkeys yet), in its place by name. `list` becomes the
    /// list's cell, which may move; new cells go near `near`. Returns 0 or the
    /// code of the failure.
    LONG Insert(uint32_t& list, uint32_t near, uint32_t child, std::u16string_view name);
    /// Takes `child` out of the list at `list`, freeing the leaves it empties;
    /// `list` becomes kNoCell when no subkey is left. ERROR_BADDB when the
    /// list does not hold it.
    LONG Remove(uint32_t& list, uint32_t child);

  private:
    struct Leaf;
    LONG ReadLeaf(uint32_t cell, Leaf& leaf) const;
    LONG WriteLeaf(Leaf& leaf, uint32_t near);
    LONG ReadRoot(uint32_t cell, std::vector<uint32_t>& leaves) const;
    LONG WriteRoot(uint32_t& cell, const std::vector<uint32_t>& leaves, uint32_t near);
    /// The name of the subkey `child`, in UTF-16.
    LONG NameOf(uint32_t child, std::u16string& name) const;
    /// Where in `leaf` a subkey named `name` goes, by binary search.
    LONG PlaceIn(const Leaf& leaf, std::u16string_view name, size_t& place) const;
    /// Which leaf of an index root a subkey named `name` goes in.
    LONG LeafFor(const std::vector<uint32_t>& leaves, std::u16string_view name,
                 size_t& which) const;
    /// Adds `child` to `leaf`; when the leaf outgrows its limit, its upper
    /// half goes to a new leaf, `split`, else `split` is kNoCell.
    LONG AddToLeaf(Leaf& leaf, uint32_t child, std::u16string_view name, uint32_t near,
                   uint32_t& split);

    CHiveCells& cells_;
    const CHiveReader& reader_;
};
