// The sections and values of a key of a registry file's tree: its own
// sections judged, its values kept or left in the text, the cursor over
// them, and its time.
#include "platform/posix/wine_prefix/registry_file.h"

#include <algorithm>

#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/key_lines.h"
#include "platform/posix/wine_prefix/registry_text.h"
#include "platform/posix/wine_prefix/section_lines.h"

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
