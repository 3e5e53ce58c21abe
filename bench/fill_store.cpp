// fill_store: puts the benchmark keys in place quickly.
//
//   fill_store store KEY COUNT     give KEY (ROOT\path) COUNT values in the
//                                  registry that vesk would use (the store that
//                                  $VESK_REGISTRY names, or with it unset the
//                                  prefix $WINEPREFIX), in one transaction
//   fill_store regfile KEY COUNT   print a REGEDIT4 file that gives KEY the same
//                                  COUNT values, for Wine's reg import
//
// KEY's root is a long name (HKEY_CURRENT_USER\...) so that the .reg file can
// use it as it is. Writing value by value through RegSetValueExA would commit,
// and so sync (or rewrite the prefix's file), once per value; here the engine's
// own value writer runs inside one write transaction, which is what the
// listings measure against anyway.
// Exit status: 0 done, 1 a registry call failed (reported), 2 bad usage.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bench_values.h"
#include "platform/posix/key_access.h"
#include "platform/posix/engine_choice.h"
#include "platform/win32.h"
#include "registry/root_keys.h"

namespace {

int Usage() {
    std::fputs("usage: fill_store store|regfile KEY COUNT\n", stderr);
    return 2;
}

/// Reports a failed call and gives the exit status for it.
int Failed(const char* what, LONG code) {
    std::fprintf(stderr, "fill_store: %s failed with code %ld\n", what, static_cast<long>(code));
    return 1;
}

/// Writes `count` values into the open key `key` in one write transaction.
int FillKey(HKEY key, uint32_t count) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    const LONG result = InKeyTransaction(key, true, [&](CKeyAccess& access) {
        LONG written = ERROR_SUCCESS;
        for (uint32_t i = 0; i < count && written == ERROR_SUCCESS; ++i) {
            const BenchValue value = MakeBenchValue(i);
            written = access.Engine().WriteValue(access.Key(), value.name, value.type,
                                                 reinterpret_cast<const BYTE*>(value.data.data()),
                                                 static_cast<DWORD>(value.data.size()));
        }
        return written;
    });
    return result == ERROR_SUCCESS ? 0 : Failed("writing the values", result);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        return Usage();
    }
    const std::string mode = argv[1];
    const std::string key = argv[2];
    char* end = nullptr;
    const unsigned long count = std::strtoul(argv[3], &end, 10);
    const size_t backslash = key.find('\\');
    if (*end != '\0' || count > 10000000 || backslash == std::string::npos) {
        return Usage();
    }
    if (mode == "regfile") {
        std::printf("REGEDIT4\n\n[%s]\n", key.c_str());
        for (uint32_t i = 0; i < count; ++i) {
            std::printf("%s\n", RegFileLine(MakeBenchValue(i)).c_str());
        }
        std::printf("\n");
        return 0;
    }
    if (mode != "store") {
        return Usage();
    }
    const HKEY root = LookupRootKey(key.substr(0, backslash).c_str());
    if (root == nullptr) {
        return Usage();
    }
    HKEY opened = nullptr;
    const LONG created = RegCreateKeyA(root, key.substr(backslash + 1).c_str(), &opened);
    if (created != ERROR_SUCCESS) {
        return Failed("RegCreateKeyA", created);
    }
    const int status = FillKey(opened, static_cast<uint32_t>(count));
    RegCloseKey(opened);
    return status;
}
