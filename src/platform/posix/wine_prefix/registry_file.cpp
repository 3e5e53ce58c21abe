// The tree of a registry file, in three sections here:
//   Loading              the header and the index of key lines
//   Lookups              keys, subkeys, times, values, classes and links
//   Changes              keys and values made, changed and deleted
// and beside them the passes over the key lines (registry_file_passes.cpp),
// the sections and values of a key (registry_file_values.cpp) and the visit
// of every key (registry_file_visit.cpp).
#include "platform/posix/wine_prefix/registry_file.h"

#include <algorithm>

#include "platform/posix/wine_prefix/file_header.h"
#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/registry_text.h"
#include "platform/posix/wine_prefix/value_line_writer.h"

// ---- Loading --------------------------------------------------------------------

FileStatus CRegistryFile::Fail(FileError error) {
    // Only the first failure is kept: failed_ makes Find refuse every later call, so Error() goes
    // on naming the place where reading first went wrong.
    if (!failed_) {
        failed_ = true;
        error_ = std::move(error);
    }
    return FileStatus::kUnreadable;
}

// Starts from an empty object, so keys, held values, the cursor and a failure from an earlier text
// are all gone. Only the root key is made here, with every key line still in its `rests`; the
// lookups make the others from there.
FileStatus CRegistryFile::Load(std::string_view text, int64_t now) {
    *this = CRegistryFile();
    text_ = text;
    loadTime_ = now;
    // Below this size every offset into the text fits in 32 bits, and UINT32_MAX stays free to
    // mean "no line" or "no key".
    if (text.size() >= UINT32_MAX) {
        return Fail(FileError{0, "a file of 4 GB or more"});
    }
    FileHeader header;
    FileError error;
    if (!ReadFileHeader(text, header, error)) {
        return Fail(std::move(error));
    }
    root_ = header.root;
    arch_ = header.arch;
    archLine_ = header.archLine;
    lines_.Build(text, header.keysStart);
    // The first entry of keys_ gets id 0, which is kRootKey, and its parent stays the default
    // kRootKey. Its time is given here, so Modified never looks for a section to take it from.
    Key& root = keys_.emplace_back();
    root.timeKnown = true;
    root.modified = now;
    root.rests = lines_.AllLines();
    return FileStatus::kDone;
}

// ---- Lookups --------------------------------------------------------------------

CRegistryFile::Key* CRegistryFile::Find(FileKeyId id, unsigned needs, FileStatus& status) {
    // Set ahead, so that each early return below for a failed read answers kUnreadable without
    // setting it again.
    status = FileStatus::kUnreadable;
    if (failed_) {
        return nullptr;
    }
    // A deleted key keeps its entry in keys_, so its id is refused here and is not given to
    // another key.
    if (id >= keys_.size() || keys_[id].deleted) {
        status = FileStatus::kKeyDeleted;
        return nullptr;
    }
    // This reference outlives the passes below although they may add keys: keys_ is a deque, and
    // adding at its end moves no element.
    Key& key = keys_[id];
    std::vector<FileKeyId> unused;
    // Goes first because expanding also finds the key's own lines, which spares the sections below
    // a pass of their own.
    if ((needs & kNeedSubkeys) != 0 && !key.expanded && !ExpandSubkeys(id)) {
        return nullptr;
    }
    // A key's sections can be read only once its own lines are known. The empty path asks for
    // those lines alone, so `unused` stays empty.
    if ((needs & kNeedSections) != 0 && ((!key.ownLinesKnown && !FindPathLines(id, {}, unused)) ||
                                         (!key.read && !ReadSections(id)))) {
        return nullptr;
    }
    // Comes after the sections, since only reading them tells whether the values lie in the text
    // or are kept already.
    if ((needs & kNeedValuesKept) != 0 && !KeepValues(id)) {
        return nullptr;
    }
    status = FileStatus::kDone;
    return &key;
}

// An expanded key has all its subkeys sorted, so a binary search settles the matter. Otherwise
// only the subkeys that earlier lookups made are listed, and a miss says nothing about the file.
// kRootKey can stand for "not known" because the root is nobody's subkey.
FileKeyId CRegistryFile::KnownSubkey(const Key& key, std::u16string_view name) const {
    if (key.expanded) {
        const auto place = std::lower_bound(key.subkeys.begin(), key.subkeys.end(), name,
                                            [this](FileKeyId id, std::u16string_view wanted) {
                                                return CompareNames(keys_[id].name, wanted) < 0;
                                            });
        return place != key.subkeys.end() && CompareNames(keys_[*place].name, name) == 0 ? *place
                                                                                         : kRootKey;
    }
    for (const FileKeyId early : key.subkeys) {
        if (CompareNames(keys_[early].name, name) == 0) {
            return early;
        }
    }
    return kRootKey;
}

// Walks down through keys already made, then reads the lines once for all the names left. With a
// path of three names whose first is known, `found` is 1 before the pass; two keys made bring it
// to 3 and kDone, while one brings it to 2 and kNotFound, with `key` at the second name.
FileStatus CRegistryFile::FindDeepestKey(FileKeyId parent,
                                         const std::vector<std::u16string_view>& path,
                                         FileKeyId& key, size_t& found) {
    FileStatus status;
    if (Find(parent, kNeedNothing, status) == nullptr) {
        return status;
    }
    key = parent;
    found = 0;
    while (found < path.size()) {
        const FileKeyId known = KnownSubkey(keys_[key], path[found]);
        if (known != kRootKey) {
            key = known;
            ++found;
            continue;
        }
        // All subkeys of this key are made, so the name is surely missing and no pass is needed.
        if (keys_[key].expanded) {
            break;
        }
        // One pass over the key's lines for the rest of the path.
        const std::vector<std::u16string_view> rest(path.begin() + static_cast<ptrdiff_t>(found),
                                                    path.end());
        std::vector<FileKeyId> made;
        if (!FindPathLines(key, rest, made)) {
            return FileStatus::kUnreadable;
        }
        // `made` holds one key for each level reached, so its last is the deepest and its size is
        // the number of names matched.
        if (!made.empty()) {
            key = made.back();
            found += made.size();
        }
        break;
    }
    // The sections of every key that the lookup went below: a link with a
    // key below it cannot be read.
    for (FileKeyId level = key == parent ? parent : keys_[key].parent;;
         level = keys_[level].parent) {
        // Goes up from the parent of the deepest key to `parent` itself. For a\b found below P
        // this reads a and P but not b, whose sections wait until they are asked for. When nothing
        // was found, `parent` alone is read.
        if (Find(level, kNeedSections, status) == nullptr) {
            return status;
        }
        if (level == parent) {
            break;
        }
    }
    return found == path.size() ? FileStatus::kDone : FileStatus::kNotFound;
}

// A path of one name. `child` is written only on kDone, so on any other answer the caller's value
// stands.
FileStatus CRegistryFile::FindSubkey(FileKeyId parent, std::u16string_view name, FileKeyId& child) {
    FileKeyId key = kRootKey;
    size_t found = 0;
    const FileStatus status = FindDeepestKey(parent, {name}, key, found);
    if (status == FileStatus::kDone) {
        child = key;
    }
    return status;
}

FileStatus CRegistryFile::Subkeys(FileKeyId id, const std::vector<FileKeyId>*& subkeys) {
    FileStatus status;
    if (const Key* key = Find(id, kNeedSubkeys | kNeedSections, status)) {
        subkeys = &key->subkeys;
    }
    return status;
}

const std::u16string& CRegistryFile::Name(FileKeyId id) const {
    static const std::u16string kNone;
    return id < keys_.size() ? keys_[id].name : kNone;
}

// A time set by a change is already known and wins over the one in the text; otherwise it is
// worked out at the first call.
FileStatus CRegistryFile::Modified(FileKeyId id, int64_t& modified) {
    FileStatus status;
    Key* key = Find(id, kNeedNothing, status);
    if (key == nullptr) {
        return status;
    }
    if (!key->timeKnown && !ReadTime(id)) {
        return FileStatus::kUnreadable;
    }
    modified = key->modified;
    return FileStatus::kDone;
}

FileStatus CRegistryFile::ValueCount(FileKeyId id, size_t& count) {
    FileStatus status;
    if (const Key* key = Find(id, kNeedSections, status)) {
        // `values` is not filled while the values lie in the text, so its size would be wrong
        // there.
        count = key->valuesInText ? key->valueCount : key->values.size();
    }
    return status;
}

FileStatus CRegistryFile::ValueAt(FileKeyId id, size_t index, const FileValue*& value) {
    FileStatus status;
    Key* key = Find(id, kNeedSections, status);
    if (key == nullptr) {
        return status;
    }
    if (!key->valuesInText) {
        if (index >= key->values.size()) {
            return FileStatus::kNotFound;
        }
        value = KeptValueAt(*key, index, ValueData::kKept);
    } else {
        if (index >= key->valueCount) {
            return FileStatus::kNotFound;
        }
        // The cast loses nothing: index was just found to be below valueCount, itself 32 bits
        // wide.
        value = TextValueAt(id, static_cast<uint32_t>(index), ValueData::kKept);
    }
    return value != nullptr ? FileStatus::kDone : FileStatus::kUnreadable;
}

FileStatus CRegistryFile::AppendValueAt(FileKeyId id, size_t index, std::string& out,
                                        const std::function<void()>& pass) {
    FileStatus status;
    Key* key = Find(id, kNeedSections, status);
    if (key == nullptr) {
        return status;
    }
    size_t line = 0;
    if (key->valuesInText) {
        if (index >= key->valueCount) {
            return FileStatus::kNotFound;
        }
        // Moves the cursor onto the value without keeping its data, so that cursor_.line below is
        // where this value's line begins.
        if (TextValueAt(id, static_cast<uint32_t>(index), ValueData::kJudged) == nullptr) {
            return FileStatus::kUnreadable;
        }
        line = cursor_.line;
    } else {
        if (index >= key->values.size()) {
            return FileStatus::kNotFound;
        }
        // The top bit tells the two kinds apart: 2^63 + 2 is held_[2], while an entry without the
        // bit is an offset into the text, which Load keeps below 2^32.
        const KeptValue kept = key->values[index];
        if ((kept & kHeldValue) != 0) {
            AppendValueLine(out, held_[kept & ~kHeldValue]);
            return FileStatus::kDone;
        }
        line = kept;
    }
    if (const char* problem = CopyValueLine(text_, line, out, pass)) {
        return Fail(ErrorAt(text_, line, problem));
    }
    return FileStatus::kDone;
}

// Kept values are searched for their place by name. Values in the text are read in order with the
// cursor, so lookups that go forward through the names don't start over each time.
FileStatus CRegistryFile::FindValue(FileKeyId id, std::u16string_view name,
                                    const FileValue*& value) {
    FileStatus status;
    Key* key = Find(id, kNeedSections, status);
    if (key == nullptr) {
        return status;
    }
    if (!key->valuesInText) {
        size_t place = 0;
        bool found = false;
        if (!KeptPlace(*key, name, place, found)) {
            return FileStatus::kUnreadable;
        }
        if (!found) {
            return FileStatus::kNotFound;
        }
        value = KeptValueAt(*key, place, ValueData::kKept);
        return value != nullptr ? FileStatus::kDone : FileStatus::kUnreadable;
    }
    // In Wine's order: from the value read last when it does not lie beyond
    // the name, else from the first, up to the name's place.
    uint32_t index = 0;
    // `read` counts values, so after five reads the last one is index 4. Starting at that one, not
    // after it, matters when it is the very value asked for.
    if (cursor_.key == id && cursor_.read > 0 && CompareNames(cursor_.value.name, name) <= 0) {
        index = cursor_.read - 1;
    }
    for (; index < key->valueCount; ++index) {
        // Values passed on the way are read without their data; only the match is read again with
        // it.
        const FileValue* read = TextValueAt(id, index, ValueData::kJudged);
        if (read == nullptr) {
            return FileStatus::kUnreadable;
        }
        const int order = CompareNames(read->name, name);
        if (order == 0) {
            value = TextValueAt(id, index, ValueData::kKept);
            return value != nullptr ? FileStatus::kDone : FileStatus::kUnreadable;
        }
        // The values are sorted by name, so none after a greater name can match.
        if (order > 0) {
            break;
        }
    }
    return FileStatus::kNotFound;
}

FileStatus CRegistryFile::IsLink(FileKeyId id, bool& link) {
    FileStatus status;
    if (const Key* key = Find(id, kNeedSections, status)) {
        link = key->link;
    }
    return status;
}

FileStatus CRegistryFile::Class(FileKeyId id, const std::u16string*& className) {
    FileStatus status;
    if (const Key* key = Find(id, kNeedSections, status)) {
        className = key->className.get();
    }
    return status;
}

// ---- Changes --------------------------------------------------------------------

FileStatus CRegistryFile::CreateSubkey(FileKeyId parent, std::u16string_view name, int64_t now,
                                       FileKeyId& child, bool& created) {
    created = false;
    FileStatus status;
    // With every subkey of the parent made, the search below needs no pass, and the new key can be
    // put at its sorted place in the full list.
    if (Find(parent, kNeedSubkeys | kNeedSections, status) == nullptr) {
        return status;
    }
    status = FindSubkey(parent, name, child);
    // Both an existing key (kDone, with `created` still false) and a failure end here; only a name
    // that is surely missing goes on.
    if (status != FileStatus::kNotFound) {
        return status;
    }
    child = static_cast<FileKeyId>(keys_.size());
    Key& key = keys_.emplace_back();
    key.name = std::u16string(name);
    key.parent = parent;
    // A new key has no lines in the text. Marking it expanded, read and timed keeps later calls
    // from looking for them.
    key.expanded = true;
    key.read = true;
    key.timeKnown = true;
    key.modified = now;
    Key& parentKey = keys_[parent];
    // Keeps the subkeys in the order that KnownSubkey's binary search relies on.
    parentKey.subkeys.insert(
        std::lower_bound(parentKey.subkeys.begin(), parentKey.subkeys.end(), name,
                         [this](FileKeyId id, std::u16string_view wanted) {
                             return CompareNames(keys_[id].name, wanted) < 0;
                         }),
        child);
    parentKey.timeKnown = true;
    parentKey.modified = now;
    created = true;
    return FileStatus::kDone;
}

FileStatus CRegistryFile::SetValue(FileKeyId id, std::u16string_view name, uint32_t type,
                                   std::string_view data, int64_t now, bool& changed) {
    changed = false;
    const FileValue* old = nullptr;
    FileStatus status = FindValue(id, name, old);
    // Compared before the values are kept as a list, so that setting what is already there leaves
    // the key as a lookup would. The name's case plays no part.
    if (status == FileStatus::kDone && old != nullptr && old->type == type && old->data == data) {
        return FileStatus::kDone;
    }
    if (status != FileStatus::kDone && status != FileStatus::kNotFound) {
        return status;
    }
    // The values must become a list before one can change, since the text itself is never written
    // to. From here on `old` is out of date.
    Key* key = Find(id, kNeedSections | kNeedValuesKept, status);
    if (key == nullptr) {
        return status;
    }
    size_t place = 0;
    bool found = false;
    if (!KeptPlace(*key, name, place, found)) {
        return FileStatus::kUnreadable;
    }
    changed = true;
    if (found) {
        // The value keeps its name as it is spelt, which its line may hold.
        const FileValue* value = KeptValueAt(*key, place, ValueData::kJudged);
        if (value == nullptr) {
            return FileStatus::kUnreadable;
        }
        // Copied because `value` is valid only until the next call, and Hold may move the values
        // in held_ as it adds one.
        std::u16string keptName = value->name;
        key->values[place] = Hold(FileValue{std::move(keptName), type, std::string(data)});
    } else {
        // Inserted where KeptPlace says the name would go, which keeps the list sorted for later
        // searches.
        key->values.insert(key->values.begin() + static_cast<ptrdiff_t>(place),
                           Hold(FileValue{std::u16string(name), type, std::string(data)}));
    }
    key->timeKnown = true;
    key->modified = now;
    return FileStatus::kDone;
}

// Only the key's entry goes; the text stays as it is. A missing value leaves the key's time alone,
// though its values are by then kept as a list.
FileStatus CRegistryFile::DeleteValue(FileKeyId id, std::u16string_view name, int64_t now) {
    FileStatus status;
    Key* key = Find(id, kNeedSections | kNeedValuesKept, status);
    if (key == nullptr) {
        return status;
    }
    size_t place = 0;
    bool found = false;
    if (!KeptPlace(*key, name, place, found)) {
        return FileStatus::kUnreadable;
    }
    if (!found) {
        return FileStatus::kNotFound;
    }
    key->values.erase(key->values.begin() + static_cast<ptrdiff_t>(place));
    key->timeKnown = true;
    key->modified = now;
    return FileStatus::kDone;
}

// Refuses the root first, then a key with subkeys, and changes nothing until those checks have
// passed.
FileStatus CRegistryFile::DeleteKey(FileKeyId id, int64_t now) {
    FileStatus status;
    Key* key = Find(id, kNeedSubkeys | kNeedSections, status);
    if (key == nullptr) {
        return status;
    }
    if (id == kRootKey) {
        return FileStatus::kIsRoot;
    }
    // Once expanded, the parent's list is final and its lines are not searched again, so the
    // deleted key cannot be made anew from its lines by a later lookup.
    if (Find(key->parent, kNeedSubkeys, status) == nullptr) {
        return status;
    }
    if (!key->subkeys.empty()) {
        return FileStatus::kHasSubkeys;
    }
    key->deleted = true;
    key->values.clear();
    key->valuesInText = false;
    // Takes the cursor off the deleted key, whose values must no longer be read on from.
    if (cursor_.key == id) {
        cursor_.key = kNoCursorKey;
    }
    Key& parent = keys_[key->parent];
    // The erase needs the id to be in the list. It is: the parent was expanded above, and a key
    // leaves its parent's list only together with being marked deleted.
    parent.subkeys.erase(std::find(parent.subkeys.begin(), parent.subkeys.end(), id));
    parent.timeKnown = true;
    parent.modified = now;
    return FileStatus::kDone;
}
