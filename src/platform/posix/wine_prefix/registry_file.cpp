#include "platform/posix/wine_prefix/registry_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/posix/wine_prefix/file_header.h"
#include "platform/posix/wine_prefix/key_times.h"
#include "platform/posix/wine_prefix/name_order.h"
#include "platform/posix/wine_prefix/section_text.h"

namespace {

/// The arch of an #arch value (win32, win64 or none).
FileArch ArchNamed(const std::string& name) {
    if (name == "win32") {
        return FileArch::kWin32;
    }
    return name == "win64" ? FileArch::kWin64 : FileArch::kNone;
}

/// Whether `a` sorts before `b` by name in Wine's order.
bool NameBefore(const FileValue& a, const FileValue& b) {
    return CompareNames(a.name, b.name) < 0;
}

/// Sorts values read in file order into Wine's order, one value per name:
/// the name of its first line, the type and data of its last.
void SortValues(std::vector<FileValue>& values) {
    std::stable_sort(values.begin(), values.end(), NameBefore);
    std::vector<FileValue> merged;
    merged.reserve(values.size());
    for (FileValue& value : values) {
        if (!merged.empty() && CompareNames(merged.back().name, value.name) == 0) {
            merged.back().type = value.type;
            merged.back().data = std::move(value.data);
        } else {
            merged.push_back(std::move(value));
        }
    }
    values = std::move(merged);
}

/// Where in `values` (sorted) the value named `name` is or would go.
std::vector<FileValue>::iterator ValuePlace(std::vector<FileValue>& values,
                                            std::u16string_view name) {
    return std::lower_bound(values.begin(), values.end(), name,
                            [](const FileValue& value, std::u16string_view wanted) {
                                return CompareNames(value.name, wanted) < 0;
                            });
}

}  // namespace

FileStatus CRegistryFile::Fail(FileError error) {
    if (!failed_) {
        failed_ = true;
        error_ = std::move(error);
    }
    return FileStatus::kUnreadable;
}

FileStatus CRegistryFile::Load(std::string_view text, int64_t now) {
    *this = CRegistryFile();
    text_ = text;
    loadTime_ = now;
    FileHeader header;
    FileError error;
    if (!ReadFileHeader(text, header, error)) {
        return Fail(std::move(error));
    }
    root_ = header.root;
    arch_ = ArchNamed(header.arch);
    keyLines_ = FindKeyLines(text, header.keysStart);
    Key& root = keys_.emplace_back();
    root.timeKnown = true;
    root.modified = now;
    root.rests.reserve(keyLines_.size());
    for (uint32_t line = 0; line < keyLines_.size(); ++line) {
        root.rests.push_back(PathRest{line, keyLines_[line].bracket + 1});
    }
    return FileStatus::kDone;
}

std::string_view CRegistryFile::KeyLineText(uint32_t line) const {
    return text_.substr(0, keyLines_[line].end);
}

size_t CRegistryFile::SectionLimit(uint32_t line) const {
    return line + 1 < keyLines_.size() ? keyLines_[line + 1].lineStart : text_.size();
}

bool CRegistryFile::Expand(FileKeyId id) {
    std::vector<PathRest> rests = std::move(keys_[id].rests);
    keys_[id].rests.clear();
    std::unordered_map<std::u16string, FileKeyId> byName;
    std::vector<FileKeyId> subkeys;
    // The part before, whose subkey a part with the same text is.
    FileKeyId last = kRootKey;
    std::string_view lastText;
    for (const PathRest& rest : rests) {
        const std::string_view line = KeyLineText(rest.line);
        size_t pos = rest.pos;
        KeyPathPart part;
        bool end = false;
        if (const char* problem = NextKeyPathPart(line, pos, part, end)) {
            Fail(ErrorAt(text_, keyLines_[rest.line].bracket, problem));
            return false;
        }
        if (end) {
            keys_[id].ownLines.push_back(PathRest{rest.line, pos});
            continue;
        }
        const std::string_view partText = line.substr(part.start, part.end - part.start);
        FileKeyId child = last;
        if (last == kRootKey || partText != lastText) {
            std::u16string name = KeyPartName(line, part);
            const auto found = byName.find(FoldName(name));
            if (found != byName.end()) {
                child = found->second;
            } else {
                child = static_cast<FileKeyId>(keys_.size());
                Key& key = keys_.emplace_back();
                key.name = std::move(name);
                key.parent = id;
                key.firstLine = rest.line;
                byName.emplace(FoldName(key.name), child);
                subkeys.push_back(child);
            }
        }
        keys_[child].rests.push_back(PathRest{rest.line, pos});
        last = child;
        lastText = partText;
    }
    std::sort(subkeys.begin(), subkeys.end(), [this](FileKeyId a, FileKeyId b) {
        return CompareNames(keys_[a].name, keys_[b].name) < 0;
    });
    keys_[id].subkeys = std::move(subkeys);
    keys_[id].expanded = true;
    return true;
}

bool CRegistryFile::ReadSections(FileKeyId id) {
    Key& key = keys_[id];
    std::vector<FileValue> values;
    for (const PathRest& own : key.ownLines) {
        bool hasSeconds = false;
        uint32_t seconds = 0;
        if (const char* problem =
                ReadKeyLineSeconds(KeyLineText(own.line), own.pos, hasSeconds, seconds)) {
            Fail(ErrorAt(text_, keyLines_[own.line].bracket, problem));
            return false;
        }
        SectionContent content;
        FileError error;
        if (!ReadSection(text_, keyLines_[own.line].next, SectionLimit(own.line), false, content,
                         error)) {
            Fail(std::move(error));
            return false;
        }
        for (FileValue& value : content.values) {
            values.push_back(std::move(value));
        }
        if (content.hasClass) {
            key.hasClass = true;
            key.className = std::move(content.className);
        }
        key.link = key.link || content.link;
    }
    SortValues(values);
    key.values = std::move(values);
    key.read = true;
    if (key.link && !key.subkeys.empty()) {
        // Wine makes no key below a link when it loads the file.
        Fail(ErrorAt(text_, keyLines_[keys_[key.subkeys.front()].firstLine].bracket,
                     "a key below a link key"));
        return false;
    }
    return true;
}

bool CRegistryFile::ReadTime(FileKeyId id) {
    Key& key = keys_[id];
    const uint32_t line = key.firstLine;
    // Wine gives every key that a key line makes that line's time: its first
    // #time other than 0, else its seconds, else the time of the loading.
    size_t pos = keyLines_[line].bracket + 1;
    const std::string_view text = KeyLineText(line);
    KeyPathPart part;
    for (bool end = false; !end;) {
        if (const char* problem = NextKeyPathPart(text, pos, part, end)) {
            Fail(ErrorAt(text_, keyLines_[line].bracket, problem));
            return false;
        }
    }
    bool hasSeconds = false;
    uint32_t seconds = 0;
    if (const char* problem = ReadKeyLineSeconds(text, pos, hasSeconds, seconds)) {
        Fail(ErrorAt(text_, keyLines_[line].bracket, problem));
        return false;
    }
    SectionContent content;
    FileError unused;
    ReadSection(text_, keyLines_[line].next, SectionLimit(line), true, content, unused);
    key.modified = content.hasTime ? content.time
                   : hasSeconds    ? FileTimeOfSeconds(seconds)
                                   : loadTime_;
    key.timeKnown = true;
    return true;
}

CRegistryFile::Key* CRegistryFile::Find(FileKeyId id, bool whole, FileStatus& status) {
    if (failed_) {
        status = FileStatus::kUnreadable;
        return nullptr;
    }
    if (id >= keys_.size() || keys_[id].deleted) {
        status = FileStatus::kKeyDeleted;
        return nullptr;
    }
    if (whole && ((!keys_[id].expanded && !Expand(id)) || (!keys_[id].read && !ReadSections(id)))) {
        status = FileStatus::kUnreadable;
        return nullptr;
    }
    status = FileStatus::kDone;
    return &keys_[id];
}

FileStatus CRegistryFile::FindSubkey(FileKeyId parent, std::u16string_view name, FileKeyId& child) {
    FileStatus status;
    const Key* key = Find(parent, true, status);
    if (key == nullptr) {
        return status;
    }
    const auto place = std::lower_bound(key->subkeys.begin(), key->subkeys.end(), name,
                                        [this](FileKeyId id, std::u16string_view wanted) {
                                            return CompareNames(keys_[id].name, wanted) < 0;
                                        });
    if (place == key->subkeys.end() || CompareNames(keys_[*place].name, name) != 0) {
        return FileStatus::kNotFound;
    }
    child = *place;
    return FileStatus::kDone;
}

FileStatus CRegistryFile::Subkeys(FileKeyId id, const std::vector<FileKeyId>*& subkeys) {
    FileStatus status;
    if (const Key* key = Find(id, true, status)) {
        subkeys = &key->subkeys;
    }
    return status;
}

const std::u16string& CRegistryFile::Name(FileKeyId id) const {
    static const std::u16string kNone;
    return id < keys_.size() ? keys_[id].name : kNone;
}

FileStatus CRegistryFile::Modified(FileKeyId id, int64_t& modified) {
    FileStatus status;
    Key* key = Find(id, false, status);
    if (key == nullptr) {
        return status;
    }
    if (!key->timeKnown && !ReadTime(id)) {
        return FileStatus::kUnreadable;
    }
    modified = key->modified;
    return FileStatus::kDone;
}

FileStatus CRegistryFile::Values(FileKeyId id, const std::vector<FileValue>*& values) {
    FileStatus status;
    if (const Key* key = Find(id, true, status)) {
        values = &key->values;
    }
    return status;
}

FileStatus CRegistryFile::FindValue(FileKeyId id, std::u16string_view name,
                                    const FileValue*& value) {
    FileStatus status;
    Key* key = Find(id, true, status);
    if (key == nullptr) {
        return status;
    }
    const auto place = ValuePlace(key->values, name);
    if (place == key->values.end() || CompareNames(place->name, name) != 0) {
        return FileStatus::kNotFound;
    }
    value = &*place;
    return FileStatus::kDone;
}

FileStatus CRegistryFile::IsLink(FileKeyId id, bool& link) {
    FileStatus status;
    if (const Key* key = Find(id, true, status)) {
        link = key->link;
    }
    return status;
}

FileStatus CRegistryFile::Class(FileKeyId id, const std::u16string*& className) {
    FileStatus status;
    if (const Key* key = Find(id, true, status)) {
        className = key->hasClass ? &key->className : nullptr;
    }
    return status;
}

FileStatus CRegistryFile::CreateSubkey(FileKeyId parent, std::u16string_view name, int64_t now,
                                       FileKeyId& child, bool& created) {
    created = false;
    const FileStatus status = FindSubkey(parent, name, child);
    if (status != FileStatus::kNotFound) {
        return status;
    }
    child = static_cast<FileKeyId>(keys_.size());
    Key& key = keys_.emplace_back();
    key.name = std::u16string(name);
    key.parent = parent;
    key.expanded = true;
    key.read = true;
    key.timeKnown = true;
    key.modified = now;
    Key& parentKey = keys_[parent];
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
                                   std::string_view data, int64_t now) {
    FileStatus status;
    Key* key = Find(id, true, status);
    if (key == nullptr) {
        return status;
    }
    const auto place = ValuePlace(key->values, name);
    if (place != key->values.end() && CompareNames(place->name, name) == 0) {
        if (place->type == type && place->data == data) {
            return FileStatus::kDone;
        }
        place->type = type;
        place->data = std::string(data);
    } else {
        key->values.insert(place, FileValue{std::u16string(name), type, std::string(data)});
    }
    key->timeKnown = true;
    key->modified = now;
    return FileStatus::kDone;
}

FileStatus CRegistryFile::DeleteValue(FileKeyId id, std::u16string_view name, int64_t now) {
    FileStatus status;
    Key* key = Find(id, true, status);
    if (key == nullptr) {
        return status;
    }
    const auto place = ValuePlace(key->values, name);
    if (place == key->values.end() || CompareNames(place->name, name) != 0) {
        return FileStatus::kNotFound;
    }
    key->values.erase(place);
    key->timeKnown = true;
    key->modified = now;
    return FileStatus::kDone;
}

FileStatus CRegistryFile::DeleteKey(FileKeyId id, int64_t now) {
    FileStatus status;
    Key* key = Find(id, true, status);
    if (key == nullptr) {
        return status;
    }
    if (id == kRootKey) {
        return FileStatus::kIsRoot;
    }
    if (!key->subkeys.empty()) {
        return FileStatus::kHasSubkeys;
    }
    key->deleted = true;
    key->values.clear();
    Key& parent = keys_[key->parent];
    parent.subkeys.erase(std::find(parent.subkeys.begin(), parent.subkeys.end(), id));
    parent.timeKnown = true;
    parent.modified = now;
    return FileStatus::kDone;
}

FileStatus CRegistryFile::ReadAll() {
    // Reading a key adds its subkeys at the end, so one pass reads them all.
    for (FileKeyId id = 0; id < keys_.size(); ++id) {
        FileStatus status;
        int64_t modified = 0;
        if (!keys_[id].deleted &&
            (Find(id, true, status) == nullptr || Modified(id, modified) != FileStatus::kDone)) {
            return FileStatus::kUnreadable;
        }
    }
    return failed_ ? FileStatus::kUnreadable : FileStatus::kDone;
}
