// Walks 1,000, 10,000 and 100,000 values of one key by index through
// CReg::EnumValue on a fresh store, and prints the time per value: a walk
// that keeps its place costs the same per value at every size.
//
// Usage: enum_walk [count...]
// The store goes into a new folder in $TMPDIR, else in /dev/shm when there is
// one. Each key is filled in one write transaction, through the store's own
// value writer: the walk is what is measured, not a durable write per value.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <mutex>

#include "platform/posix/key_access.h"
#include "platform/posix/engine_choice.h"
#include "registry/reg.h"
#include "registry/windows_error.h"

namespace {

/// Fills the key `path` under HKLM with `count` small REG_DWORD values, in one
/// write transaction.
void Fill(const std::string& path, uint32_t count) {
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &key) != ERROR_SUCCESS) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::exit(1);
    }
    {
        std::lock_guard<std::mutex> lock(RegistryLock());
        const LONG result = InKeyTransaction(key, true, [&](CKeyAccess& access) {
            LONG written = ERROR_SUCCESS;
            for (uint32_t i = 0; i < count && written == ERROR_SUCCESS; ++i) {
                const std::string name = "value" + std::to_string(i);
                written = access.Engine().WriteValue(access.Key(), name, REG_DWORD,
                                                     reinterpret_cast<const BYTE*>(&i), sizeof(i));
            }
            return written;
        });
        if (result != ERROR_SUCCESS) {
            std::fprintf(stderr, "cannot fill %s: code %ld\n", path.c_str(),
                         static_cast<long>(result));
            std::exit(1);
        }
    }
    RegCloseKey(key);
}

/// Walks every value of the key and returns the seconds it took.
double Walk(const std::string& path, uint32_t expected) {
    CReg key(HKEY_LOCAL_MACHINE, path.c_str());
    char name[kBufferSize];
    ValueData value;
    const auto start = std::chrono::steady_clock::now();
    uint32_t index = 0;
    for (uint32_t length = kBufferSize; key.EnumValue(index, name, length, value);
         length = kBufferSize) {
        ++index;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (index != expected) {
        std::fprintf(stderr, "walked %u values, expected %u\n", index, expected);
        std::exit(1);
    }
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint32_t> counts;
    for (int i = 1; i < argc; ++i) {
        counts.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    }
    if (counts.empty()) {
        counts = {1000, 10000, 100000};
    }
    const char* tmp = std::getenv("TMPDIR");
    struct stat shm;
    const char* base = tmp != nullptr && *tmp == '/'                         ? tmp
                       : stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm"
                                                                             : "/tmp";
    std::string folder = std::string(base) + "/vesk-enum-walk-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string store = folder + "/registry.db";
    setenv("VESK_REGISTRY", store.c_str(), 1);

    std::printf("%10s %12s %14s\n", "values", "walk (ms)", "per value (us)");
    try {
        for (uint32_t count : counts) {
            const std::string path = "Software\\Walk" + std::to_string(count);
            Fill(path, count);
            double best = 1e9;
            for (int run = 0; run < 3; ++run) {
                best = std::min(best, Walk(path, count));
            }
            std::printf("%10u %12.1f %14.2f\n", count, best * 1e3, best * 1e6 / count);
        }
    } catch (const CWindowsError& error) {
        std::fprintf(stderr, "%s", error.Message().c_str());
        return 1;
    }
    unlink(store.c_str());
    rmdir(folder.c_str());
    return 0;
}
