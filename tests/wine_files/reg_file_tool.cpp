// Reads a registry file with the prefix engine's reader and writes it back to
// standard output with its writer: what the Wine round trip compares with the
// file Wine wrote. Keys whose line gives no time, and the root, take the
// time given by --now (a FILETIME count; default 0).
// Usage: reg_file_tool [--now FILETIME] FILE
// Exit status 0, or 1 with "FILE line N: what" on standard error when the
// file cannot be read exactly, 2 for a usage or I/O error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/posix/wine_prefix/file_writer.h"
#include "platform/posix/wine_prefix/registry_file.h"

int main(int argc, char** argv) {
    int64_t now = 0;
    int first = 1;
    if (argc == 4 && std::strcmp(argv[1], "--now") == 0) {
        now = std::strtoll(argv[2], nullptr, 0);
        first = 3;
    }
    if (argc != first + 1) {
        std::fprintf(stderr, "usage: reg_file_tool [--now FILETIME] FILE\n");
        return 2;
    }
    std::ifstream in(argv[first], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open\n", argv[first]);
        return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CRegistryFile file;
    std::string saved;
    if (file.Load(text, now) != FileStatus::kDone ||
        SaveRegistryFile(file, saved) != FileStatus::kDone) {
        std::fprintf(stderr, "%s line %zu: %s\n", argv[first], file.Error().line,
                     file.Error().what.c_str());
        return 1;
    }
    std::fwrite(saved.data(), 1, saved.size(), stdout);
    return 0;
}
