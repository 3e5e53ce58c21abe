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
// entry an enumeration yields opens or reads back by its name, and every handle
// that was opened closes with 0.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "platform/posix/registry_store.h"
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
    CloseRegistryStore();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        unlink((storePath + suffix).c_str());
    }
}

/// One input's calls and the handles they opened.
class Session {
  public:
    explicit Session(FuzzInput& input) : input_(input) {
        for (int i = 0; i < kSlots; ++i) {
            slots_[i] = nullptr;
        }
        for (int i = 0; i < kFirstOpenSlot; ++i) {
            slots_[i] = kPredefined[i];
        }
        slots_[kBogusSlot] = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x7fff0001u));
    }

    void Run() {
        for (int call = 0; call < kMaxCalls && !input_.Done(); ++call) {
            Step(input_.Byte() % 11);
        }
        // Every handle still open closes with 0, even when its key was deleted.
        for (int i = kFirstOpenSlot; i < kBogusSlot; ++i) {
            if (slots_[i] != nullptr) {
                Require(RegCloseKey(slots_[i]) == ERROR_SUCCESS);
            }
        }
    }

  private:
    HKEY Handle() { return slots_[input_.Byte() % kSlots]; }

    /// A text, or null when absent.
    const char* Text(std::string& text, size_t limit) {
        return input_.OptionalText(limit, text) ? text.c_str() : nullptr;
    }

    /// Keeps a handle that a call opened in the next open slot, closing the
    /// one that was there.
    void Keep(HKEY key) {
        HKEY& slot = slots_[kFirstOpenSlot + next_];
        next_ = (next_ + 1) % (kBogusSlot - kFirstOpenSlot);
        if (slot != nullptr) {
            Require(RegCloseKey(slot) == ERROR_SUCCESS);
        }
        slot = key;
    }

    /// Forgets a handle that was closed, wherever it was kept.
    void Forget(HKEY key) {
        for (int i = kFirstOpenSlot; i < kBogusSlot; ++i) {
            if (slots_[i] == key) {
                slots_[i] = nullptr;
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
        const HKEY parent = Handle();
        std::string text;
        const char* path = Text(text, kMaxName);
        HKEY key = nullptr;
        const LONG result =
            Checked(create ? RegCreateKeyA(parent, path, &key) : RegOpenKeyA(parent, path, &key));
        if (path != nullptr && path[0] == '\\' && result != ERROR_INVALID_HANDLE &&
            result != ERROR_KEY_DELETED) {
            Require(result == ERROR_BAD_PATHNAME);
        }
        if (result != ERROR_SUCCESS) {
            return;
        }
        Require(key != nullptr);
        if (create) {
            ExpectOpens(parent, path, false);
        }
        if (key != parent) {
            Keep(key);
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

    void EnumKey() {
        const HKEY key = Handle();
        const DWORD index = input_.U16() % 64;
        const DWORD capacity = input_.U16() % (kMaxName + 2);
        const DWORD classCapacity = input_.U16() % 4;
        std::unique_ptr<char[]> name(new char[capacity]);
        std::unique_ptr<char[]> className(new char[classCapacity]);
        DWORD length = capacity;
        DWORD classLength = classCapacity;
        const LONG result = Checked(RegEnumKeyExA(key, index, name.get(), &length, nullptr,
                                                  className.get(), &classLength, nullptr));
        if (result == ERROR_SUCCESS) {
            Require(length < capacity && std::strlen(name.get()) == length && length > 0);
            Require(std::strchr(name.get(), '\\') == nullptr);
            ExpectOpens(key, name.get(), false);
        }
    }

    void EnumValue() {
        const HKEY key = Handle();
        const DWORD index = input_.U16() % 64;
        const DWORD capacity = input_.U16() % (kMaxName + 2);
        const DWORD dataCapacity = input_.U16() % (kMaxData + 1);
        std::unique_ptr<char[]> name(new char[capacity]);
        std::unique_ptr<BYTE[]> data(new BYTE[dataCapacity]);
        DWORD length = capacity;
        DWORD size = dataCapacity;
        DWORD type = 0;
        const LONG result = Checked(
            RegEnumValueA(key, index, name.get(), &length, nullptr, &type, data.get(), &size));
        if (result == ERROR_SUCCESS) {
            Require(length < capacity && std::strlen(name.get()) == length);
            Require(size <= dataCapacity);
            ExpectValue(key, name.get(), type,
                        std::string(reinterpret_cast<const char*>(data.get()), size));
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

    /// Walks every subkey and value of a key by index, as a listing does.
    void Walk() {
        const HKEY key = Handle();
        for (DWORD index = 0;; ++index) {
            char name[1024];
            DWORD length = sizeof(name);
            if (Checked(RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr,
                                      nullptr)) != ERROR_SUCCESS) {
                break;
            }
        }
        for (DWORD index = 0;; ++index) {
            char name[1024];
            DWORD length = sizeof(name);
            if (Checked(RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr,
                                      nullptr)) != ERROR_SUCCESS) {
                break;
            }
        }
    }

    FuzzInput& input_;
    HKEY slots_[kSlots];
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
