// The writer of a registry file: each key's section in the form that Wine
// saves it, the whole tree depth first without a call per level.
#include "platform/posix/wine_prefix/registry_file_writer.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/registry_text.h"

namespace {

/// How much of the text the writer gathers before it hands it on.
constexpr size_t kPieceBytes = size_t{256} * 1024;

/// The writer's text on its way to a sink: gathered, and handed on a piece
/// at a time, so that a file of any size takes the memory of one piece (and
/// of its longest line).
class CTextOut {
  public:
    explicit CTextOut(const TextSink& sink) : sink_(sink) { text_.reserve(kPieceBytes + 4096); }

    /// Where the next lines go.
    std::string& Text() { return text_; }

    /// Hands on what was gathered, once it makes a piece.
    void Pass() {
        if (text_.size() >= kPieceBytes) {
            Flush();
        }
    }

    /// Hands on whatever was gathered.
    void Flush() {
        if (!text_.empty()) {
            sink_(text_);
            text_.clear();
        }
    }

  private:
    const TextSink& sink_;
    std::string text_;
};

/// Appends the key line and #time line of a key written at `modified`.
void AppendKeyLines(std::string& out, const std::string& path, int64_t modified) {
    out += "\n[";
    out += path;
    char line[64];
    const auto bits = static_cast<uint64_t>(modified);
    std::snprintf(line, sizeof(line), "] %" PRIu32 "\n#time=%" PRIx32 "%08" PRIx32 "\n",
                  SecondsOfFileTime(modified), static_cast<uint32_t>(bits >> 32),
                  static_cast<uint32_t>(bits));
    out += line;
}

/// Appends the section of `key` (at `path`, as the file spells it) where Wine
/// writes one, and gives its subkeys. The file is read in full; a value read
/// from its text again can still fail (the text changed since), and then
/// this returns false.
bool AppendSection(CRegistryFile& file, FileKeyId key, const std::string& path, CTextOut& text,
                   const std::vector<FileKeyId>*& subkeys) {
    std::string& out = text.Text();
    size_t values = 0;
    const std::u16string* className = nullptr;
    bool link = false;
    int64_t modified = 0;
    if (file.Subkeys(key, subkeys) != FileStatus::kDone || subkeys == nullptr ||
        file.ValueCount(key, values) != FileStatus::kDone ||
        file.Class(key, className) != FileStatus::kDone ||
        file.IsLink(key, link) != FileStatus::kDone ||
        file.Modified(key, modified) != FileStatus::kDone) {
        return false;
    }
    if (values > 0 || subkeys->empty() || className != nullptr || link) {
        AppendKeyLines(out, path, modified);
        if (className != nullptr) {
            out += "#class=\"";
            AppendEscaped(out, *className, EscapeContext::kQuoted);
            out += "\"\n";
        }
        if (link) {
            out += "#link\n";
        }
        const std::function<void()> pass = [&text] { text.Flush(); };
        for (size_t index = 0; index < values; ++index) {
            if (file.AppendValueAt(key, index, out, pass) != FileStatus::kDone) {
                return false;
            }
            text.Pass();
        }
    }
    text.Pass();
    return true;
}

/// A key on the writer's way down the tree: its subkeys, the next of them to
/// write, and the length of its path, which theirs go on from.
struct PathLevel {
    const std::vector<FileKeyId>* subkeys;
    size_t next;
    size_t pathLength;
};

/// Appends the sections of every key of `file`, depth first, parent before
/// children. Keys may lie any number of levels deep: the levels on the way
/// are a list, not calls. Returns false as AppendSection does.
bool AppendTree(CRegistryFile& file, CTextOut& out) {
    std::string path;
    const std::vector<FileKeyId>* subkeys = nullptr;
    if (!AppendSection(file, kRootKey, path, out, subkeys)) {
        return false;
    }
    std::vector<PathLevel> levels = {PathLevel{subkeys, 0, 0}};
    while (!levels.empty()) {
        PathLevel& level = levels.back();
        if (level.next == level.subkeys->size()) {
            levels.pop_back();
            continue;
        }
        const FileKeyId subkey = (*level.subkeys)[level.next++];
        path.resize(level.pathLength);
        if (!path.empty()) {
            path += "\\\\";
        }
        AppendEscaped(path, file.Name(subkey), EscapeContext::kKeyName);
        if (!AppendSection(file, subkey, path, out, subkeys)) {
            return false;
        }
        levels.push_back(PathLevel{subkeys, 0, path.size()});
    }
    return true;
}

}  // namespace

FileStatus SaveRegistryFile(CRegistryFile& file, const TextSink& sink) {
    const FileStatus status = file.ReadAll();
    if (status != FileStatus::kDone) {
        return status;
    }
    CTextOut text(sink);
    std::string& out = text.Text();
    out += kFileSignature;
    out += '\n';
    out += kRootLinePrefix;
    out += file.Root();
    out += "\n";
    if (file.Arch() != FileArch::kNone) {
        out += "\n#arch=";
        out += ArchName(file.Arch());
        out += '\n';
    }
    if (!AppendTree(file, text)) {
        return FileStatus::kUnreadable;
    }
    text.Flush();
    return FileStatus::kDone;
}

FileStatus SaveRegistryFile(CRegistryFile& file, std::string& text) {
    std::string out;
    out.reserve(file.LoadedSize() + file.LoadedSize() / 8 + 4096);
    const FileStatus status =
        SaveRegistryFile(file, [&out](std::string_view piece) { out += piece; });
    if (status == FileStatus::kDone) {
        text = std::move(out);
    }
    return status;
}
