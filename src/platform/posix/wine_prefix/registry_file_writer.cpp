// The writer of a registry file: each key's section in the form that Wine
// saves it, the whole tree depth first.
#include "platform/posix/wine_prefix/registry_file_writer.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/registry_text.h"

namespace {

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
/// writes one, then those of its subkeys. The file is read in full; a value
/// read from its text again can still fail (the text changed since), and
/// then this returns false.
bool AppendKey(CRegistryFile& file, FileKeyId key, std::string& path, std::string& out) {
    const std::vector<FileKeyId>* subkeys = nullptr;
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
        const FileValue* value = nullptr;
        for (size_t index = 0; index < values; ++index) {
            if (file.ValueAt(key, index, value) != FileStatus::kDone || value == nullptr) {
                return false;
            }
            AppendValueLine(out, *value);
        }
    }
    const size_t length = path.size();
    for (const FileKeyId subkey : *subkeys) {
        if (length > 0) {
            path += "\\\\";
        }
        AppendEscaped(path, file.Name(subkey), EscapeContext::kKeyName);
        if (!AppendKey(file, subkey, path, out)) {
            return false;
        }
        path.resize(length);
    }
    return true;
}

}  // namespace

FileStatus SaveRegistryFile(CRegistryFile& file, std::string& text) {
    const FileStatus status = file.ReadAll();
    if (status != FileStatus::kDone) {
        return status;
    }
    std::string out;
    out.reserve(file.LoadedSize() + file.LoadedSize() / 8 + 4096);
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
    std::string path;
    if (!AppendKey(file, kRootKey, path, out)) {
        return FileStatus::kUnreadable;
    }
    text = std::move(out);
    return FileStatus::kDone;
}
