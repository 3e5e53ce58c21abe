// Fuzz target: the hive reader and the replay of a hive's log.
//
// Input: a hive file, then, after the marker "vesk-log" where there is one,
// a log file for it.
// Checks, besides the sanitizers: the log is replayed or refused with 1009,
// and a replay leaves a clean base block; a walk of every key and value list
// (each list once: a hostile hive may name one from many places) ends within
// a bound of the input's size, and every failure is 1009 (or 1113 for a name
// UTF-8 cannot carry); the first subkeys and values of each key are found
// again by their names (or, for a subkey whose hash or hint is wrong, not
// found).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <set>
#include <string_view>
#include <vector>

#include "platform/posix/hive/hive_logs.h"
#include "platform/posix/hive/hive_names.h"
#include "platform/posix/hive/hive_reader.h"
#include "platform/posix/trusted_files.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

/// A memory file holding `bytes`.
CDescriptor MemoryFile(std::string_view bytes) {
    CDescriptor fd(memfd_create("fuzz", MFD_CLOEXEC));
    Require(fd.IsOpen());
    Require(write(fd.Get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    return fd;
}

/// Whether `result` is a failure the reader may give for a hostile hive.
bool Allowed(LONG result) {
    return result == ERROR_SUCCESS || result == ERROR_BADDB;
}

/// How many of a key's subkeys and values are looked up again by name.
constexpr uint32_t kLookups = 64;

/// What a walk has seen: each key and list is walked once.
struct Seen {
    std::set<uint32_t> keys;
    std::set<uint32_t> lists;
    size_t budget;
};

/// Walks `key` and below, at most `seen.budget` steps in all; false once it fails.
bool Walk(const CHiveReader& reader, const KeyNode& key, Seen& seen) {
    Require(seen.budget > 0);
    --seen.budget;
    if (!seen.keys.insert(key.cell).second) {
        return true;
    }
    const bool newValues = key.valueCount == 0 || seen.lists.insert(key.valueList).second;
    for (uint32_t index = 0; newValues && index < key.valueCount; ++index) {
        Require(seen.budget > 0);
        --seen.budget;
        ValueNode value;
        std::string data;
        LONG result = reader.ValueAt(key, index, value);
        if (result == ERROR_SUCCESS) {
            result = reader.ValueData(value, data);
        }
        Require(Allowed(result));
        if (result != ERROR_SUCCESS) {
            return false;
        }
        Require(data.size() == value.size);
        if (index < kLookups) {
            ValueNode found;
            result = reader.FindValue(key, value.name.ToUnits(), found);
            Require(Allowed(result));
            Require(result != ERROR_SUCCESS ||
                    SameHiveName(found.name.ToUnits(), value.name.ToUnits()));
        }
    }
    std::u16string className;
    bool hasClass = false;
    Require(Allowed(reader.ClassName(key, className, hasClass)));
    SecurityNode security;
    Require(Allowed(reader.Security(key, security)));
    if (key.subkeyCount != 0 && !seen.lists.insert(key.subkeyList).second) {
        return true;
    }
    std::vector<HiveKey> subkeys;
    LONG result = reader.Subkeys(key, subkeys);
    Require(Allowed(result));
    for (size_t i = 0; result == ERROR_SUCCESS && i < subkeys.size(); ++i) {
        Require(seen.budget > 0);
        --seen.budget;
        KeyNode subkey;
        result = i < kLookups ? reader.SubkeyAt(key, static_cast<uint32_t>(i), subkey)
                              : reader.Key(subkeys[i], subkey);
        if (result == ERROR_SUCCESS && i >= kLookups) {
            result = reader.CheckChild(key, subkey);
        }
        Require(Allowed(result));
        if (result != ERROR_SUCCESS) {
            return false;
        }
        Require(subkey.cell == subkeys[i]);
        std::string utf8;
        const LONG named = AppendHiveText(subkey.name.ToUnits(), utf8);
        Require(named == ERROR_SUCCESS || named == ERROR_NO_UNICODE_TRANSLATION);
        if (i < kLookups) {
            KeyNode found;
            // A wrong hash or hint hides a key from lookups, as in Windows.
            const LONG lookup = reader.FindSubkey(key, subkey.name.ToUnits(), found);
            Require(Allowed(lookup) || lookup == ERROR_FILE_NOT_FOUND);
            Require(lookup != ERROR_SUCCESS ||
                    SameHiveName(found.name.ToUnits(), subkey.name.ToUnits()));
        }
        if (!Walk(reader, subkey, seen)) {
            return false;
        }
    }
    return result == ERROR_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t marker = input.find("vesk-log");
    const std::string_view hiveBytes = input.substr(0, marker);
    CDescriptor hiveFd = MemoryFile(hiveBytes);
    CHiveImage image;
    const LONG opened = image.Open(hiveFd.Get(), "fuzz.hive");
    Require(Allowed(opened));
    if (opened != ERROR_SUCCESS) {
        return 0;
    }
    if (marker != std::string_view::npos) {
        CDescriptor logFd = MemoryFile(input.substr(marker + 8));
        HiveRecovery recovery;
        const LONG replayed = ReplayHiveLogs(image, {{"fuzz.log", logFd.Get()}}, recovery);
        Require(Allowed(replayed));
        Require(replayed != ERROR_SUCCESS || !recovery.recovered || !image.IsDirty());
    }
    const CHiveReader reader(image);
    HiveKey root = 0;
    KeyNode node;
    LONG result = reader.Root(root);
    if (result == ERROR_SUCCESS) {
        result = reader.Key(root, node);
    }
    Require(Allowed(result));
    if (result == ERROR_SUCCESS) {
        // Each step is a key or an element of a list that no other step
        // reads, 4 bytes of the hive at least: a bound of its size.
        Seen seen{{}, {}, image.Length() + 64};
        Walk(reader, node, seen);
    }
    return 0;
}
