// What a read of a Wine prefix's registry files costs: finding one key and
// reading its values (the scan of the key lines and the lines on the key's
// way), and a full read and save of a whole file, as a write does.
// Usage: wine_files_bench PREFIX [benchmark flags]  (PREFIX: a folder with
// system.reg and user.reg, such as a fresh prefix that bench/wine_prefix.py
// or Wine itself makes). Prints times; asserts nothing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/posix/wine_prefix/registry_file_writer.h"
#include "platform/posix/wine_prefix/registry_text.h"

namespace {

/// The time given to every load.
constexpr int64_t kNow = 0x1d9f0c2a5b3c4d0LL;

std::string prefix;

/// The bytes of the prefix's file `name`, read once (the engine maps it; the
/// page cache holds it for every run after the first).
const std::string& FileText(const std::string& name) {
    static std::string texts[2];
    std::string& text = texts[name == "system.reg" ? 0 : 1];
    if (text.empty()) {
        std::ifstream in(prefix + "/" + name, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

/// Loads `name` and reads the values of the key at `path`, as a query does:
/// with one lookup of the whole path, or (`byLevel`) one lookup per level.
void FindKeyAndReadValues(benchmark::State& state, const std::string& name,
                          const std::vector<std::string>& path, bool byLevel) {
    const std::string& text = FileText(name);
    std::vector<std::u16string> parts;
    parts.reserve(path.size());
    for (const std::string& part : path) {
        parts.push_back(Utf16(part));
    }
    const std::vector<std::u16string_view> views(parts.begin(), parts.end());
    while (state.KeepRunning()) {
        CRegistryFile file;
        FileKeyId key = kRootKey;
        bool found = file.Load(text, kNow) == FileStatus::kDone;
        if (byLevel) {
            for (const std::u16string& part : parts) {
                found = found && file.FindSubkey(key, part, key) == FileStatus::kDone;
            }
        } else {
            size_t levels = 0;
            found = found && file.FindDeepestKey(kRootKey, views, key, levels) == FileStatus::kDone;
        }
        const FileValue* value = nullptr;
        if (!found || file.ValueAt(key, 0, value) != FileStatus::kDone) {
            state.SkipWithError("the key is not there, or has no values");
            break;
        }
        benchmark::DoNotOptimize(value->data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

/// Loads `name` only: the header and the scan for key lines.
void LoadOnly(benchmark::State& state, const std::string& name) {
    const std::string& text = FileText(name);
    while (state.KeepRunning()) {
        CRegistryFile file;
        benchmark::DoNotOptimize(file.Load(text, kNow));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

/// Loads `name`, reads all of it and saves it, as a write does.
void ReadAllAndSave(benchmark::State& state, const std::string& name) {
    const std::string& text = FileText(name);
    while (state.KeepRunning()) {
        CRegistryFile file;
        std::string saved;
        if (file.Load(text, kNow) != FileStatus::kDone ||
            SaveRegistryFile(file, saved) != FileStatus::kDone) {
            state.SkipWithError(file.Error().what.c_str());
            break;
        }
        benchmark::DoNotOptimize(saved.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: wine_files_bench PREFIX [benchmark flags]\n");
        return 2;
    }
    prefix = argv[1];
    benchmark::RegisterBenchmark("LoadOnly/system.reg", LoadOnly, "system.reg")
        ->Unit(benchmark::kMicrosecond);
    const struct {
        const char* name;
        const char* file;
        std::vector<std::string> path;
    } lookups[] = {
        {"system.reg/Environment",
         "system.reg",
         {"System", "CurrentControlSet", "Control", "Session Manager", "Environment"}},
        {"system.reg/CLSID",
         "system.reg",
         {"Software", "Classes", "CLSID", "{0000031A-0000-0000-C000-000000000046}"}},
        {"user.reg/Fonts", "user.reg", {"Software", "Wine", "Fonts"}},
    };
    for (const auto& lookup : lookups) {
        for (const bool byLevel : {false, true}) {
            const std::string title =
                (byLevel ? "FindKeyByLevelAndReadValues/" : "FindKeyAndReadValues/") +
                std::string(lookup.name);
            benchmark::RegisterBenchmark(title.c_str(), FindKeyAndReadValues, lookup.file,
                                         lookup.path, byLevel)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RegisterBenchmark("ReadAllAndSave/user.reg", ReadAllAndSave, "user.reg")
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ReadAllAndSave/system.reg", ReadAllAndSave, "system.reg")
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
