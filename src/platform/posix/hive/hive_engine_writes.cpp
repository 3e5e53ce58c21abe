// The hive engine's changes: keys made and deleted, values written and
// removed, each through the writer of its hive and where Windows puts it.
#include "platform/posix/failure_detail.h"
#include "platform/posix/file_time.h"
#include "platform/posix/hive/hive_engine.h"
#include "platform/posix/hive/hive_engine_shared.h"
#include "platform/posix/utf16_text.h"

LONG CHiveEngine::ChangedKey(int64_t id, KeyRef& ref) {
    LONG result = Resolve(id, ref);
    if (result == ERROR_SUCCESS && ref.mount == SIZE_MAX && id >= kFirstMergedId) {
        // A change through HKEY_CLASSES_ROOT goes where Windows puts it: to
        // the user's key where the user has one.
        result = Resolve(merged_[static_cast<size_t>(id - kFirstMergedId)].user, ref);
    }
    if (result == ERROR_SUCCESS && ref.mount == SIZE_MAX) {
        return FailWith(ERROR_ACCESS_DENIED,
                        "HKEY_LOCAL_MACHINE and HKEY_USERS hold the hives themselves, which no "
                        "hive file holds: vesk changes nothing there but inside a hive.");
    }
    return result;
}

LONG CHiveEngine::CreateKeyPath(int64_t from, const KeyPath& parts, int64_t& id) {
    // Every name is checked before anything is made.
    std::vector<std::u16string> names(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!WideName(parts[i], names[i])) {
            return Untranslatable("key name " + parts[i]);
        }
        if (names[i].size() > kMaxKeyNameLength) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    KeyRef ref;
    const LONG result = Resolve(from, ref);
    return result == ERROR_SUCCESS ? FollowNames(from, names, 0, id, true) : result;
}

LONG CHiveEngine::DeleteKey(int64_t id) {
    KeyRef ref;
    LONG result = ChangedKey(id, ref);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const int64_t key = IdOf(ref.mount, ref.cell);
    HiveMount& mount = mounts_.Real(ref.mount);
    KeyNode node;
    result = Node(ref, node);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    std::vector<MadeLink> links;
    result = MadeLinks(key, links);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (ref.cell == mount.root || node.subkeyCount > 0 || !links.empty()) {
        return ERROR_ACCESS_DENIED;  // a hive's root, or a key with subkeys
    }
    CHiveWriter* writer = WriterOf(ref.mount, result);
    if (writer != nullptr) {
        result = writer->DeleteKey(ref.cell);
    }
    if (writer != nullptr && result == ERROR_SUCCESS) {
        result = writer->TouchKey(node.parent, FileTimeNow());
    }
    if (result == ERROR_SUCCESS) {
        ++generations_[{ref.mount, ref.cell}];
    }
    return result;
}

LONG CHiveEngine::WriteValue(int64_t key, const std::string& name, DWORD type, const BYTE* data,
                             DWORD size) {
    std::u16string wide;
    std::string bytes;
    const LONG wideResult = WideWriteArguments(name, type, data, size, wide, bytes);
    if (wideResult != ERROR_SUCCESS) {
        return wideResult;
    }
    KeyRef ref;
    LONG result = ChangedKey(key, ref);
    CHiveWriter* writer = result == ERROR_SUCCESS ? WriterOf(ref.mount, result) : nullptr;
    if (writer == nullptr) {
        return result;
    }
    result = writer->SetValue(ref.cell, wide, type, reinterpret_cast<const BYTE*>(bytes.data()),
                              static_cast<DWORD>(bytes.size()));
    return result == ERROR_SUCCESS ? writer->TouchKey(ref.cell, FileTimeNow()) : result;
}

LONG CHiveEngine::RemoveValue(int64_t key, const std::string& name) {
    std::u16string wide;
    if (!WideName(name, wide)) {
        return Untranslatable("value name " + name);
    }
    KeyRef ref;
    LONG result = ChangedKey(key, ref);
    if (result == ERROR_ACCESS_DENIED) {
        ForgetFailureDetail();
        return ERROR_FILE_NOT_FOUND;  // the top keys hold no values
    }
    KeyNode node;
    ValueNode value;
    if (result == ERROR_SUCCESS) {
        result = Node(ref, node);
    }
    if (result == ERROR_SUCCESS) {
        // A missing value is missing whether or not the hive may be written.
        result = CHiveReader(*mounts_.Real(ref.mount).image).FindValue(node, wide, value);
    }
    CHiveWriter* writer = result == ERROR_SUCCESS ? WriterOf(ref.mount, result) : nullptr;
    if (writer == nullptr) {
        return result;
    }
    result = writer->DeleteValue(ref.cell, wide);
    return result == ERROR_SUCCESS ? writer->TouchKey(ref.cell, FileTimeNow()) : result;
}
