// crash_writer: writes value after value into one key of the store, through
// the platform's registry functions, until it is killed, and reports each
// write that has completed.
//
//   crash_writer PATH     PATH is a key below HKEY_CURRENT_USER, made if missing
//
// Value i is named v000000, v000001, ... and holds CrashValueData(i) as
// REG_BINARY. After each write returns, the line "i" goes to standard output
// with one write(2), so the reader knows what was durable when the kill came.
// Exit status: 1 when a registry call fails (reported on standard error), 2
// for bad usage; it never ends by itself before a million values.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/win32.h"

namespace {

/// The data of value `index`: 1 to 1024 bytes (so that vesk can list it), each
/// a function of the index and its position, so a torn value shows.
std::string CrashValueData(unsigned index) {
    const unsigned size = 1 + (index * 131u) % 1024u;
    std::string data(size, '\0');
    for (unsigned i = 0; i < size; ++i) {
        data[i] = static_cast<char>((index * 7u + i) & 0xFFu);
    }
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: crash_writer PATH\n");
        return 2;
    }
    HKEY key = nullptr;
    LONG result = RegCreateKeyA(HKEY_CURRENT_USER, argv[1], &key);
    if (result != ERROR_SUCCESS) {
        std::fprintf(stderr, "RegCreateKeyA: %ld\n", static_cast<long>(result));
        return 1;
    }
    for (unsigned index = 0; index < 1000000; ++index) {
        char name[16];
        std::snprintf(name, sizeof(name), "v%06u", index);
        const std::string data = CrashValueData(index);
        result =
            RegSetValueExA(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size()));
        if (result != ERROR_SUCCESS) {
            std::fprintf(stderr, "RegSetValueExA %s: %ld\n", name, static_cast<long>(result));
            return 1;
        }
        const std::string line = std::to_string(index) + "\n";
        if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return 1;
        }
    }
    RegCloseKey(key);
    return 0;
}
