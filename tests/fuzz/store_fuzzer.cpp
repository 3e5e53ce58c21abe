// Fuzz target: the stand-in's registry functions, a sequence of calls decoded
// from the input, on a fresh store in a temporary folder for every input.
//
// Input: up to 64 calls, each an operation byte (modulo 11) and its operands:
// handles are slot bytes (modulo 17: 0-6 the predefined keys, 7 null, 8-15 the
// keys opened so far, 16 a handle that was never handed out), names and paths
// are 16-bit lengths (0xFFFF: null) followed by the bytes, sizes and indexes
// are 16-bit numbers. Output buffers are heap blocks of exactly the size the
// call is told, so a write past one is caught.
// Checks, besides the sanitizers: every result is one that a healthy store can
// give; an ERROR_MORE_DATA comes with the size that was needed; what is written
// reads back the same, what is created opens, what is deleted is gone, every
// entry an enumeration yields opens or reads back by its name, an enumeration
// gives the same answer as one through a fresh handle to the same key (which
// has no walk to keep its place in), a walk is sorted and free of repeats, and
// every handle that was opened closes with 0.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/posix/key_paths.h"
#include "platform/posix/store/key_tree.h"
#include "platform/posix/engine_choice.h"
#include "platform/posix/store/store_file.h"
#include "platform/win32.h"

namespace {

constexpr int kMaxCalls = 64;
constexpr size_t kMaxName = 300;
constexpr size_t kMaxData = 4096;
constexpr int kSlots = 17;
constexpr int kFirstOpenSlot = 8;
constexpr int kBogusSlot = 16;

const HKEY kPredefined[] = {
    HKEY_CLASSES_ROOT,   HKEY_CURRENT_USER,     HKEY_LOCAL_MACHINE, HKEY_USERS,
    HKEY_CURRENT_CONFIG, HKEY_PERFORMANCE_DATA, HKEY_DYN_DATA,      nullptr};

std::string storeFolder;
std::string storePath;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

/// Whether a healthy store may answer a call with `code`; a store error (1009,
/// 1016) or anything else means that the stand-in broke its own store.
bool Plausible(LONG code) {
    switch (code) {
        case ERROR_SUCCESS:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_PARAMETER:
        case ERROR_BAD_PATHNAME:
        case ERROR_MORE_DATA:
        case ERROR_NO_MORE_ITEMS:
        case ERROR_KEY_DELETED:
            return true;
        default:
            return false;
    }
}

LONG Checked(LONG code) {
    Require(Plausible(code));
    return code;
}

/// Removes the store's files, so the next call creates a fresh store.
void RemoveStore() {
    CloseRegistryEngine();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        unlink((storePath + suffix).c_str());
    }
}

/// A handle the calls can use, and where a second, fresh handle to the same
/// key can be opened from: `path` below the predefined key `root`.
struct Slot {
    HKEY key = nullptr;
    HKEY root = nullptr;  ///< null when there is no other way to the key
    std::string path;
};

/// One input's calls and the handles they opened.
class Session {
  public:
    explicit Session(FuzzInput& input) : input_(input) {
        for (int i = 0; i < kFirstOpenSlot; ++i) {
            slots_[i].key = kPredefined[i];
        }
        // The predefined keys that another name also leads to.
        slots_[0].root = HKEY_LOCAL_MACHINE;
        slots_[0].path = "Software\\Classes";
        slots_[1].root = HKEY_USERS;
        slots_[1].path = CurrentLoginName();
        slots_[4].root = HKEY_LOCAL_MACHINE;
        slots_[4].path = "System\\CurrentControlSet\\Hardware Profiles\\Current";
        slots_[kBogusSlot].key = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x7fff0001u));
    }

    void Run() {
        for (int call = 0; call < kMaxCalls && !input_.Done(); ++call) {
            Step(input_.Byte() % 11);
        }
        // Every handle still open closes with 0, even when its key was deleted.
        for (int i = kFirstOpenSlot; i < kBogusSlot; ++i) {
            if (slots_[i].key != nullptr) {
                Require(RegCloseKey(slots_[i].key) == ERROR_SUCCESS);
            }
        }
    }

  private:
    Slot& Pick() { return slots_[input_.Byte() % kSlots]; }
    HKEY Handle() { return Pick().key; }

    /// A second handle to the key of `slot`, with walks of its own, or null
    /// when there is no other way to that key or it cannot be opened now.
    static HKEY Fresh(const Slot& slot) {
        if (slot.root == nullptr) {
            return nullptr;
        }
        HKEY key = nullptr;
        if (RegOpenKeyA(slot.root, slot.path.c_str(), &key) != ERROR_SUCCESS || key == slot.root) {
            return nullptr;
        }
        return key;
    }

    /// A text, or null when absent.
    const char* Text(std::string& text, size_t limit) {
        return input_.OptionalText(limit, text) ? text.c_str() : nullptr;
    }

    /// Keeps a handle that a call opened, as `path` below `parent`, in the
    /// next open slot, closing the one that was there.
    void Keep(HKEY key, const Slot& parent, const char* path) {
        Slot kept;
        kept.key = key;
        kept.root = parent.root;
        kept.path = parent.path;
        if (kept.root == nullptr && IsRoot(parent.key)) {
            kept.root = parent.key;
        }
        if (path != nullptr && path[0] != '\0') {
            kept.path += (kept.path.empty() ? "" : "\\") + std::string(path);
        }
        Slot& slot = slots_[kFirstOpenSlot + next_];
        next_ = (next_ + 1) % (kBogusSlot - kFirstOpenSlot);
        if (slot.key != nullptr) {
            Require(RegCloseKey(slot.key) == ERROR_SUCCESS);
        }
        slot = kept;
    }

    /// Whether `key` is a predefined key that the stand-in serves.
    static bool IsRoot(HKEY key) {
        return std::find(kPredefined, kPredefined + 5, key) != kPredefined + 5;
    }

    /// Forgets a handle that was closed, wherever it was kept.
    void Forget(HKEY key) {
        for (int i = kFirstOpenSlot; i < kBogusSlot; ++i) {
            if (slots_[i].key == key) {
                slots_[i] = Slot();
            }
        }
    }

    /// Checks that `path` opens below `parent` (or, with `gone`, that it is
    /// not found there) and closes what it opened.
    void ExpectOpens(HKEY parent, const char* path, bool gone) {
        HKEY key = nullptr;
        const LONG result = Checked(RegOpenKeyA(parent, path, &key));
        Require(gone ? result == ERROR_FILE_NOT_FOUND : result == ERROR_SUCCESS);
        if (result == ERROR_SUCCESS && key != parent) {
            Require(RegCloseKey(key) == ERROR_SUCCESS);
        }
    }

    /// Checks that the value `name` of `key` has `type` and `data`.
    static void ExpectValue(HKEY key, const char* name, DWORD type, const std::string& data) {
        std::unique_ptr<BYTE[]> buffer(new BYTE[data.size() + 1]);
        DWORD size = static_cast<DWORD>(data.size());
        DWORD readType = 0;
        Require(RegQueryValueExA(key, name, nullptr, &readType, buffer.get(), &size) ==
                ERROR_SUCCESS);
        Require(readType == type && size == data.size());
        Require(std::memcmp(buffer.get(), data.data(), data.size()) == 0);
    }

    void Step(int operation) {
        switch (operation) {
            case 0:
            case 1:
                OpenOrCreate(operation == 1);
                break;
            case 2:
                Close();
                break;
            case 3:
                Query();
                break;
            case 4:
                Set();
                break;
            case 5:
                EnumKey();
                break;
            case 6:
                EnumValue();
                break;
            case 7:
                DeleteKey();
                break;
            case 8:
                DeleteValue();
                break;
            case 9:
                SetLongName();
                break;
            default:
                Walk();
                break;
        }
    }

    void OpenOrCreate(bool create) {
        const Slot parentSlot = Pick();
        const HKEY parent = parentSlot.key;
        std::string text;
        const char* path = Text(text, kMaxName);
        HKEY key = nullptr;
        const LONG result =
            Checked(create ? RegCreateKeyA(parent, path, &key) : RegOpenKeyA(parent, path, &key));
        // A leading backslash makes a path invalid, but for an open below
        // HKEY_CLASSES_ROOT itself, which takes one as if it were not there.
        const bool skipsBackslash = !create && parent == HKEY_CLASSES_ROOT && path != nullptr &&
                                    path[0] == '\\' && path[1] != '\\';
        if (path != nullptr && path[0] == '\\' && !skipsBackslash &&
            result != ERROR_INVALID_HANDLE && result != ERROR_KEY_DELETED) {
            Require(result == ERROR_BAD_PATHNAME);
        }
        if (result != ERROR_SUCCESS) {
            return;
        }
        if (path == nullptr || path[0] == '\0') {
            // With no path an open hands the parent back as it was given,
            // unchecked, null included; a create checks it and opens its key.
            Require(create ? key != nullptr : key == parent);
        } else {
            Require(key != nullptr);
        }
        if (create) {
            ExpectOpens(parent, path, false);
        }
        if (key != parent) {
            Keep(key, parentSlot, path);
        }
    }

    void Close() {
        const HKEY key = Handle();
        if (Checked(RegCloseKey(key)) == ERROR_SUCCESS) {
            Forget(key);
        }
    }

    void Query() {
        const HKEY key = Handle();
        std::string text;
        const char* name = Text(text, kMaxName);
        const DWORD capacity = input_.U16() % (kMaxData + 1);
        std::unique_ptr<BYTE[]> buffer(new BYTE[capacity]);
        DWORD size = capacity;
        DWORD type = 0;
        const LONG result =
            Checked(RegQueryValueExA(key, name, nullptr, &type, buffer.get(), &size));
        if (result == ERROR_MORE_DATA) {
            Require(size > capacity);
        }
        if (result == ERROR_SUCCESS) {
            Require(size <= capacity);
        }
    }

    void Set() {
        const HKEY key = Handle();
        std::string text;
        const char* name = Text(text, kMaxName);
        const DWORD type = input_.U32();
        const std::string data = input_.Text(kMaxData);
        // The data in a block of its own exact size.
        std::unique_ptr<BYTE[]> buffer(new BYTE[data.size()]);
        std::memcpy(buffer.get(), data.data(), data.size());
        const LONG result = Checked(
            RegSetValueExA(key, name, 0, type, buffer.get(), static_cast<DWORD>(data.size())));
        if (result == ERROR_SUCCESS) {
            ExpectValue(key, name, type, data);
        }
    }

    /// A value name at the registry's limit of 16,383 bytes, or just past it.
    void SetLongName() {
        const HKEY key = Handle();
        const size_t length = 16380 + input_.Byte() % 8;
        const std::string name(length, 'N');
        const BYTE data[] = {1, 2, 3, 4};
        const LONG result = Checked(RegSetValueExA(key, name.c_str(), 0, REG_DWORD, data, 4));
        if (length >= 16384 && result != ERROR_INVALID_HANDLE && result != ERROR_KEY_DELETED) {
            Require(result == ERROR_INVALID_PARAMETER);
        } else if (result == ERROR_SUCCESS) {
            ExpectValue(key, name.c_str(), REG_DWORD, std::string("\x01\x02\x03\x04", 4));
        }
    }

    /// One RegEnumKeyExA with buffers of the given capacities.
    static LONG EnumKeyAt(HKEY key, DWORD index, DWORD capacity, DWORD classCapacity,
                          std::string& name, DWORD& length) {
        std::unique_ptr<char[]> buffer(new char[capacity]);
        std::unique_ptr<char[]> className(new char[classCapacity]);
        length = capacity;
        DWORD classLength = classCapacity;
        const LONG result = Checked(RegEnumKeyExA(key, index, buffer.get(), &length, nullptr,
                                                  className.get(), &classLength, nullptr));
        if (result == ERROR_SUCCESS) {
            Require(length < capacity && std::strlen(buffer.get()) == length);
            name.assign(buffer.get(), length);
        }
        return result;
    }

    void EnumKey() {
        const Slot& slot = Pick();
        const DWORD index = input_.U16() % 64;
        const DWORD capacity = input_.U16() % (kMaxName + 2);
        const DWORD classCapacity = input_.U16() % 4;
        std::string name;
        DWORD length = 0;
        const LONG result = EnumKeyAt(slot.key, index, capacity, classCapacity, name, length);
        if (result == ERROR_SUCCESS) {
            Require(!name.empty() && name.find('\\') == std::string::npos);
            ExpectOpens(slot.key, name.c_str(), false);
        }
        if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA && result != ERROR_NO_MORE_ITEMS) {
            return;
        }
        if (const HKEY fresh = Fresh(slot)) {
            std::string freshName;
            DWORD freshLength = 0;
            Require(EnumKeyAt(fresh, index, capacity, classCapacity, freshName, freshLength) ==
                    result);
            Require(freshName == name && freshLength == length);
            Require(RegCloseKey(fresh) == ERROR_SUCCESS);
        }
    }

    /// One RegEnumValueA with buffers of the given capacities.
    static LONG EnumValueAt(HKEY key, DWORD index, DWORD capacity, DWORD dataCapacity,
                            std::string& name, DWORD& type, std::string& data) {
        std::unique_ptr<char[]> buffer(new char[capacity]);
        std::unique_ptr<BYTE[]> bytes(new BYTE[dataCapacity]);
        DWORD length = capacity;
        DWORD size = dataCapacity;
        type = 0;
        const LONG result = Checked(
            RegEnumValueA(key, index, buffer.get(), &length, nullptr, &type, bytes.get(), &size));
        if (result == ERROR_SUCCESS) {
            Require(length < capacity && std::strlen(buffer.get()) == length);
            Require(size <= dataCapacity);
            name.assign(buffer.get(), length);
            data.assign(reinterpret_cast<const char*>(bytes.get()), size);
        }
        return result;
    }

    void EnumValue() {
        const Slot& slot = Pick();
        const DWORD index = input_.U16() % 64;
        const DWORD capacity = input_.U16() % (kMaxName + 2);
        const DWORD dataCapacity = input_.U16() % (kMaxData + 1);
        std::string name;
        std::string data;
        DWORD type = 0;
        const LONG result = EnumValueAt(slot.key, index, capacity, dataCapacity, name, type, data);
        if (result == ERROR_SUCCESS) {
            ExpectValue(slot.key, name.c_str(), type, data);
        }
        if (result != ERROR_SUCCESS && result != ERROR_NO_MORE_ITEMS) {
            return;
        }
        if (const HKEY fresh = Fresh(slot)) {
            std::string freshName;
            std::string freshData;
            DWORD freshType = 0;
            Require(EnumValueAt(fresh, index, capacity, dataCapacity, freshName, freshType,
                                freshData) == result);
            Require(freshName == name && freshType == type && freshData == data);
            Require(RegCloseKey(fresh) == ERROR_SUCCESS);
        }
    }

    void DeleteKey() {
        const HKEY key = Handle();
        std::string text;
        const char* path = Text(text, kMaxName);
        const LONG result = Checked(RegDeleteKeyA(key, path));
        if (result == ERROR_SUCCESS && path != nullptr && path[0] != '\0') {
            ExpectOpens(key, path, true);
        }
    }

    void DeleteValue() {
        const HKEY key = Handle();
        std::string text;
        const char* name = Text(text, kMaxName);
        if (Checked(RegDeleteValueA(key, name)) == ERROR_SUCCESS) {
            DWORD size = 0;
            Require(RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) ==
                    ERROR_FILE_NOT_FOUND);
        }
    }

    /// The names of a key's subkeys (or values), walked by index from 0 to the
    /// end as a listing does; stops at the first failure.
    static std::vector<std::string> WalkNames(HKEY key, bool values) {
        std::vector<std::string> names;
        for (DWORD index = 0;; ++index) {
            char name[1024];
            DWORD length = sizeof(name);
            const LONG result = Checked(
                values
                    ? RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr)
                    : RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr));
            if (result != ERROR_SUCCESS) {
                return names;
            }
            names.emplace_back(name, length);
        }
    }

    /// Walks a key's subkeys and values: no name twice, the subkeys in the
    /// order of their upper-case folded names, and the same entries again when
    /// asked for by index from the last back to the first.
    void Walk() {
        const HKEY key = Handle();
        for (const bool values : {false, true}) {
            const std::vector<std::string> names = WalkNames(key, values);
            std::vector<std::string> folded(names.size());
            std::transform(names.begin(), names.end(), folded.begin(), FoldName);
            Require(std::set<std::string>(folded.begin(), folded.end()).size() == folded.size());
            Require(values || std::is_sorted(folded.begin(), folded.end()));
            for (DWORD index = static_cast<DWORD>(names.size()); index-- > 0;) {
                char name[1024];
                DWORD length = sizeof(name);
                Require((values ? RegEnumValueA(key, index, name, &length, nullptr, nullptr,
                                                nullptr, nullptr)
                                : RegEnumKeyExA(key, index, name, &length, nullptr, nullptr,
                                                nullptr, nullptr)) == ERROR_SUCCESS);
                Require(names[index] == std::string(name, length));
            }
        }
    }

    FuzzInput& input_;
    Slot slots_[kSlots];
    int next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A folder of its own, in memory where there is one, since every write of
    // the store waits for the disk.
    const char* parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    std::string pattern = std::string(parent != nullptr ? parent : "/tmp") + "/vesk-fuzz-XXXXXX";
    Require(mkdtemp(&pattern[0]) != nullptr);
    storeFolder = pattern;
    storePath = storeFolder + "/registry.db";
    setenv("VESK_REGISTRY", storePath.c_str(), 1);
    std::atexit([] {
        RemoveStore();
        rmdir(storeFolder.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    RemoveStore();
    Session(input).Run();
    return 0;
}
