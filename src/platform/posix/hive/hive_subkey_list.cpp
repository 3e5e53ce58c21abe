// Subkey lists: leaves read and written, insertion in name order, removal.
#include "platform/posix/hive/hive_subkey_list.h"

#include <algorithm>
#include <cstring>

#include "platform/posix/failure_detail.h"
#include "platform/posix/hive/hive_cells.h"
#include "platform/posix/hive/hive_format.h"
#include "platform/posix/hive/hive_names.h"
#include "platform/posix/hive/hive_reader.h"

using namespace hive;

namespace {

/// How many elements Windows puts in a leaf before it splits it: as many as
/// fit in one page's cell (a bin's header and the cell's size field taken
/// off). Full leaves of lh in Windows' own SYSTEM hives hold 507.
constexpr uint32_t LeafLimit(ListKind kind) {
    return (kPageSize - kBinHeaderSize - kCellHeaderSize - kListHeaderSize) / LeafElementSize(kind);
}

/// The most leaves an index root holds: its count is 16 bits.
constexpr size_t kMaxRootLeaves = 0xFFFF;

/// The name hint of an lf element: the name's first four units as stored,
/// zero-padded; all zero when one of them does not fit in a byte, which
/// leaves the lookup to the name itself.
uint32_t NameHint(std::u16string_view name) {
    uint8_t hint[4] = {};
    for (size_t i = 0; i < name.size() && i < 4; ++i) {
        if (name[i] > 0xFF) {
            return 0;
        }
        hint[i] = static_cast<uint8_t>(name[i]);
    }
    return Le32(hint);
}

}  // namespace

/// One leaf as read: its cell (kNoCell for a new one), kind and elements.
struct CSubkeyList::Leaf {
    uint32_t cell = kNoCell;
    uint32_t room = 0;  ///< the bytes its cell holds
    ListKind kind = ListKind::kHashLeaf;
    std::vector<uint32_t> keys;
    std::vector<uint32_t> extras;  ///< the hint or hash of each element (lf, lh)
};

LONG CSubkeyList::ReadLeaf(uint32_t cell, Leaf& leaf) const {
    CellBytes data;
    if (LONG status = cells_.ReadCell(cell, data)) {
        return status;
    }
    if (data.size() < kListHeaderSize) {
        return cells_.Image().DamagedCell(cell, "a subkey list too small for its header");
    }
    leaf.cell = cell;
    leaf.room = static_cast<uint32_t>(data.size());
    leaf.kind = ListKindOf(data.data());
    if (leaf.kind == ListKind::kIndexRoot || leaf.kind == ListKind::kOther) {
        return cells_.Image().DamagedCell(cell, "a subkey list that is not a leaf");
    }
    uint32_t count = Le16(data.data() + kListCount);
    uint32_t element = LeafElementSize(leaf.kind);
    if (count > (data.size() - kListHeaderSize) / element) {
        return cells_.Image().DamagedCell(cell, "a subkey list whose count lies");
    }
    leaf.keys.resize(count);
    leaf.extras.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* at = data.data() + kListElements + static_cast<size_t>(i) * element;
        leaf.keys[i] = Le32(at);
        if (element == kLeafElementSize) {
            leaf.extras[i] = Le32(at + 4);
        }
    }
    return ERROR_SUCCESS;
}

LONG CSubkeyList::WriteLeaf(Leaf& leaf, uint32_t near) {
    uint32_t element = LeafElementSize(leaf.kind);
    CellBytes data(kListHeaderSize + element * leaf.keys.size());
    static constexpr const char* kSignatures[] = {"li", "lf", "lh"};
    std::memcpy(data.data(), kSignatures[static_cast<int>(leaf.kind)], 2);
    PutLe16(data.data() + kListCount, static_cast<uint16_t>(leaf.keys.size()));
    for (size_t i = 0; i < leaf.keys.size(); ++i) {
        uint8_t* at = data.data() + kListElements + i * element;
        PutLe32(at, leaf.keys[i]);
        if (element == kLeafElementSize) {
            PutLe32(at + 4, leaf.extras[i]);
        }
    }
    if (leaf.cell != kNoCell && data.size() <= leaf.room) {
        return cells_.WriteCell(leaf.cell, data);
    }
    uint32_t old = leaf.cell;
    if (LONG status = cells_.AllocateWith(data, near, leaf.cell)) {
        return status;
    }
    leaf.room = static_cast<uint32_t>(data.size());
    return cells_.FreeIfAny(old);
}

LONG CSubkeyList::ReadRoot(uint32_t cell, std::vector<uint32_t>& leaves) const {
    CellBytes data;
    if (LONG status = cells_.ReadCell(cell, data)) {
        return status;
    }
    uint32_t count = Le16(data.data() + kListCount);
    if (count == 0 || count > (data.size() - kListHeaderSize) / kIndexElementSize) {
        return cells_.Image().DamagedCell(cell, "an index root whose count lies");
    }
    leaves.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        leaves[i] = Le32(data.data() + kListElements + static_cast<size_t>(i) * kIndexElementSize);
    }
    return ERROR_SUCCESS;
}

LONG CSubkeyList::WriteRoot(uint32_t& cell, const std::vector<uint32_t>& leaves, uint32_t near) {
    if (leaves.size() > kMaxRootLeaves) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY, "The key has more subkeys than a hive can list.");
    }
    CellBytes data(kListHeaderSize + kIndexElementSize * leaves.size());
    PutSignature(data.data(), "ri", 2);
    PutLe16(data.data() + kListCount, static_cast<uint16_t>(leaves.size()));
    for (size_t i = 0; i < leaves.size(); ++i) {
        PutLe32(data.data() + kListElements + i * kIndexElementSize, leaves[i]);
    }
    uint32_t room = 0;
    if (cell != kNoCell) {
        if (LONG status = cells_.CellDataSize(cell, room)) {
            return status;
        }
        if (data.size() <= room) {
            return cells_.WriteCell(cell, data);
        }
    }
    uint32_t old = cell;
    if (LONG status = cells_.AllocateWith(data, near, cell)) {
        return status;
    }
    return cells_.FreeIfAny(old);
}

LONG CSubkeyList::NameOf(uint32_t child, std::u16string& name) const {
    KeyNode node;
    if (LONG status = reader_.Key(child, node)) {
        return status;
    }
    name = node.name.ToUnits();
    return ERROR_SUCCESS;
}

LONG CSubkeyList::PlaceIn(const Leaf& leaf, std::u16string_view name, size_t& place) const {
    size_t low = 0;
    size_t high = leaf.keys.size();
    std::u16string other;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (LONG status = NameOf(leaf.keys[middle], other)) {
            return status;
        }
        if (CompareHiveNames(name, other) < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    place = low;
    return ERROR_SUCCESS;
}

LONG CSubkeyList::LeafFor(const std::vector<uint32_t>& leaves, std::u16string_view name,
                          size_t& which) const {
    // The first leaf whose last subkey sorts after `name`; else the last leaf.
    size_t low = 0;
    size_t high = leaves.size() - 1;
    std::u16string last;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        Leaf leaf;
        if (LONG status = ReadLeaf(leaves[middle], leaf)) {
            return status;
        }
        if (leaf.keys.empty()) {
            return cells_.Image().DamagedCell(leaves[middle], "an empty leaf under an index root");
        }
        if (LONG status = NameOf(leaf.keys.back(), last)) {
            return status;
        }
        if (CompareHiveNames(name, last) < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    which = low;
    return ERROR_SUCCESS;
}

LONG CSubkeyList::AddToLeaf(Leaf& leaf, uint32_t child, std::u16string_view name, uint32_t near,
                            uint32_t& split) {
    size_t place = 0;
    if (LONG status = PlaceIn(leaf, name, place)) {
        return status;
    }
    uint32_t extra = 0;
    if (leaf.kind == ListKind::kFastLeaf) {
        extra = NameHint(name);
    } else if (leaf.kind == ListKind::kHashLeaf) {
        extra = HiveNameHash(name);
    }
    leaf.keys.insert(leaf.keys.begin() + static_cast<std::ptrdiff_t>(place), child);
    leaf.extras.insert(leaf.extras.begin() + static_cast<std::ptrdiff_t>(place), extra);
    split = kNoCell;
    if (leaf.keys.size() <= LeafLimit(leaf.kind)) {
        return WriteLeaf(leaf, near);
    }
    auto half = static_cast<std::ptrdiff_t>(leaf.keys.size() / 2);
    Leaf upper;
    upper.kind = leaf.kind;
    upper.keys.assign(leaf.keys.begin() + half, leaf.keys.end());
    upper.extras.assign(leaf.extras.begin() + half, leaf.extras.end());
    leaf.keys.resize(static_cast<size_t>(half));
    leaf.extras.resize(static_cast<size_t>(half));
    if (LONG status = WriteLeaf(leaf, near)) {
        return status;
    }
    if (LONG status = WriteLeaf(upper, near)) {
        return status;
    }
    split = upper.cell;
    return ERROR_SUCCESS;
}

LONG CSubkeyList::Insert(uint32_t& list, uint32_t near, uint32_t child, std::u16string_view name) {
    if (list == kNoCell) {
        Leaf leaf;
        // Hives of format 1.5 and later list subkeys with hashes; older ones
        // with name hints.
        leaf.kind = cells_.MinorVersion() >= 5 ? ListKind::kHashLeaf : ListKind::kFastLeaf;
        uint32_t split = kNoCell;
        if (LONG status = AddToLeaf(leaf, child, name, near, split)) {
            return status;
        }
        list = leaf.cell;
        return ERROR_SUCCESS;
    }
    CellBytes head;
    if (LONG status = cells_.ReadCell(list, head)) {
        return status;
    }
    if (head.size() < kListHeaderSize) {
        return cells_.Image().DamagedCell(list, "a subkey list too small for its header");
    }
    if (ListKindOf(head.data()) != ListKind::kIndexRoot) {
        Leaf leaf;
        if (LONG status = ReadLeaf(list, leaf)) {
            return status;
        }
        uint32_t split = kNoCell;
        if (LONG status = AddToLeaf(leaf, child, name, near, split)) {
            return status;
        }
        if (split == kNoCell) {
            list = leaf.cell;
            return ERROR_SUCCESS;
        }
        uint32_t root = kNoCell;
        if (LONG status = WriteRoot(root, {leaf.cell, split}, near)) {
            return status;
        }
        list = root;
        return ERROR_SUCCESS;
    }
    std::vector<uint32_t> leaves;
    if (LONG status = ReadRoot(list, leaves)) {
        return status;
    }
    size_t which = 0;
    if (LONG status = LeafFor(leaves, name, which)) {
        return status;
    }
    Leaf leaf;
    if (LONG status = ReadLeaf(leaves[which], leaf)) {
        return status;
    }
    uint32_t split = kNoCell;
    if (LONG status = AddToLeaf(leaf, child, name, near, split)) {
        return status;
    }
    leaves[which] = leaf.cell;
    if (split != kNoCell) {
        leaves.insert(leaves.begin() + static_cast<std::ptrdiff_t>(which) + 1, split);
    }
    return WriteRoot(list, leaves, near);
}

LONG CSubkeyList::Remove(uint32_t& list, uint32_t child) {
    if (list == kNoCell) {
        return cells_.Image().DamagedCell(child, "a subkey missing from its parent's list");
    }
    CellBytes head;
    if (LONG status = cells_.ReadCell(list, head)) {
        return status;
    }
    if (head.size() < kListHeaderSize) {
        return cells_.Image().DamagedCell(list, "a subkey list too small for its header");
    }
    bool isRoot = ListKindOf(head.data()) == ListKind::kIndexRoot;
    std::vector<uint32_t> leaves{list};
    if (isRoot) {
        if (LONG status = ReadRoot(list, leaves)) {
            return status;
        }
    }
    for (size_t which = 0; which < leaves.size(); ++which) {
        Leaf leaf;
        if (LONG status = ReadLeaf(leaves[which], leaf)) {
            return status;
        }
        auto found = std::find(leaf.keys.begin(), leaf.keys.end(), child);
        if (found == leaf.keys.end()) {
            continue;
        }
        auto place = found - leaf.keys.begin();
        leaf.keys.erase(found);
        leaf.extras.erase(leaf.extras.begin() + place);
        if (!leaf.keys.empty()) {
            return WriteLeaf(leaf, leaf.cell);
        }
        if (LONG status = cells_.Free(leaf.cell)) {
            return status;
        }
        if (!isRoot) {
            list = kNoCell;
            return ERROR_SUCCESS;
        }
        leaves.erase(leaves.begin() + static_cast<std::ptrdiff_t>(which));
        if (leaves.size() > 1) {
            return WriteRoot(list, leaves, list);
        }
        // One leaf left: it becomes the list itself.
        if (LONG status = cells_.Free(list)) {
            return status;
        }
        list = leaves.front();
        return ERROR_SUCCESS;
    }
    return cells_.Image().DamagedCell(child, "a subkey missing from its parent's list");
}
