// The hive engine's values, read by name or by index, handed out with their
// names and text in UTF-8.
#include "platform/posix/hive/hive_engine.h"
#include "platform/posix/hive/hive_engine_shared.h"
#include "platform/posix/text_values.h"
#include "platform/posix/utf16_text.h"

namespace {

/// Turns the value `node` of `reader`'s hive into what the 8-bit functions
/// hand out: its name and text in UTF-8, its data when that holds at most
/// `capacity` bytes. Returns 0, ERROR_NO_UNICODE_TRANSLATION or ERROR_BADDB.
LONG NarrowValue(const CHiveReader& reader, const ValueNode& node, int64_t capacity,
                 StoredValue& out) {
    out.name.clear();
    LONG result = AppendHiveText(node.name.ToUnits(), out.name);
    if (result != ERROR_SUCCESS) {
        return Untranslatable("name of a value");
    }
    out.type = node.type;
    out.hasData = false;
    out.data.clear();
    if (!IsTextType(node.type)) {
        out.size = node.size;
        if (capacity < 0 || node.size > static_cast<uint64_t>(capacity)) {
            return ERROR_SUCCESS;  // its size alone: the data is not read
        }
        result = reader.ValueData(node, out.data);
        out.hasData = result == ERROR_SUCCESS;
        return result;
    }
    // Text is measured in UTF-8, so it is read and converted first.
    std::string bytes;
    result = reader.ValueData(node, bytes);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    std::string text;
    if (AppendHiveText(UnitsOfUtf16Le(bytes), text) != ERROR_SUCCESS) {
        return Untranslatable("text of the value " + out.name);
    }
    out.size = text.size();
    out.hasData = capacity >= 0 && out.size <= static_cast<uint64_t>(capacity);
    if (out.hasData) {
        out.data = std::move(text);
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG CHiveEngine::ReadValue(int64_t key, const std::string& name, int64_t capacity,
                            StoredValue& value) {
    std::u16string wide;
    if (!WideName(name, wide)) {
        return Untranslatable("value name " + name);
    }
    KeyRef ref;
    LONG result = Resolve(key, ref);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (ref.mount == SIZE_MAX) {
        if (key < kFirstMergedId) {
            return ERROR_FILE_NOT_FOUND;  // the top keys hold no values
        }
        // A merged key's values are its user's key's.
        return ReadValue(merged_[static_cast<size_t>(key - kFirstMergedId)].user, name, capacity,
                         value);
    }
    KeyNode node;
    result = Node(ref, node);
    const CHiveReader reader(*mounts_.Real(ref.mount).image);
    ValueNode found;
    if (result == ERROR_SUCCESS) {
        result = reader.FindValue(node, wide, found);
    }
    return result == ERROR_SUCCESS ? NarrowValue(reader, found, capacity, value) : result;
}

LONG CHiveEngine::ValueAt(std::unique_ptr<CKeyWalks>& walks, int64_t key, DWORD index,
                          int64_t capacity, StoredValue& value) {
    KeyRef ref;
    LONG result = Resolve(key, ref);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (ref.mount == SIZE_MAX) {
        if (key < kFirstMergedId) {
            return ERROR_NO_MORE_ITEMS;
        }
        return ValueAt(walks, merged_[static_cast<size_t>(key - kFirstMergedId)].user, index,
                       capacity, value);
    }
    KeyNode node;
    result = Node(ref, node);
    const CHiveReader reader(*mounts_.Real(ref.mount).image);
    ValueNode found;
    if (result == ERROR_SUCCESS) {
        result = reader.ValueAt(node, index, found);
    }
    return result == ERROR_SUCCESS ? NarrowValue(reader, found, capacity, value) : result;
}
