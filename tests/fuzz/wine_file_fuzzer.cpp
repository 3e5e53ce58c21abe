// Fuzz target: the reader and writer of a Wine prefix's registry files.
//
// Input: the text of a registry file, as it is.
// Checks, besides the sanitizers: a file that reads in full saves, and what
// it saves loads again into the same tree (names, values, classes, links, and
// the times that the file keeps) and saves to the same text; a lazy read of
// a few keys sees what a read of the whole file sees, a key's values read in
// either direction and each found by its name; a file that cannot be read
// names a line within it and saves nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/wine_prefix/registry_file_writer.h"

namespace {

/// The time of every load: the root's, and that of key lines without one.
constexpr int64_t kNow = 0x1d9f0c2a5b3c4d0LL;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

/// Appends a text of its own for everything that `file` holds below `key`,
/// as far as it can be read; false when a part cannot be.
bool Dump(CRegistryFile& file, FileKeyId key, std::u16string& out) {
    const std::vector<FileKeyId>* subkeys = nullptr;
    size_t values = 0;
    const std::u16string* className = nullptr;
    bool link = false;
    int64_t modified = 0;
    if (file.Subkeys(key, subkeys) != FileStatus::kDone ||
        file.ValueCount(key, values) != FileStatus::kDone ||
        file.Class(key, className) != FileStatus::kDone ||
        file.IsLink(key, link) != FileStatus::kDone ||
        file.Modified(key, modified) != FileStatus::kDone) {
        return false;
    }
    out += u"[" + file.Name(key) + u"]";
    // The file keeps the time only of keys with a section of their own; the
    // others take, when loaded, the time of the first key line below them.
    if (values > 0 || subkeys->empty() || className != nullptr || link) {
        out += std::u16string(reinterpret_cast<const char16_t*>(&modified), 4);
    }
    out += link ? u"L" : u"-";
    out += className != nullptr ? u"C" + *className : u"-";
    for (size_t index = 0; index < values; ++index) {
        const FileValue* value = nullptr;
        if (file.ValueAt(key, index, value) != FileStatus::kDone) {
            return false;
        }
        out += u"<" + value->name + u"=";
        out += std::u16string(reinterpret_cast<const char16_t*>(&value->type), 2);
        for (const char byte : value->data) {
            out += static_cast<char16_t>(static_cast<unsigned char>(byte));
        }
        out += u">";
    }
    // A copy: reading a subkey may not change the list.
    const std::vector<FileKeyId> children = *subkeys;
    for (const FileKeyId child : children) {
        if (!Dump(file, child, out)) {
            return false;
        }
    }
    out += u"]";
    return true;
}

/// Reads a few keys the lazy way, as a lookup does: the first subkey of each
/// level, and its values. Returns the names read.
std::u16string Peek(CRegistryFile& file) {
    std::u16string seen;
    FileKeyId key = kRootKey;
    for (int depth = 0; depth < 4; ++depth) {
        const std::vector<FileKeyId>* subkeys = nullptr;
        if (file.Subkeys(key, subkeys) != FileStatus::kDone || subkeys->empty()) {
            break;
        }
        const FileKeyId first = subkeys->front();
        FileKeyId found = kRootKey;
        Require(file.FindSubkey(key, file.Name(first), found) != FileStatus::kNotFound);
        // Forwards, and backwards as a seek from the first each time: the same values.
        std::vector<std::u16string> names;
        const FileValue* value = nullptr;
        FileStatus status;
        while ((status = file.ValueAt(first, names.size(), value)) == FileStatus::kDone) {
            names.push_back(value->name);
        }
        if (status != FileStatus::kNotFound) {
            break;
        }
        for (size_t index = names.size(); index-- > 0;) {
            Require(file.ValueAt(first, index, value) == FileStatus::kDone &&
                    value->name == names[index]);
        }
        for (const std::u16string& name : names) {
            Require(file.FindValue(first, name, value) == FileStatus::kDone && value->name == name);
            seen += name + u"|";
        }
        seen += file.Name(first) + u"\\";
        key = first;
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CRegistryFile file;
    if (file.Load(text, kNow) != FileStatus::kDone) {
        Require(file.Error().line >= 1);
        return 0;
    }
    Peek(file);
    std::string saved;
    if (SaveRegistryFile(file, saved) != FileStatus::kDone) {
        // Within the file, and nothing written.
        Require(file.Error().line >= 1 && !file.Error().what.empty());
        Require(saved.empty());
        return 0;
    }
    std::u16string tree;
    Require(Dump(file, kRootKey, tree));

    CRegistryFile again;
    Require(again.Load(saved, kNow) == FileStatus::kDone);
    Require(again.Arch() == file.Arch() && again.Root() == file.Root());
    std::u16string treeAgain;
    Require(Dump(again, kRootKey, treeAgain));
    Require(tree == treeAgain);
    std::string savedAgain;
    Require(SaveRegistryFile(again, savedAgain) == FileStatus::kDone);
    Require(savedAgain == saved);

    // A lazy read of the saved text sees what the whole read saw.
    CRegistryFile lazy;
    Require(lazy.Load(saved, kNow) == FileStatus::kDone);
    CRegistryFile whole;
    Require(whole.Load(saved, kNow) == FileStatus::kDone && whole.ReadAll() == FileStatus::kDone);
    Require(Peek(lazy) == Peek(whole));
    return 0;
}
