// The hive reader in four sections: names, key nodes, subkey lists, and
// values with their data.
#include "platform/posix/hive/hive_reader.h"

#include <algorithm>

#include "platform/posix/hive/hive_names.h"
#include "platform/posix/utf16_text.h"

using namespace hive;

// ---- Names ----------------------------------------------------------------------

std::u16string StoredName::ToUnits() const {
    std::u16string units;
    units.reserve(Units());
    if (compressed) {
        for (uint32_t i = 0; i < length; ++i) {
            units += static_cast<char16_t>(bytes[i]);
        }
    } else {
        for (uint32_t i = 0; i + 1 < length; i += 2) {
            units += static_cast<char16_t>(Le16(bytes + i));
        }
    }
    return units;
}

LONG AppendHiveText(std::u16string_view units, std::string& out) {
    return AppendUtf8(units, out) ? ERROR_SUCCESS : ERROR_NO_UNICODE_TRANSLATION;
}

namespace {

/// Unit `i` of a stored name.
char16_t UnitAt(const StoredName& name, uint32_t i) {
    return name.compressed ? static_cast<char16_t>(name.bytes[i])
                           : Le16(name.bytes + 2 * static_cast<size_t>(i));
}

/// Whether the stored name is `name` in any case, without making a string of it.
bool NameIs(const StoredName& stored, std::u16string_view name) {
    if (stored.Units() != name.size()) {
        return false;
    }
    for (uint32_t i = 0; i < name.size(); ++i) {
        const char16_t unit = UnitAt(stored, i);
        if (unit != name[i] && UpcaseUnit(unit) != UpcaseUnit(name[i])) {
            return false;
        }
    }
    return true;
}

/// Reads the name of `length` bytes at `at` in a cell whose data of `size`
/// bytes starts at `data`, checking that it fits.
bool TakeName(const uint8_t* data, uint32_t size, uint32_t at, uint32_t length, bool compressed,
              StoredName& name) {
    if (length > size - at || (!compressed && length % 2 != 0)) {
        return false;
    }
    name.bytes = data + at;
    name.length = length;
    name.compressed = compressed;
    return true;
}

}  // namespace

// ---- Key nodes ------------------------------------------------------------------

LONG CHiveReader::Root(HiveKey& key) const {
    LONG result = image_.CheckBase();
    if (result != ERROR_SUCCESS) {
        return result;
    }
    KeyNode node;
    result = Key(image_.RootCell(), node);
    if (result == ERROR_SUCCESS) {
        key = node.cell;
    }
    return result;
}

LONG CHiveReader::Key(HiveKey key, KeyNode& node) const {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    LONG result = image_.Cell(key, kNkFixedSize, "a key node", data, size);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (!HasSignature(data + kNkSignature, "nk", 2)) {
        return image_.DamagedCell(key, "a key node's cell does not hold one (no \"nk\")");
    }
    node.cell = key;
    node.flags = Le16(data + kNkFlags);
    node.written = static_cast<int64_t>(Le64(data + kNkWritten));
    node.parent = Le32(data + kNkParent);
    node.subkeyCount = Le32(data + kNkSubkeyCount);
    node.subkeyList = Le32(data + kNkSubkeyList);
    // A predefined handle keeps the handle where the value count would be.
    node.valueCount = (node.flags & kKeyPredefinedHandle) != 0 ? 0 : Le32(data + kNkValueCount);
    node.valueList = Le32(data + kNkValueList);
    node.security = Le32(data + kNkSecurity);
    node.classCell = Le32(data + kNkClass);
    node.classLength = Le16(data + kNkClassLength);
    if (!TakeName(data, size, kNkName, Le16(data + kNkNameLength),
                  (node.flags & kKeyCompressedName) != 0, node.name)) {
        return image_.DamagedCell(key, "a key node's name of " +
                                           std::to_string(Le16(data + kNkNameLength)) +
                                           " bytes does not fit its cell of " +
                                           std::to_string(size) + " bytes, or is not UTF-16");
    }
    return ERROR_SUCCESS;
}

LONG CHiveReader::ClassName(const KeyNode& key, std::u16string& className, bool& hasClass) const {
    className.clear();
    hasClass = false;
    if (key.classCell == kNoCell || key.classLength == 0) {
        return ERROR_SUCCESS;
    }
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const LONG result = image_.Cell(key.classCell, key.classLength, "a key's class", data, size);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    for (uint32_t i = 0; i + 1 < key.classLength; i += 2) {
        className += static_cast<char16_t>(Le16(data + i));
    }
    hasClass = true;
    return ERROR_SUCCESS;
}

LONG CHiveReader::Security(const KeyNode& key, SecurityNode& node) const {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const LONG result = image_.Cell(key.security, kSkFixedSize, "a key's security", data, size);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (!HasSignature(data + kSkSignature, "sk", 2)) {
        return image_.DamagedCell(key.security,
                                  "a key's security cell does not hold one (no \"sk\")");
    }
    node.cell = key.security;
    node.flink = Le32(data + kSkFlink);
    node.blink = Le32(data + kSkBlink);
    node.references = Le32(data + kSkReferences);
    node.descriptorSize = Le32(data + kSkDescriptorSize);
    node.descriptor = data + kSkDescriptor;
    if (node.descriptorSize > size - kSkFixedSize) {
        return image_.DamagedCell(key.security, "a security descriptor of " +
                                                    std::to_string(node.descriptorSize) +
                                                    " bytes does not fit its cell");
    }
    return ERROR_SUCCESS;
}

LONG CHiveReader::CheckChild(const KeyNode& parent, const KeyNode& child) const {
    if (child.parent != parent.cell || child.cell == image_.RootCell()) {
        return image_.DamagedCell(
            child.cell, "a key in the subkey list of the key at cell offset " +
                            std::to_string(parent.cell) + " names another parent, or is the root");
    }
    return ERROR_SUCCESS;
}

// ---- Subkey lists ---------------------------------------------------------------

namespace {

/// One leaf of a subkey list: its elements, checked to lie inside its cell.
struct Leaf {
    const uint8_t* elements = nullptr;
    uint32_t count = 0;
    ListKind kind = ListKind::kOther;

    /// The cell offset of element `i`.
    uint32_t At(uint32_t i) const {
        return Le32(elements + static_cast<size_t>(i) * LeafElementSize(kind));
    }
    /// The hash or name hint of element `i` (lf and lh).
    uint32_t Check(uint32_t i) const {
        return Le32(elements + static_cast<size_t>(i) * kLeafElementSize + 4);
    }
};

/// The elements of a list whose cell data of `size` bytes is `data`: the
/// count of elements of `elementSize` bytes, checked to fit the cell.
bool ElementsFit(const uint8_t* data, uint32_t size, uint32_t elementSize, uint32_t& count) {
    count = Le16(data + kListCount);
    return static_cast<uint64_t>(count) * elementSize <= size - kListHeaderSize;
}

/// Calls `visit(leaf)` for each leaf of the subkey list of `key` in order
/// until it returns false, then checks, when every leaf was visited, that
/// they hold as many subkeys as the key counts.
template <typename Visit>
LONG WalkLeaves(const CHiveImage& image, const KeyNode& key, Visit visit) {
    if (key.subkeyCount == 0) {
        return ERROR_SUCCESS;
    }
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    LONG result = image.Cell(key.subkeyList, kListHeaderSize, "a subkey list", data, size);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const ListKind kind = ListKindOf(data);
    uint64_t total = 0;
    bool stopped = false;
    if (kind == ListKind::kOther) {
        return image.DamagedCell(key.subkeyList, "a key's subkey list is of no known kind");
    }
    if (kind != ListKind::kIndexRoot) {
        Leaf leaf;
        leaf.kind = kind;
        leaf.elements = data + kListElements;
        if (!ElementsFit(data, size, LeafElementSize(kind), leaf.count)) {
            return image.DamagedCell(key.subkeyList,
                                     "a subkey list counts more elements than "
                                     "its cell holds");
        }
        total = leaf.count;
        stopped = !visit(leaf);
    } else {
        uint32_t leaves = 0;
        if (!ElementsFit(data, size, kIndexElementSize, leaves)) {
            return image.DamagedCell(key.subkeyList,
                                     "an index root counts more elements than "
                                     "its cell holds");
        }
        // A leaf named twice would count its subkeys twice: as many as the
        // index root's count squared, from a file of a few bytes.
        std::vector<uint32_t> cells(leaves);
        for (uint32_t i = 0; i < leaves; ++i) {
            cells[i] = Le32(data + kListElements + static_cast<size_t>(i) * kIndexElementSize);
        }
        std::sort(cells.begin(), cells.end());
        if (std::adjacent_find(cells.begin(), cells.end()) != cells.end()) {
            return image.DamagedCell(key.subkeyList, "an index root names one leaf twice");
        }
        for (uint32_t i = 0; i < leaves && !stopped; ++i) {
            const uint32_t cell =
                Le32(data + kListElements + static_cast<size_t>(i) * kIndexElementSize);
            const uint8_t* leafData = nullptr;
            uint32_t leafSize = 0;
            result =
                image.Cell(cell, kListHeaderSize, "a leaf of an index root", leafData, leafSize);
            if (result != ERROR_SUCCESS) {
                return result;
            }
            Leaf leaf;
            leaf.kind = ListKindOf(leafData);
            leaf.elements = leafData + kListElements;
            if (leaf.kind == ListKind::kIndexRoot || leaf.kind == ListKind::kOther) {
                return image.DamagedCell(cell,
                                         "an index root points to something that is not "
                                         "a leaf of subkeys");
            }
            if (!ElementsFit(leafData, leafSize, LeafElementSize(leaf.kind), leaf.count)) {
                return image.DamagedCell(cell,
                                         "a subkey list counts more elements than its cell "
                                         "holds");
            }
            total += leaf.count;
            stopped = !visit(leaf);
        }
    }
    if (!stopped && total != key.subkeyCount) {
        return image.DamagedCell(key.cell, "a key counts " + std::to_string(key.subkeyCount) +
                                               " subkeys where its subkey list holds " +
                                               std::to_string(total));
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG CHiveReader::Subkeys(const KeyNode& key, std::vector<HiveKey>& subkeys) const {
    subkeys.clear();
    return WalkLeaves(image_, key, [&](const Leaf& leaf) {
        for (uint32_t i = 0; i < leaf.count; ++i) {
            subkeys.push_back(leaf.At(i));
        }
        return true;
    });
}

LONG CHiveReader::SubkeyAt(const KeyNode& key, uint32_t index, KeyNode& subkey) const {
    if (index >= key.subkeyCount) {
        return ERROR_NO_MORE_ITEMS;
    }
    uint32_t found = kNoCell;
    uint32_t skip = index;
    const LONG result = WalkLeaves(image_, key, [&](const Leaf& leaf) {
        if (skip < leaf.count) {
            found = leaf.At(skip);
            return false;
        }
        skip -= leaf.count;
        return true;
    });
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const LONG read = Key(found, subkey);
    return read != ERROR_SUCCESS ? read : CheckChild(key, subkey);
}

LONG CHiveReader::FindSubkey(const KeyNode& key, std::u16string_view name, KeyNode& subkey) const {
    const uint32_t hash = HiveNameHash(name);
    LONG failure = ERROR_SUCCESS;
    bool found = false;
    /// Whether element `i` of `leaf` may be the key named `name`, by its hint or hash.
    auto mayBe = [&](const Leaf& leaf, uint32_t i) {
        if (leaf.kind == ListKind::kHashLeaf) {
            return leaf.Check(i) == hash;
        }
        if (leaf.kind == ListKind::kFastLeaf) {
            // The hint is the name's first 4 characters where they are
            // ASCII; judge only by the ASCII ones.
            const uint32_t hint = leaf.Check(i);
            for (uint32_t at = 0; at < 4 && at < name.size(); ++at) {
                const auto byte = static_cast<char16_t>((hint >> (8 * at)) & 0xFF);
                if (byte == 0 || byte >= 0x80 || name[at] >= 0x80) {
                    break;
                }
                if (UpcaseUnit(byte) != UpcaseUnit(name[at])) {
                    return false;
                }
            }
        }
        return true;
    };
    const LONG result = WalkLeaves(image_, key, [&](const Leaf& leaf) {
        for (uint32_t i = 0; i < leaf.count; ++i) {
            if (!mayBe(leaf, i)) {
                continue;
            }
            failure = Key(leaf.At(i), subkey);
            if (failure != ERROR_SUCCESS) {
                return false;
            }
            if (NameIs(subkey.name, name)) {
                found = true;
                return false;
            }
        }
        return true;
    });
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (failure != ERROR_SUCCESS) {
        return failure;
    }
    return found ? CheckChild(key, subkey) : ERROR_FILE_NOT_FOUND;
}

// ---- Values ---------------------------------------------------------------------

LONG CHiveReader::ValueCellAt(const KeyNode& key, uint32_t index, HiveValue& value) const {
    if (index >= key.valueCount) {
        return ERROR_NO_MORE_ITEMS;
    }
    if (key.valueCount > kMaxBinsSize / kIndexElementSize) {
        return image_.DamagedCell(key.cell, "a key counts " + std::to_string(key.valueCount) +
                                                " values, more than a hive could hold");
    }
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const LONG result =
        image_.Cell(key.valueList, key.valueCount * kIndexElementSize, "a value list", data, size);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    value = Le32(data + static_cast<size_t>(index) * kIndexElementSize);
    return ERROR_SUCCESS;
}

LONG CHiveReader::ValueAt(const KeyNode& key, uint32_t index, ValueNode& value) const {
    HiveValue cell = kNoCell;
    const LONG result = ValueCellAt(key, index, cell);
    return result != ERROR_SUCCESS ? result : Value(cell, value);
}

LONG CHiveReader::FindValue(const KeyNode& key, std::u16string_view name, ValueNode& value) const {
    for (uint32_t index = 0; index < key.valueCount; ++index) {
        const LONG result = ValueAt(key, index, value);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        if (NameIs(value.name, name)) {
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG CHiveReader::Value(HiveValue value, ValueNode& node) const {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const LONG result = image_.Cell(value, kVkFixedSize, "a key value", data, size);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (!HasSignature(data + kVkSignature, "vk", 2)) {
        return image_.DamagedCell(value, "a key value's cell does not hold one (no \"vk\")");
    }
    node.cell = value;
    const uint32_t rawSize = Le32(data + kVkDataSize);
    node.size = DataSizeOf(rawSize);
    node.inlineData = DataIsInline(rawSize);
    node.dataField = Le32(data + kVkData);
    node.type = Le32(data + kVkType);
    node.flags = Le16(data + kVkFlags);
    if (!TakeName(data, size, kVkName, Le16(data + kVkNameLength),
                  (node.flags & kValueCompressedName) != 0, node.name)) {
        return image_.DamagedCell(value, "a value's name of " +
                                             std::to_string(Le16(data + kVkNameLength)) +
                                             " bytes does not fit its cell of " +
                                             std::to_string(size) + " bytes, or is not UTF-16");
    }
    if (node.inlineData && node.size > kMaxInlineData) {
        return image_.DamagedCell(value, "a value says its " + std::to_string(node.size) +
                                             " bytes of data are in its 4-byte data field");
    }
    return ERROR_SUCCESS;
}

namespace {

/// One segment of big data: its cell's data, and the bytes of the value it holds.
struct Segment {
    const uint8_t* data;
    uint32_t length;
};

/// The segments of the big data record at `cell`, whose cell data is `db`,
/// for `size` bytes of data: every segment checked to hold its part, no two
/// the same cell and none the record or its list, so that what they hold
/// together is in the file.
LONG BigDataSegments(const CHiveImage& image, uint32_t cell, const uint8_t* db, uint32_t size,
                     std::vector<Segment>& segments) {
    const uint32_t count = Le16(db + kDbSegmentCount);
    const uint32_t listCell = Le32(db + kDbSegmentList);
    if (count == 0 || static_cast<uint64_t>(count) * kMaxDataSegment < size) {
        return image.DamagedCell(cell, "big data of " + std::to_string(count) +
                                           " segments cannot hold the value's " +
                                           std::to_string(size) + " bytes");
    }
    const uint8_t* list = nullptr;
    uint32_t listSize = 0;
    LONG result =
        image.Cell(listCell, count * kIndexElementSize, "a big data segment list", list, listSize);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    std::vector<uint32_t> cells;
    cells.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        cells.push_back(Le32(list + static_cast<size_t>(i) * kIndexElementSize));
    }
    std::vector<uint32_t> sorted(cells);
    sorted.push_back(cell);
    sorted.push_back(listCell);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        return image.DamagedCell(listCell,
                                 "a big data segment list names one cell twice, or "
                                 "itself");
    }
    uint32_t left = size;
    for (uint32_t i = 0; i < count && left > 0; ++i) {
        const uint32_t length = std::min(left, kMaxDataSegment);
        const uint8_t* data = nullptr;
        uint32_t segmentSize = 0;
        result = image.Cell(cells[i], length, "a big data segment", data, segmentSize);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        segments.push_back({data, length});
        left -= length;
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG CHiveReader::ValueData(const ValueNode& node, std::string& data) const {
    data.clear();
    if (node.inlineData) {
        for (uint32_t i = 0; i < node.size; ++i) {
            data += static_cast<char>((node.dataField >> (8 * i)) & 0xFF);
        }
        return ERROR_SUCCESS;
    }
    if (node.size == 0) {
        return ERROR_SUCCESS;
    }
    const uint8_t* cell = nullptr;
    uint32_t cellSize = 0;
    LONG result = image_.Cell(node.dataField, 0, "a value's data", cell, cellSize);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (IsBigData(node.size, image_.Minor()) && cellSize >= kDbFixedSize &&
        HasSignature(cell + kDbSignature, "db", 2)) {
        std::vector<Segment> segments;
        result = BigDataSegments(image_, node.dataField, cell, node.size, segments);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        data.reserve(node.size);
        for (const Segment& segment : segments) {
            data.append(reinterpret_cast<const char*>(segment.data), segment.length);
        }
        return ERROR_SUCCESS;
    }
    if (cellSize < node.size) {
        return image_.DamagedCell(node.dataField,
                                  "a value's " + std::to_string(node.size) +
                                      " bytes of data do not fit its data cell of " +
                                      std::to_string(cellSize) + " bytes");
    }
    data.assign(reinterpret_cast<const char*>(cell), node.size);
    return ERROR_SUCCESS;
}
