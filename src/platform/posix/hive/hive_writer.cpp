// The changes of CHiveWriter: keys made and deleted, values set and deleted,
// times. The commit is in hive_commit.cpp.
#include "platform/posix/hive/hive_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/posix/failure_detail.h"
#include "platform/posix/hive/hive_format.h"
#include "platform/posix/hive/hive_image.h"
#include "platform/posix/hive/hive_names.h"
#include "platform/posix/hive/hive_subkey_list.h"
#include "platform/posix/hive/hive_value_data.h"
#include "platform/posix/name_limits.h"

using namespace hive;

namespace {

/// A name as a hive stores it: one byte per unit (Latin-1) where every unit
/// fits in one, as Windows compresses names, else UTF-16 little-endian.
struct EncodedName {
    std::vector<uint8_t> bytes;
    bool compressed = true;
};

EncodedName EncodeName(std::u16string_view name) {
    EncodedName encoded;
    encoded.compressed =
        std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit <= 0xFF; });
    for (char16_t unit : name) {
        encoded.bytes.push_back(static_cast<uint8_t>(unit));
        if (!encoded.compressed) {
            encoded.bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
    }
    return encoded;
}

/// The length that a key's longest-name fields count for `name`: its UTF-16
/// bytes, whether it is stored compressed or not, as Windows counts them.
uint32_t NameBytes(std::u16string_view name) {
    return static_cast<uint32_t>(name.size() * 2);
}

}  // namespace

CHiveWriter::CHiveWriter(CHiveImage& image) : image_(image), cells_(image), reader_(image) {
    // What the logs' replay changed is what the image holds beyond the file.
    replayed_ = image.DirtyPages();
    recovered_ = !replayed_.empty();
}

// ---- Keys -------------------------------------------------------------------------

LONG CHiveWriter::ReadKey(HiveCell key, KeyNode& node) const {
    return reader_.Key(key, node);
}

LONG CHiveWriter::SetKeyField(HiveCell key, size_t offset, uint32_t value) {
    return cells_.Write32(key + kCellHeaderSize + static_cast<uint32_t>(offset), value);
}

LONG CHiveWriter::RaiseLongest(HiveCell key, size_t offset, uint32_t length, bool lowHalf) {
    uint32_t at = key + kCellHeaderSize + static_cast<uint32_t>(offset);
    uint32_t field = 0;
    if (LONG status = cells_.Read32(at, field)) {
        return status;
    }
    // The subkey-name field keeps flags in its upper half.
    uint32_t current = lowHalf ? field & 0xFFFF : field;
    if (length <= current) {
        return ERROR_SUCCESS;
    }
    return cells_.Write32(at, lowHalf ? (field & 0xFFFF0000) | (length & 0xFFFF) : length);
}

LONG CHiveWriter::ChangeSecurityReferences(uint32_t security, int delta) {
    CellBytes sk;
    if (LONG status = cells_.ReadCell(security, sk)) {
        return status;
    }
    if (sk.size() < kSkFixedSize || !HasSignature(sk.data(), "sk", 2)) {
        return image_.DamagedCell(security, "a key's security that is not an sk cell");
    }
    uint32_t references = Le32(sk.data() + kSkReferences);
    uint32_t at = security + kCellHeaderSize + kSkReferences;
    if (delta > 0) {
        if (references == UINT32_MAX) {
            return image_.DamagedCell(security, "a security cell whose count lies");
        }
        return cells_.Write32(at, references + 1);
    }
    if (references == 0) {
        return image_.DamagedCell(security, "a security cell used by a key that counts none");
    }
    if (references > 1) {
        return cells_.Write32(at, references - 1);
    }
    // The last key that used it: out of the ring of sk cells, and freed.
    uint32_t next = Le32(sk.data() + kSkFlink);
    uint32_t previous = Le32(sk.data() + kSkBlink);
    if (next == security || previous == security) {
        // The ring's only cell stays: every hive keeps at least one.
        return cells_.Write32(at, 0);
    }
    if (LONG status = cells_.Write32(previous + kCellHeaderSize + kSkFlink, next)) {
        return status;
    }
    if (LONG status = cells_.Write32(next + kCellHeaderSize + kSkBlink, previous)) {
        return status;
    }
    return cells_.Free(security);
}

LONG CHiveWriter::CreateSubkey(HiveCell parent, std::u16string_view name, int64_t written,
                               HiveCell& child) {
    KeyNode node;
    if (LONG status = ReadKey(parent, node)) {
        return status;
    }
    if (name.empty() || name.size() > kMaxKeyNameLength) {
        return FailWith(ERROR_INVALID_PARAMETER, "A key name must have 1 to 255 characters.");
    }
    EncodedName encoded = EncodeName(name);
    CellBytes nk(kNkFixedSize + encoded.bytes.size());
    uint8_t* at = nk.data();
    PutSignature(at + kNkSignature, "nk", 2);
    PutLe16(at + kNkFlags, encoded.compressed ? kKeyCompressedName : 0);
    PutLe64(at + kNkWritten, static_cast<uint64_t>(written));
    PutLe32(at + kNkParent, parent);
    PutLe32(at + kNkSubkeyList, kNoCell);
    PutLe32(at + kNkVolatileList, kNoCell);
    PutLe32(at + kNkValueList, kNoCell);
    PutLe32(at + kNkSecurity, node.security);
    PutLe32(at + kNkClass, kNoCell);
    PutLe16(at + kNkNameLength, static_cast<uint16_t>(encoded.bytes.size()));
    std::copy(encoded.bytes.begin(), encoded.bytes.end(), at + kNkName);
    if (LONG status = cells_.AllocateWith(nk, parent, child)) {
        return status;
    }
    if (node.security != kNoCell) {
        if (LONG status = ChangeSecurityReferences(node.security, 1)) {
            return status;
        }
    }
    uint32_t list = node.subkeyList;
    CSubkeyList subkeys(cells_, reader_);
    if (node.subkeyCount == 0) {
        list = kNoCell;
    }
    if (LONG status = subkeys.Insert(list, parent, child, name)) {
        return status;
    }
    if (LONG status = SetKeyField(parent, kNkSubkeyList, list)) {
        return status;
    }
    if (LONG status = SetKeyField(parent, kNkSubkeyCount, node.subkeyCount + 1)) {
        return status;
    }
    return RaiseLongest(parent, kNkMaxSubkeyName, NameBytes(name), true);
}

LONG CHiveWriter::DeleteKey(HiveCell key) {
    KeyNode node;
    if (LONG status = ReadKey(key, node)) {
        return status;
    }
    if (key == image_.RootCell() || (node.flags & (kKeyHiveEntry | kKeyNoDelete)) != 0) {
        return FailWith(ERROR_ACCESS_DENIED, "The root key of a hive cannot be deleted.");
    }
    if (node.subkeyCount != 0) {
        return FailWith(ERROR_ACCESS_DENIED, "A key with subkeys cannot be deleted.");
    }
    KeyNode parent;
    if (LONG status = ReadKey(node.parent, parent)) {
        return status;
    }
    if (parent.subkeyCount == 0) {
        return image_.DamagedCell(node.parent, "a key that counts no subkeys but lists one");
    }
    uint32_t list = parent.subkeyList;
    CSubkeyList subkeys(cells_, reader_);
    if (LONG status = subkeys.Remove(list, key)) {
        return status;
    }
    if (LONG status = SetKeyField(node.parent, kNkSubkeyList, list)) {
        return status;
    }
    if (LONG status = SetKeyField(node.parent, kNkSubkeyCount, parent.subkeyCount - 1)) {
        return status;
    }
    for (uint32_t index = 0; index < node.valueCount; ++index) {
        uint32_t value = kNoCell;
        if (LONG status = cells_.Read32(node.valueList + kCellHeaderSize + index * 4, value)) {
            return status;
        }
        if (LONG status = FreeValue(value)) {
            return status;
        }
    }
    if (node.valueCount != 0) {
        if (LONG status = cells_.Free(node.valueList)) {
            return status;
        }
    }
    if (node.classLength != 0 || node.classCell != kNoCell) {
        if (LONG status = cells_.FreeIfAny(node.classCell)) {
            return status;
        }
    }
    if (node.security != kNoCell) {
        if (LONG status = ChangeSecurityReferences(node.security, -1)) {
            return status;
        }
    }
    return cells_.Free(key);
}

LONG CHiveWriter::TouchKey(HiveCell key, int64_t written) {
    KeyNode node;
    if (LONG status = ReadKey(key, node)) {
        return status;
    }
    uint8_t time[8];
    PutLe64(time, static_cast<uint64_t>(written));
    return cells_.WriteBytes(key + kCellHeaderSize + kNkWritten, time, sizeof time);
}

// ---- Values -----------------------------------------------------------------------

LONG CHiveWriter::FreeValue(HiveCell value) {
    ValueNode node;
    if (LONG status = reader_.Value(value, node)) {
        return status;
    }
    uint32_t sizeField = node.size | (node.inlineData ? kDataInline : 0);
    if (LONG status = FreeValueData(cells_, DataPlace{sizeField, node.dataField})) {
        return status;
    }
    return cells_.Free(value);
}

LONG CHiveWriter::SetValue(HiveCell key, std::u16string_view name, DWORD type, const BYTE* data,
                           DWORD size) {
    KeyNode node;
    if (LONG status = ReadKey(key, node)) {
        return status;
    }
    if (name.size() > kMaxValueNameLength) {
        return FailWith(ERROR_INVALID_PARAMETER,
                        "A value name must have fewer than 16,384 characters.");
    }
    ValueNode existing;
    LONG found = reader_.FindValue(node, name, existing);
    if (found != ERROR_SUCCESS && found != ERROR_FILE_NOT_FOUND) {
        return found;
    }
    if (found == ERROR_SUCCESS) {
        // In its place, keeping its name: the old data goes first, so that
        // the new data can take its room.
        uint32_t oldSize = existing.size | (existing.inlineData ? kDataInline : 0);
        if (LONG status = FreeValueData(cells_, DataPlace{oldSize, existing.dataField})) {
            return status;
        }
        DataPlace place;
        if (LONG status = StoreValueData(cells_, data, size, existing.cell, place)) {
            return status;
        }
        uint8_t fields[12];
        PutLe32(fields, place.sizeField);
        PutLe32(fields + 4, place.dataField);
        PutLe32(fields + 8, type);
        if (LONG status = cells_.WriteBytes(existing.cell + kCellHeaderSize + kVkDataSize, fields,
                                            sizeof fields)) {
            return status;
        }
        return RaiseLongest(key, kNkMaxValueData, size, false);
    }
    EncodedName encoded = EncodeName(name);
    DataPlace place;
    if (LONG status = StoreValueData(cells_, data, size, key, place)) {
        return status;
    }
    CellBytes vk(kVkFixedSize + encoded.bytes.size());
    PutSignature(vk.data() + kVkSignature, "vk", 2);
    PutLe16(vk.data() + kVkNameLength, static_cast<uint16_t>(encoded.bytes.size()));
    PutLe32(vk.data() + kVkDataSize, place.sizeField);
    PutLe32(vk.data() + kVkData, place.dataField);
    PutLe32(vk.data() + kVkType, type);
    PutLe16(vk.data() + kVkFlags, encoded.compressed && !name.empty() ? kValueCompressedName : 0);
    std::copy(encoded.bytes.begin(), encoded.bytes.end(), vk.data() + kVkName);
    uint32_t value = kNoCell;
    if (LONG status = cells_.AllocateWith(vk, key, value)) {
        return status;
    }
    // The value list grows by one element, in its cell while there is room.
    CellBytes list;
    if (node.valueCount != 0) {
        if (LONG status = cells_.ReadCell(node.valueList, list)) {
            return status;
        }
    }
    uint32_t room = static_cast<uint32_t>(list.size());
    list.resize(static_cast<size_t>(node.valueCount) * 4);
    list.resize(list.size() + 4);
    PutLe32(list.data() + static_cast<size_t>(node.valueCount) * 4, value);
    uint32_t listCell = node.valueList;
    if (node.valueCount != 0 && list.size() <= room) {
        if (LONG status = cells_.WriteCell(listCell, list)) {
            return status;
        }
    } else {
        uint32_t old = node.valueCount != 0 ? node.valueList : kNoCell;
        if (LONG status = cells_.AllocateWith(list, key, listCell)) {
            return status;
        }
        if (LONG status = cells_.FreeIfAny(old)) {
            return status;
        }
    }
    if (LONG status = SetKeyField(key, kNkValueList, listCell)) {
        return status;
    }
    if (LONG status = SetKeyField(key, kNkValueCount, node.valueCount + 1)) {
        return status;
    }
    if (LONG status = RaiseLongest(key, kNkMaxValueName, NameBytes(name), false)) {
        return status;
    }
    return RaiseLongest(key, kNkMaxValueData, size, false);
}

LONG CHiveWriter::DeleteValue(HiveCell key, std::u16string_view name) {
    KeyNode node;
    if (LONG status = ReadKey(key, node)) {
        return status;
    }
    ValueNode existing;
    if (LONG status = reader_.FindValue(node, name, existing)) {
        return status;
    }
    CellBytes list;
    if (LONG status = cells_.ReadCell(node.valueList, list)) {
        return status;
    }
    if (list.size() / 4 < node.valueCount) {
        return image_.DamagedCell(node.valueList, "a value list shorter than its count");
    }
    list.resize(static_cast<size_t>(node.valueCount) * 4);
    size_t index = 0;
    while (index < node.valueCount && Le32(list.data() + index * 4) != existing.cell) {
        ++index;
    }
    if (index == node.valueCount) {
        return image_.DamagedCell(node.valueList, "a value missing from its key's list");
    }
    auto place = list.begin() + static_cast<std::ptrdiff_t>(index * 4);
    list.erase(place, place + 4);
    if (node.valueCount == 1) {
        if (LONG status = cells_.Free(node.valueList)) {
            return status;
        }
        if (LONG status = SetKeyField(key, kNkValueList, kNoCell)) {
            return status;
        }
    } else if (LONG status = cells_.WriteCell(node.valueList, list)) {
        return status;
    }
    if (LONG status = SetKeyField(key, kNkValueCount, node.valueCount - 1)) {
        return status;
    }
    return FreeValue(existing.cell);
}

// ---- Discarding -------------------------------------------------------------------

bool CHiveWriter::HasChanges() const {
    return cells_.Changed();
}

void CHiveWriter::Discard() {
    cells_.Restore();
}
