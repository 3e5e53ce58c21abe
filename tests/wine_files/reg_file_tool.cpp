// The prefix engine's reader and writer of registry files as a program, for
// the Wine round trip (round_trip_test.py) to run beside Wine itself:
//
//   reg_file_tool FILE                      reads FILE and writes it back to
//                                           standard output
//   reg_file_tool --query FILE KEY NAME     prints the value's type (decimal)
//                                           and data (hex), or "missing"
//   reg_file_tool --set FILE KEY NAME TYPE HEX
//                                           writes FILE to standard output with
//                                           the value set, its keys made
//
// KEY is a path below the file's root with backslashes between its names;
// names are UTF-8, TYPE is decimal, HEX the data's bytes as hex digits. A
// key line without a time, and the root, take the time 0; a change takes
// the time 0x1d9f0c2a5b3c4d0. Exit status 0, or 1 with "FILE line N: what"
// on standard error when the file cannot be read exactly, 2 for a usage or
// input error.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/posix/wine_prefix/registry_file_writer.h"
#include "platform/posix/wine_prefix/registry_text.h"

namespace {

/// The time of every change.
constexpr int64_t kChangeTime = 0x1d9f0c2a5b3c4d0LL;

/// Says why the file cannot be read; status 1.
int Unreadable(const char* path, const CRegistryFile& file) {
    std::fprintf(stderr, "%s line %zu: %s\n", path, file.Error().line, file.Error().what.c_str());
    return 1;
}

/// The names of a backslash-separated UTF-8 path, or false.
bool PathNames(const std::string& path, std::vector<std::u16string>& names) {
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('\\', start), path.size());
        std::u16string name;
        if (!AppendUtf16(path.substr(start, end - start), name)) {
            return false;
        }
        if (!name.empty()) {
            names.push_back(name);
        }
        start = end + 1;
    }
    return true;
}

/// The bytes of hex digits, or false.
bool HexBytes(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned byte = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &byte) != 1) {
            return false;
        }
        bytes += static_cast<char>(byte);
    }
    return true;
}

/// Prints the value `name` of the key at `path`.
int Query(CRegistryFile& file, const char* fileName, const std::vector<std::u16string>& path,
          const std::u16string& name) {
    const std::vector<std::u16string_view> views(path.begin(), path.end());
    FileKeyId key = kRootKey;
    size_t found = 0;
    const FileValue* value = nullptr;
    FileStatus status = file.FindDeepestKey(kRootKey, views, key, found);
    if (status == FileStatus::kDone) {
        status = file.FindValue(key, name, value);
    }
    if (status == FileStatus::kUnreadable) {
        return Unreadable(fileName, file);
    }
    if (status != FileStatus::kDone) {
        std::printf("missing\n");
        return 0;
    }
    std::printf("%u ", value->type);
    for (const char byte : value->data) {
        std::printf("%02x", static_cast<unsigned char>(byte));
    }
    std::printf("\n");
    return 0;
}

/// Sets the value `name` of the key at `path`, making the keys, and writes
/// the file out.
int Set(CRegistryFile& file, const char* fileName, const std::vector<std::u16string>& path,
        const std::u16string& name, uint32_t type, const std::string& data) {
    FileKeyId key = kRootKey;
    bool created = false;
    for (const std::u16string& part : path) {
        if (file.CreateSubkey(key, part, kChangeTime, key, created) != FileStatus::kDone) {
            return Unreadable(fileName, file);
        }
    }
    std::string saved;
    bool changed = false;
    if (file.SetValue(key, name, type, data, kChangeTime, changed) != FileStatus::kDone ||
        SaveRegistryFile(file, saved) != FileStatus::kDone) {
        return Unreadable(fileName, file);
    }
    std::fwrite(saved.data(), 1, saved.size(), stdout);
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: reg_file_tool FILE\n"
                 "       reg_file_tool --query FILE KEY NAME\n"
                 "       reg_file_tool --set FILE KEY NAME TYPE HEX\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const bool query = argc == 5 && std::strcmp(argv[1], "--query") == 0;
    const bool set = argc == 7 && std::strcmp(argv[1], "--set") == 0;
    if (argc != 2 && !query && !set) {
        return Usage();
    }
    const char* fileName = argv[argc == 2 ? 1 : 2];
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open\n", fileName);
        return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CRegistryFile file;
    if (file.Load(text, 0) != FileStatus::kDone) {
        return Unreadable(fileName, file);
    }
    if (argc == 2) {
        std::string saved;
        if (SaveRegistryFile(file, saved) != FileStatus::kDone) {
            return Unreadable(fileName, file);
        }
        std::fwrite(saved.data(), 1, saved.size(), stdout);
        return 0;
    }
    std::vector<std::u16string> path;
    std::u16string name;
    std::string data;
    if (!PathNames(argv[3], path) || !AppendUtf16(argv[4], name) ||
        (set && !HexBytes(argv[6], data))) {
        return Usage();
    }
    return query ? Query(file, fileName, path, name)
                 : Set(file, fileName, path, name,
                       static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)), data);
}
