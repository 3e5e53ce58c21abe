// The tree of a registry file in six sections:
//   Loading              the header and the index of key lines
//   Passes               the paths of the key lines below a key, read as far
//                        as a lookup or a listing needs them
//   Sections and values  a key's own sections judged, its values kept or left
//                        in the text, and the cursor over them
//   Lookups              keys, subkeys, times, values, classes and links
//   Changes              keys and values made, changed and deleted
//   The visit            every key depth first, each let go when it is done
#include "platform/posix/wine_prefix/registry_file.h"

#include <algorithm>
#include <unordered_map>

#include "platform/posix/wine_prefix/file_header.h"
#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/key_lines.h"
#include "platform/posix/wine_prefix/registry_text.h"
#include "platform/posix/wine_prefix/section_lines.h"
#include "platform/posix/wine_prefix/value_line_writer.h"

// ---- Loading --------------------------------------------------------------------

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
    Key& root = keys_.emplace_back();
    root.timeKnown = true;
    root.modified = now;
    root.rests = lines_.AllLines();
    return FileStatus::kDone;
}

// ---- Passes ---------------------------------------------------------------------

bool CRegistryFile::ExpandSubkeys(FileKeyId id) {
    Key& key = keys_[id];  // a deque's elements stay in place as it grows
    const bool collectOwn = !key.ownLinesKnown;
    // The subkeys by their folded names, those that lookups made first.
    std::unordered_map<std::u16string, FileKeyId> byName;
    std::vector<FileKeyId> subkeys;
    for (const FileKeyId early : key.subkeys) {
        byName.emplace(FoldUtf16Name(keys_[early].name), early);
        subkeys.push_back(early);
    }
    CKeyPathReader reader(lines_);
    // How the line read last went: at its ], or at a subkey; and where.
    bool ends = false;
    FileKeyId subkey = kRootKey;
    uint32_t after = 0;
    for (const PathRun& run : key.rests) {
        for (uint32_t line = run.line; line < run.line + run.count; ++line) {
            bool same = false;
            reader.SameParts(line, same);
            if (!same) {
                reader.Begin(line, run.offset, 0);
                KeyPathPart part;
                if (const char* problem = reader.Next(part, ends)) {
                    Fail(ErrorAt(text_, lines_.Bracket(line), problem));
                    return false;
                }
                after = reader.Offset();
                if (!ends) {
                    std::u16string name = KeyPartName(text_, part);
                    std::u16string folded = FoldUtf16Name(name);
                    const auto known = byName.find(folded);
                    if (known != byName.end()) {
                        subkey = known->second;
                    } else {
                        subkey = static_cast<FileKeyId>(keys_.size());
                        Key& child = keys_.emplace_back();
                        child.name = std::move(name);
                        child.parent = id;
                        child.firstLine = line;
                        byName.emplace(std::move(folded), subkey);
                        subkeys.push_back(subkey);
                    }
                }
            }
            if (!ends && !keys_[subkey].madeEarly) {
                AddToRuns(keys_[subkey].rests, line, after);
            } else if (ends && collectOwn) {
                AddToRuns(key.ownLines, line, after);
            }
        }
    }
    key.ownLinesKnown = true;
    std::sort(subkeys.begin(), subkeys.end(), [this](FileKeyId a, FileKeyId b) {
        return CompareNames(keys_[a].name, keys_[b].name) < 0;
    });
    for (const FileKeyId early : key.subkeys) {
        keys_[early].madeEarly = false;
    }
    key.subkeys = std::move(subkeys);
    key.expanded = true;
    std::vector<PathRun>().swap(key.rests);
    if (key.read) {
        std::vector<PathRun>().swap(key.ownLines);  // no longer asked for
    }
    return true;
}

bool CRegistryFile::FindPathLines(FileKeyId id, const std::vector<std::u16string_view>& path,
                                  std::vector<FileKeyId>& made) {
    Key& key = keys_[id];  // a deque's elements stay in place as it grows
    made.clear();
    const bool collectOwn = !key.ownLinesKnown;
    const size_t levels = path.size();
    // For each level of the path: the lines that reach it, those that end
    // there, and its name as the first of them spells it.
    std::vector<std::vector<PathRun>> levelRests(levels + 1);
    std::vector<std::vector<PathRun>> levelOwn(levels + 1);
    std::vector<std::u16string> levelNames(levels + 1);
    CKeyPathReader reader(lines_);
    // How the line read last went: how many levels of the path it follows,
    // where its path goes on after each, and whether and where it ends.
    size_t depth = 0;
    std::vector<uint32_t> offsets(levels + 1);
    bool ends = false;
    uint32_t endOffset = 0;
    // Reads `line` from its part `from` on, its first parts read as the last
    // line's were.
    const auto read = [&](uint32_t line, uint32_t offset, size_t from) {
        reader.Begin(line, from == 0 ? offset : offsets[from], from);
        depth = from;
        ends = false;
        for (;;) {
            KeyPathPart part;
            bool end = false;
            if (const char* problem = reader.Next(part, end)) {
                Fail(ErrorAt(text_, lines_.Bracket(line), problem));
                return false;
            }
            if (end) {
                ends = true;
                endOffset = reader.Offset();
                break;
            }
            if (depth == levels || CompareKeyPartName(text_, part, path[depth]) != 0) {
                break;
            }
            ++depth;
            offsets[depth] = reader.Offset();
            if (levelRests[depth].empty()) {
                levelNames[depth] = KeyPartName(text_, part);
            }
            if (depth == levels) {
                break;  // what lies below the key looked for waits until it is wanted
            }
        }
        return true;
    };
    for (const PathRun& run : key.rests) {
        for (uint32_t line = run.line; line < run.line + run.count; ++line) {
            bool all = false;
            const size_t same = reader.SameParts(line, all);
            if (!all && !read(line, run.offset, same)) {
                return false;
            }
            for (size_t level = 1; level <= depth; ++level) {
                AddToRuns(levelRests[level], line, offsets[level]);
            }
            if (ends && depth == 0 && collectOwn) {
                AddToRuns(key.ownLines, line, endOffset);
            } else if (ends && depth > 0) {
                AddToRuns(levelOwn[depth], line, endOffset);
            }
        }
    }
    key.ownLinesKnown = true;
    // A key for each level that some line reaches, with all of its lines.
    FileKeyId parent = id;
    for (size_t level = 1; level <= levels && !levelRests[level].empty(); ++level) {
        const auto child = static_cast<FileKeyId>(keys_.size());
        Key& reached = keys_.emplace_back();
        reached.name = std::move(levelNames[level]);
        reached.parent = parent;
        reached.firstLine = levelRests[level].front().line;
        reached.rests = std::move(levelRests[level]);
        reached.ownLines = std::move(levelOwn[level]);
        reached.ownLinesKnown = level < levels;
        reached.madeEarly = true;
        keys_[parent].subkeys.push_back(child);
        parent = child;
    }
    for (FileKeyId level = parent; level != id; level = keys_[level].parent) {
        made.push_back(level);
    }
    std::reverse(made.begin(), made.end());
    return true;
}

uint32_t CRegistryFile::FirstLineBelow(const Key& key) const {
    uint32_t first = UINT32_MAX;
    for (const FileKeyId subkey : key.subkeys) {
        first = std::min(first, keys_[subkey].firstLine);
    }
    if (key.expanded) {
        return first;
    }
    // Or the first line not yet sorted into a subkey that is not one of the
    // key's own.
    return std::min(first, FirstLineNotIn(key.rests, key.ownLines));
}

bool CRegistryFile::HasLinesBelow(const Key& key) const {
    if (key.expanded) {
        return !key.subkeys.empty();
    }
    return FirstLineBelow(key) != UINT32_MAX;
}

// ---- Sections and values --------------------------------------------------------

namespace {

/// Whether `a` sorts before `b` by name in Wine's order.
bool NameBefore(const FileValue& a, const FileValue& b) {
    return CompareNames(a.name, b.name) < 0;
}

/// Sorts values read in file order into Wine's order, one value per name:
/// the name of its first line, the type and data of its last. In place.
void SortValues(std::vector<FileValue>& values) {
    std::stable_sort(values.begin(), values.end(), NameBefore);
    size_t kept = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        if (kept > 0 && CompareNames(values[kept - 1].name, values[i].name) == 0) {
            values[kept - 1].type = values[i].type;
            values[kept - 1].data = std::move(values[i].data);
        } else {
            if (kept != i) {
                values[kept] = std::move(values[i]);
            }
            ++kept;
        }
    }
    values.resize(kept);
}

}  // namespace

bool CRegistryFile::ReadSections(FileKeyId id) {
    Key& key = keys_[id];
    std::vector<FileValue> values;
    // The key's own lines, each with where its ] is.
    std::vector<std::pair<uint32_t, size_t>> ownLines;
    for (const PathRun& run : key.ownLines) {
        for (uint32_t line = run.line; line < run.line + run.count; ++line) {
            ownLines.emplace_back(line, lines_.Bracket(line) + run.offset);
        }
    }
    // One section's values stay in the text, unless they are out of Wine's
    // order; several sections' are merged.
    std::vector<FileValue>* kept = ownLines.size() == 1 ? nullptr : &values;
    for (const auto& [own, close] : ownLines) {
        bool hasSeconds = false;
        uint32_t seconds = 0;
        size_t body = 0;
        const std::string_view line = lines_.LineText(own, body);
        if (const char* problem = ReadKeyLineSeconds(line, close, hasSeconds, seconds)) {
            Fail(ErrorAt(text_, lines_.Bracket(own), problem));
            return false;
        }
        const size_t limit = lines_.SectionLimit(own);
        SectionContent content;
        FileError error;
        if (!ReadSection(text_, body, limit, false, content, error, kept)) {
            Fail(std::move(error));
            return false;
        }
        if (kept == nullptr && content.valuesInOrder) {
            key.valuesInText = true;
            key.valuesStart = static_cast<uint32_t>(body);
            key.valuesLimit = static_cast<uint32_t>(limit);
            key.valueCount = static_cast<uint32_t>(content.valueCount);
        } else if (kept == nullptr) {
            values.reserve(content.valueCount);
            ReadSection(text_, body, limit, false, content, error, &values);
        }
        if (own == key.firstLine && !key.timeKnown) {
            // The key's own line made it: its time is this section's (ReadTime).
            key.modified = content.hasTime ? content.time
                           : hasSeconds    ? FileTimeOfSeconds(seconds)
                                           : loadTime_;
            key.timeKnown = true;
        }
        if (content.hasClass) {
            key.className = std::make_unique<std::u16string>(std::move(content.className));
        }
        key.link = key.link || content.link;
    }
    if (!key.valuesInText) {
        SortValues(values);
        key.values.reserve(values.size());
        for (FileValue& value : values) {
            key.values.push_back(Hold(std::move(value)));
        }
    }
    key.read = true;
    if (key.link && HasLinesBelow(key)) {
        // Wine makes no key below a link when it loads the file.
        Fail(ErrorAt(text_, lines_.Bracket(FirstLineBelow(key)), "a key below a link key"));
        return false;
    }
    if (key.expanded) {
        std::vector<PathRun>().swap(key.ownLines);  // no longer asked for
    }
    return true;
}

const FileValue* CRegistryFile::TextValueAt(FileKeyId id, uint32_t index, ValueData data) {
    const Key& key = keys_[id];
    if (cursor_.key != id || index + 1 < cursor_.read) {
        cursor_.key = id;
        cursor_.read = 0;
        cursor_.next = key.valuesStart;
    }
    bool read = true;
    bool found = true;
    FileError error;
    while (read && found && cursor_.read <= index) {
        // Only the value asked for gets its data: those before it are passed.
        cursor_.at = cursor_.next;
        cursor_.withData = data == ValueData::kKept && cursor_.read == index;
        read =
            ReadNextValue(text_, cursor_.next, key.valuesLimit, cursor_.value, found, error,
                          cursor_.withData ? ValueData::kKept : ValueData::kJudged, &cursor_.line);
        ++cursor_.read;
    }
    if (read && found && data == ValueData::kKept && !cursor_.withData) {
        // Read before without its data: read again, from its own line.
        size_t at = cursor_.at;
        cursor_.withData = true;
        read = ReadNextValue(text_, at, key.valuesLimit, cursor_.value, found, error);
    }
    if (!read || !found) {
        // The section was read whole before: the text changed since.
        cursor_.key = kNoCursorKey;
        Fail(read ? ErrorAt(text_, key.valuesLimit, "a value that is no longer there")
                  : std::move(error));
        return nullptr;
    }
    return &cursor_.value;
}

bool CRegistryFile::KeepValues(FileKeyId id) {
    Key& key = keys_[id];
    if (!key.valuesInText) {
        return true;
    }
    std::vector<KeptValue> values;
    values.reserve(key.valueCount);
    for (uint32_t index = 0; index < key.valueCount; ++index) {
        if (TextValueAt(id, index, ValueData::kJudged) == nullptr) {
            return false;
        }
        values.push_back(cursor_.line);
    }
    key.values = std::move(values);
    key.valuesInText = false;
    cursor_.key = kNoCursorKey;
    return true;
}

CRegistryFile::KeptValue CRegistryFile::Hold(FileValue value) {
    held_.push_back(std::move(value));
    return kHeldValue | (held_.size() - 1);
}

const FileValue* CRegistryFile::KeptValueAt(const Key& key, size_t index, ValueData data) {
    const KeptValue kept = key.values[index];
    if ((kept & kHeldValue) != 0) {
        return &held_[kept & ~kHeldValue];
    }
    size_t pos = kept;
    bool found = false;
    FileError error;
    const bool read = ReadNextValue(text_, pos, text_.size(), keptRead_, found, error, data);
    if (!read || !found) {
        // The section was read whole before: the text changed since.
        Fail(read ? ErrorAt(text_, kept, "a value that is no longer there") : std::move(error));
        return nullptr;
    }
    return &keptRead_;
}

bool CRegistryFile::KeptPlace(const Key& key, std::u16string_view name, size_t& place,
                              bool& found) {
    size_t low = 0;
    size_t high = key.values.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const FileValue* value = KeptValueAt(key, middle, ValueData::kJudged);
        if (value == nullptr) {
            return false;
        }
        if (CompareNames(value->name, name) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    place = low;
    found = false;
    if (place < key.values.size()) {
        const FileValue* value = KeptValueAt(key, place, ValueData::kJudged);
        if (value == nullptr) {
            return false;
        }
        found = CompareNames(value->name, name) == 0;
    }
    return true;
}

bool CRegistryFile::ReadTime(FileKeyId id) {
    Key& key = keys_[id];
    const uint32_t line = key.firstLine;
    // Every key along a long line has that line as its first: its time is
    // worked out once.
    const auto known = lineTimes_.find(line);
    if (known != lineTimes_.end()) {
        key.modified = known->second;
        key.timeKnown = true;
        return true;
    }
    // Wine gives every key that a key line makes that line's time: its first
    // #time other than 0, else its seconds, else the time of the loading.
    size_t pos = lines_.Bracket(line) + 1;
    size_t body = 0;
    const std::string_view text = lines_.LineText(line, body);
    KeyPathPart part;
    for (bool end = false; !end;) {
        if (const char* problem = NextKeyPathPart(text, pos, part, end)) {
            Fail(ErrorAt(text_, lines_.Bracket(line), problem));
            return false;
        }
    }
    bool hasSeconds = false;
    uint32_t seconds = 0;
    if (const char* problem = ReadKeyLineSeconds(text, pos, hasSeconds, seconds)) {
        Fail(ErrorAt(text_, lines_.Bracket(line), problem));
        return false;
    }
    SectionContent content;
    FileError unused;
    ReadSection(text_, body, lines_.SectionLimit(line), true, content, unused);
    key.modified = content.hasTime ? content.time
                   : hasSeconds    ? FileTimeOfSeconds(seconds)
                                   : loadTime_;
    key.timeKnown = true;
    lineTimes_.emplace(line, key.modified);
    return true;
}

// ---- Lookups --------------------------------------------------------------------

CRegistryFile::Key* CRegistryFile::Find(FileKeyId id, unsigned needs, FileStatus& status) {
    status = FileStatus::kUnreadable;
    if (failed_) {
        return nullptr;
    }
    if (id >= keys_.size() || keys_[id].deleted) {
        status = FileStatus::kKeyDeleted;
        return nullptr;
    }
    Key& key = keys_[id];
    std::vector<FileKeyId> unused;
    if ((needs & kNeedSubkeys) != 0 && !key.expanded && !ExpandSubkeys(id)) {
        return nullptr;
    }
    if ((needs & kNeedSections) != 0 && ((!key.ownLinesKnown && !FindPathLines(id, {}, unused)) ||
                                         (!key.read && !ReadSections(id)))) {
        return nullptr;
    }
    if ((needs & kNeedValuesKept) != 0 && !KeepValues(id)) {
        return nullptr;
    }
    status = FileStatus::kDone;
    return &key;
}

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
        if (Find(level, kNeedSections, status) == nullptr) {
            return status;
        }
        if (level == parent) {
            break;
        }
    }
    return found == path.size() ? FileStatus::kDone : FileStatus::kNotFound;
}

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
        if (TextValueAt(id, static_cast<uint32_t>(index), ValueData::kJudged) == nullptr) {
            return FileStatus::kUnreadable;
        }
        line = cursor_.line;
    } else {
        if (index >= key->values.size()) {
            return FileStatus::kNotFound;
        }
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
    if (cursor_.key == id && cursor_.read > 0 && CompareNames(cursor_.value.name, name) <= 0) {
        index = cursor_.read - 1;
    }
    for (; index < key->valueCount; ++index) {
        const FileValue* read = TextValueAt(id, index, ValueData::kJudged);
        if (read == nullptr) {
            return FileStatus::kUnreadable;
        }
        const int order = CompareNames(read->name, name);
        if (order == 0) {
            value = TextValueAt(id, index, ValueData::kKept);
            return value != nullptr ? FileStatus::kDone : FileStatus::kUnreadable;
        }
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
    if (Find(parent, kNeedSubkeys | kNeedSections, status) == nullptr) {
        return status;
    }
    status = FindSubkey(parent, name, child);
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
                                   std::string_view data, int64_t now, bool& changed) {
    changed = false;
    const FileValue* old = nullptr;
    FileStatus status = FindValue(id, name, old);
    if (status == FileStatus::kDone && old != nullptr && old->type == type && old->data == data) {
        return FileStatus::kDone;
    }
    if (status != FileStatus::kDone && status != FileStatus::kNotFound) {
        return status;
    }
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
        std::u16string keptName = value->name;
        key->values[place] = Hold(FileValue{std::move(keptName), type, std::string(data)});
    } else {
        key->values.insert(key->values.begin() + static_cast<ptrdiff_t>(place),
                           Hold(FileValue{std::u16string(name), type, std::string(data)}));
    }
    key->timeKnown = true;
    key->modified = now;
    return FileStatus::kDone;
}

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

FileStatus CRegistryFile::DeleteKey(FileKeyId id, int64_t now) {
    FileStatus status;
    Key* key = Find(id, kNeedSubkeys | kNeedSections, status);
    if (key == nullptr) {
        return status;
    }
    if (id == kRootKey) {
        return FileStatus::kIsRoot;
    }
    if (Find(key->parent, kNeedSubkeys, status) == nullptr) {
        return status;
    }
    if (!key->subkeys.empty()) {
        return FileStatus::kHasSubkeys;
    }
    key->deleted = true;
    key->values.clear();
    key->valuesInText = false;
    if (cursor_.key == id) {
        cursor_.key = kNoCursorKey;
    }
    Key& parent = keys_[key->parent];
    parent.subkeys.erase(std::find(parent.subkeys.begin(), parent.subkeys.end(), id));
    parent.timeKnown = true;
    parent.modified = now;
    return FileStatus::kDone;
}

FileStatus CRegistryFile::ReadAll() {
    return VisitKeys(
        [](FileKeyId, size_t, const std::vector<FileKeyId>&) { return FileStatus::kDone; });
}

// ---- The visit ------------------------------------------------------------------

FileStatus CRegistryFile::EnterKey(FileKeyId id, FileKeyId madeBefore,
                                   std::vector<VisitLevel>& levels,
                                   std::vector<UnexpandedKey>& states) {
    VisitLevel level;
    level.key = id;
    level.heldBefore = held_.size();
    if (!failed_ && id < keys_.size() && !keys_[id].expanded) {
        const Key& key = keys_[id];
        level.expandedHere = true;
        level.keysBefore = keys_.size();
        if (id < madeBefore) {
            level.stateBefore = states.size();
            states.push_back(
                UnexpandedKey{key.rests, key.ownLines, key.subkeys, key.ownLinesKnown});
        }
    }
    // On the list before it is expanded, so that leaving it puts back
    // whatever the expansion did, even one that failed half way.
    levels.push_back(level);
    FileStatus status;
    int64_t modified = 0;
    if (Find(id, kNeedSubkeys | kNeedSections, status) == nullptr) {
        return status;
    }
    if (Modified(id, modified) != FileStatus::kDone) {
        return FileStatus::kUnreadable;
    }
    // What its own sections hold stays while it does; its subkeys' goes
    // with them.
    levels.back().heldBefore = held_.size();
    return FileStatus::kDone;
}

void CRegistryFile::LeaveKey(std::vector<VisitLevel>& levels, std::vector<UnexpandedKey>& states) {
    const VisitLevel level = levels.back();
    levels.pop_back();
    if (!level.expandedHere) {
        return;
    }
    // Keys are made at the end of keys_, so those made since it was
    // expanded are the ones below it.
    keys_.erase(keys_.begin() + static_cast<ptrdiff_t>(level.keysBefore), keys_.end());
    held_.erase(held_.begin() + static_cast<ptrdiff_t>(level.heldBefore), held_.end());
    lineTimes_.clear();  // times of lines are read again when they are wanted
    if (cursor_.key != kNoCursorKey && cursor_.key >= keys_.size()) {
        cursor_.key = kNoCursorKey;
    }
    Key& key = keys_[level.key];
    if (level.stateBefore == SIZE_MAX) {
        // Made by the visit itself, and let go with its parent's subtree.
        std::vector<FileKeyId>().swap(key.subkeys);
        return;
    }
    UnexpandedKey& before = states[level.stateBefore];
    key.rests = std::move(before.rests);
    key.subkeys = std::move(before.subkeys);
    key.expanded = false;
    if (!key.read) {
        // Read, a key asks for its own lines no more (ReadSections).
        key.ownLines = std::move(before.ownLines);
        key.ownLinesKnown = before.ownLinesKnown;
    }
    for (const FileKeyId early : key.subkeys) {
        keys_[early].madeEarly = true;  // as a lookup left them: with all of their lines
    }
    states.pop_back();
}

FileStatus CRegistryFile::VisitKeys(const KeyVisitor& visit) {
    const auto madeBefore = static_cast<FileKeyId>(keys_.size());
    // The keys made before are read first: whatever the visit then holds in
    // held_ belongs to keys that it makes itself, and can go with them.
    FileStatus status = FileStatus::kDone;
    for (FileKeyId id = 0; id < madeBefore; ++id) {
        if (!keys_[id].deleted && Find(id, kNeedSections, status) == nullptr) {
            return status;
        }
    }
    std::vector<VisitLevel> levels;
    std::vector<UnexpandedKey> states;
    status = EnterKey(kRootKey, madeBefore, levels, states);
    if (status == FileStatus::kDone) {
        status = visit(kRootKey, 0, keys_[kRootKey].subkeys);
    }
    while (status == FileStatus::kDone && !levels.empty()) {
        VisitLevel& level = levels.back();
        const std::vector<FileKeyId>& subkeys = keys_[level.key].subkeys;
        if (level.next == subkeys.size()) {
            LeaveKey(levels, states);
            continue;
        }
        const FileKeyId subkey = subkeys[level.next++];
        const size_t depth = levels.size();
        status = EnterKey(subkey, madeBefore, levels, states);
        if (status == FileStatus::kDone) {
            status = visit(subkey, depth, keys_[subkey].subkeys);
        }
    }
    while (!levels.empty()) {
        LeaveKey(levels, states);
    }
    return status;
}
