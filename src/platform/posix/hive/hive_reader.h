// Navigation of a hive's keys and values over its image (hive_image.h):
// the root key, a key's name, time, class, subkeys and values, and a value's
// name, type and data, each read from the cells it needs when it is asked
// for, never from a walk of the whole file.
//
// Every count, offset and size read from the file is checked against the
// cell that holds it and the bins data before it is used, and nothing is
// allocated before what it would hold was found to be in the file; a subkey's
// nk must name its parent, and index roots hold only leaves, so no walk can
// loop. A damaged or hostile hive gives ERROR_BADDB naming the file and the
// offset, never a crash or a hang.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/hive/hive_image.h"
#include "platform/win32.h"

/// A key of a hive, named by the cell offset of its nk.
using HiveKey = uint32_t;
/// A value of a hive, named by the cell offset of its vk.
using HiveValue = uint32_t;

/// A name as the file holds it: `length` bytes at `bytes`, one per unit
/// (Latin-1) when `compressed`, else UTF-16 little-endian.
struct StoredName {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    bool compressed = false;

    /// The name's length in UTF-16 units.
    uint32_t Units() const { return compressed ? length : length / 2; }
    /// The name's units.
    std::u16string ToUnits() const;
};

/// What a key's nk holds, as read (and checked) by CHiveReader::Key.
struct KeyNode {
    HiveKey cell = hive::kNoCell;
    uint16_t flags = 0;   ///< hive::kKey*
    int64_t written = 0;  ///< last write time, a FILETIME count
    uint32_t parent = hive::kNoCell;
    uint32_t subkeyCount = 0;
    uint32_t subkeyList = hive::kNoCell;
    uint32_t valueCount = 0;
    uint32_t valueList = hive::kNoCell;
    uint32_t security = hive::kNoCell;
    uint32_t classCell = hive::kNoCell;
    uint16_t classLength = 0;  ///< in bytes
    StoredName name;
};

/// What a value's vk holds, as read (and checked) by CHiveReader::Value.
struct ValueNode {
    HiveValue cell = hive::kNoCell;
    DWORD type = 0;
    uint32_t size = 0;        ///< the data's size in bytes
    bool inlineData = false;  ///< the data is in `dataField` itself
    uint32_t dataField = 0;   ///< the data's cell offset, or the data (inline)
    uint16_t flags = 0;       ///< hive::kValue*
    StoredName name;
};

/// What a key's security cell ("sk") holds, as read (and checked) by
/// CHiveReader::Security.
struct SecurityNode {
    uint32_t cell = hive::kNoCell;
    uint32_t flink = hive::kNoCell;  ///< the next and previous sk of the hive's ring
    uint32_t blink = hive::kNoCell;
    uint32_t references = 0;              ///< how many keys share it
    const uint8_t* descriptor = nullptr;  ///< the self-relative security descriptor
    uint32_t descriptorSize = 0;
};

/// The reader of one hive image. Holds no state of its own beyond the image,
/// so it costs nothing to make and may be made for each call.
class CHiveReader {
  public:
    explicit CHiveReader(const CHiveImage& image) : image_(image) {}

    const CHiveImage& Image() const { return image_; }

    /// The root key: checks the base block (CHiveImage::CheckBase) and the
    /// root's nk.
    LONG Root(HiveKey& key) const;
    /// Reads key `key`'s nk into `node`: its signature, fixed fields and name
    /// inside the cell, its counts within what their lists could hold.
    LONG Key(HiveKey key, KeyNode& node) const;

    /// The key's security cell into `node`: its signature, and a descriptor
    /// inside the cell.
    LONG Security(const KeyNode& key, SecurityNode& node) const;

    /// The key's class into `className` (empty with `hasClass` false when it
    /// has none).
    LONG ClassName(const KeyNode& key, std::u16string& className, bool& hasClass) const;

    /// The key's subkeys, in the order of its subkey list (leaf after leaf of
    /// an index root), which is Windows' order of enumeration: their cells,
    /// as many as the key counts. Each is checked as a key of this parent when
    /// it is read (Key, then CheckChild).
    LONG Subkeys(const KeyNode& key, std::vector<HiveKey>& subkeys) const;
    /// Subkey `index` of the key in that order. Returns 0, ERROR_NO_MORE_ITEMS,
    /// or ERROR_BADDB.
    LONG SubkeyAt(const KeyNode& key, uint32_t index, KeyNode& subkey) const;
    /// The subkey named `name` in any case, as Windows compares names
    /// (hive_names.h). Returns 0, ERROR_FILE_NOT_FOUND, or ERROR_BADDB.
    LONG FindSubkey(const KeyNode& key, std::u16string_view name, KeyNode& subkey) const;
    /// Checks that `child`, read from the subkey list of `parent`, is a subkey
    /// of it: its nk names `parent` and it is not the hive's root.
    LONG CheckChild(const KeyNode& parent, const KeyNode& child) const;

    /// Value `index` of the key, in the order of its value list. Returns 0,
    /// ERROR_NO_MORE_ITEMS, or ERROR_BADDB.
    LONG ValueAt(const KeyNode& key, uint32_t index, ValueNode& value) const;
    /// The value named `name` in any case ("" is the default value). Returns
    /// 0, ERROR_FILE_NOT_FOUND, or ERROR_BADDB.
    LONG FindValue(const KeyNode& key, std::u16string_view name, ValueNode& value) const;
    /// Reads value `value`'s vk into `node`.
    LONG Value(HiveValue value, ValueNode& node) const;
    /// The value's data, `node.size` bytes, from wherever it is held: inline,
    /// one data cell, or the segments of big data.
    LONG ValueData(const ValueNode& node, std::string& data) const;

  private:
    /// The cell offset of element `index` of the key's value list.
    LONG ValueCellAt(const KeyNode& key, uint32_t index, HiveValue& value) const;

    const CHiveImage& image_;
};

/// Appends the UTF-8 form of a name or text read from a hive to `out`.
/// Returns 0, or ERROR_NO_UNICODE_TRANSLATION for a lone surrogate, which
/// UTF-8 cannot carry.
LONG AppendHiveText(std::u16string_view units, std::string& out);
