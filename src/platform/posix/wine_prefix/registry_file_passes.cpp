// The passes of the tree of a registry file: the paths of the key lines
// below a key, read as far as a lookup or a listing needs them.
#include "platform/posix/wine_prefix/registry_file.h"

#include <algorithm>
#include <unordered_map>

#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/registry_text.h"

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
