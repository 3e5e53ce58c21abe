// The writer of a registry file: each key's section in the form that Wine
// saves it, the whole tree depth first without a call per level.
#include "platform/posix/wine_prefix/registry_file_writer.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "platform/posix/wine_prefix/file_header.h"
#include "platform/posix/wine_prefix/key_lines.h"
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

/// Appends the section of `key` (at `path`, as the file spells it, with
/// `subkeys`) where Wine writes one. The file is read in full; a value read
/// from its text again can still fail (the text changed since), and then
/// this answers kUnreadable.
FileStatus AppendSection(CRegistryFile& file, FileKeyId key, const std::string& path,
                         const std::vector<FileKeyId>& subkeys, CTextOut& text) {
    std::string& out = text.Text();
    size_t values = 0;
    const std::u16string* className = nullptr;
    bool link = false;
    int64_t modified = 0;
    if (file.ValueCount(key, values) != FileStatus::kDone ||
        file.Class(key, className) != FileStatus::kDone ||
        file.IsLink(key, link) != FileStatus::kDone ||
        file.Modified(key, modified) != FileStatus::kDone) {
        return FileStatus::kUnreadable;
    }
    if (values > 0 || subkeys.empty() || className != nullptr || link) {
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
                return FileStatus::kUnreadable;
            }
            text.Pass();
        }
    }
    text.Pass();
    return FileStatus::kDone;
}

/// Appends the sections of every key of `file`, depth first, parent before
/// children, as the file's visit hands them on: keys may lie any number of
/// levels deep, and the file keeps only those on the way down in memory.
/// Answers as AppendSection does.
FileStatus AppendTree(CRegistryFile& file, CTextOut& out) {
    std::string path;
    // The length of the path at each depth of the way down.
    std::vector<size_t> pathLengths;
    return file.VisitKeys([&](FileKeyId key, size_t depth, const std::vector<FileKeyId>& subkeys) {
        pathLengths.resize(depth);
        path.resize(depth == 0 ? 0 : pathLengths[depth - 1]);
        if (depth > 1) {
            path += "\\\\";
        }
        if (depth > 0) {
            AppendEscaped(path, file.Name(key), EscapeContext::kKeyName);
        }
        pathLengths.push_back(path.size());
        return AppendSection(file, key, path, subkeys, out);
    });
}

}  // namespace

FileStatus SaveRegistryFile(CRegistryFile& file, const TextSink& sink) {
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
    const FileStatus status = AppendTree(file, text);
    if (status == FileStatus::kDone) {
        text.Flush();
    }
    return status;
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
