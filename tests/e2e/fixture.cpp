// vesk_fixture: puts in place, reads back and removes the registry state of
// the end-to-end cases through the platform's own registry functions, so that
// one source serves the native stand-in and the Windows registry alike.
//
//   vesk_fixture mkkey KEY                       create KEY and every level above it
//   vesk_fixture put KEY HEXNAME TYPE HEXDATA    create KEY, then write one value
//   vesk_fixture dump KEY                        print KEY's subtree, one sorted line each
//   vesk_fixture walk KEY                        the same lines in the order of the walk
//   vesk_fixture wipe KEY                        delete KEY's subtree; a missing KEY is fine
//
// KEY is ROOT\path (HKCU\Software\VeskTest\case). Names and data travel in
// hex (an empty text is "-") so that any byte survives every command line.
// dump prints "missing" for a missing KEY, else "key PATH" for each key and
// "value PATH NAME TYPE DATA" for each value, PATH relative to KEY, all in hex.
// walk prints them as the enumerations hand them out, depth first (each key,
// its values, then its subkeys), and goes on past a key that cannot be opened
// or walked, with "failed PATH CALL CODE" in its place.
// Exit status: 0 done, 1 a registry call failed (reported), 2 bad usage.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "registry/root_keys.h"

namespace {

/// A failed registry call: the operation and its code.
struct Failure {
    std::string what;
    LONG code;
};

void Check(LONG result, const std::string& what) {
    if (result != ERROR_SUCCESS) {
        throw Failure{what, result};
    }
}

/// Bytes in lowercase hex, or "-" for none.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    if (bytes.empty()) {
        return "-";
    }
    std::string text;
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/// Decodes hex ("-" is empty) into `bytes`; false when it is not hex.
bool Unhex(const std::string& text, std::string& bytes) {
    bytes.clear();
    if (text == "-") {
        return true;
    }
    if (text.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

/// KEY split into its root key and the path below it; false for an unknown root.
bool SplitKey(const std::string& key, HKEY& root, std::string& path) {
    const size_t backslash = key.find('\\');
    const std::string rootName = key.substr(0, backslash);
    root = LookupRootKey(rootName.c_str());
    path = backslash == std::string::npos ? std::string() : key.substr(backslash + 1);
    return root != nullptr;
}

/// An open key, closed at the end of its scope.
class OpenKey {
  public:
    OpenKey() = default;
    ~OpenKey() {
        if (handle != nullptr) {
            RegCloseKey(handle);
        }
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    HKEY handle = nullptr;
};

/// The name of subkey `index`: 0 with it, ERROR_NO_MORE_ITEMS past the last
/// one, or the code of the failure.
LONG FindSubkeyName(HKEY key, DWORD index, std::string& name) {
    char buffer[1024];
    DWORD length = sizeof(buffer);
    const LONG result =
        RegEnumKeyExA(key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_SUCCESS) {
        name.assign(buffer, length);
    }
    return result;
}

/// The name of subkey `index`, or false past the last one; a failure throws.
bool SubkeyName(HKEY key, DWORD index, std::string& name) {
    const LONG result = FindSubkeyName(key, index, name);
    if (result == ERROR_NO_MORE_ITEMS) {
        return false;
    }
    Check(result, "RegEnumKeyExA");
    return true;
}

/// The line that stands for a part of the walk that failed.
std::string FailedLine(const std::string& path, const Failure& failure) {
    return "failed " + Hex(path) + " " + failure.what + " " + std::to_string(failure.code);
}

/// Appends the dump lines of `key` (at `path` below the dumped key) and of
/// its subtree. A failing call throws, or with `goOn` leaves its FailedLine.
void DumpKey(HKEY key, const std::string& path, bool goOn, std::vector<std::string>& lines) {
    lines.push_back("key " + Hex(path));
    std::vector<char> name(16384 + 1);
    std::vector<BYTE> data(65536);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        const LONG result =
            RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (goOn && result != ERROR_SUCCESS) {
            lines.push_back(FailedLine(path, Failure{"RegEnumValueA", result}));
            break;
        }
        Check(result, "RegEnumValueA");
        const std::string bytes(reinterpret_cast<const char*>(data.data()), size);
        lines.push_back("value " + Hex(path) + " " + Hex(std::string(name.data(), nameLength)) +
                        " " + std::to_string(type) + " " + Hex(bytes));
    }
    std::string subkey;
    for (DWORD index = 0;; ++index) {
        const LONG found = FindSubkeyName(key, index, subkey);
        if (found == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (goOn && found != ERROR_SUCCESS) {
            lines.push_back(FailedLine(path, Failure{"RegEnumKeyExA", found}));
            break;
        }
        Check(found, "RegEnumKeyExA");
        std::string childPath = path;
        if (!childPath.empty()) {
            childPath += '\\';
        }
        childPath += subkey;
        OpenKey child;
        const LONG opened = RegOpenKeyA(key, subkey.c_str(), &child.handle);
        if (goOn && opened != ERROR_SUCCESS) {
            lines.push_back(FailedLine(childPath, Failure{"RegOpenKeyA", opened}));
            continue;
        }
        Check(opened, "RegOpenKeyA");
        DumpKey(child.handle, childPath, goOn, lines);
    }
}

/// Deletes every subkey of `key`, deepest first.
void WipeSubkeys(HKEY key) {
    std::string subkey;
    while (SubkeyName(key, 0, subkey)) {
        {
            OpenKey child;
            Check(RegOpenKeyA(key, subkey.c_str(), &child.handle), "RegOpenKeyA");
            WipeSubkeys(child.handle);
        }
        Check(RegDeleteKeyA(key, subkey.c_str()), "RegDeleteKeyA");
    }
}

int Usage() {
    std::fputs(
        "usage: vesk_fixture mkkey KEY | put KEY HEXNAME TYPE HEXDATA | dump KEY | walk KEY |"
        " wipe KEY\n",
        stderr);
    return 2;
}

int Run(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        return Usage();
    }
    const std::string& command = args[0];
    HKEY root = nullptr;
    std::string path;
    if (!SplitKey(args[1], root, path)) {
        return Usage();
    }
    if (command == "mkkey" && args.size() == 2) {
        OpenKey key;
        Check(RegCreateKeyA(root, path.c_str(), &key.handle), "RegCreateKeyA");
        return 0;
    }
    if (command == "put" && args.size() == 5) {
        std::string name;
        std::string data;
        if (!Unhex(args[2], name) || !Unhex(args[4], data) || name.find('\0') != name.npos) {
            return Usage();
        }
        const DWORD type = static_cast<DWORD>(std::stoul(args[3]));
        OpenKey key;
        Check(RegCreateKeyA(root, path.c_str(), &key.handle), "RegCreateKeyA");
        Check(RegSetValueExA(key.handle, name.c_str(), 0, type,
                             reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              "RegSetValueExA");
        return 0;
    }
    if ((command == "dump" || command == "walk") && args.size() == 2) {
        OpenKey key;
        const LONG opened = RegOpenKeyA(root, path.c_str(), &key.handle);
        if (opened == ERROR_FILE_NOT_FOUND) {
            std::puts("missing");
            return 0;
        }
        Check(opened, "RegOpenKeyA");
        std::vector<std::string> lines;
        const bool walk = command == "walk";
        DumpKey(key.handle, "", walk, lines);
        if (!walk) {
            std::sort(lines.begin(), lines.end());
        }
        for (const std::string& line : lines) {
            std::puts(line.c_str());
        }
        return 0;
    }
    if (command == "wipe" && args.size() == 2) {
        if (path.empty()) {
            return Usage();  // a root key is never wiped
        }
        {
            OpenKey key;
            const LONG opened = RegOpenKeyA(root, path.c_str(), &key.handle);
            if (opened == ERROR_FILE_NOT_FOUND) {
                return 0;
            }
            Check(opened, "RegOpenKeyA");
            WipeSubkeys(key.handle);
        }
        const size_t split = path.rfind('\\');
        OpenKey parent;
        Check(RegOpenKeyA(root, split == path.npos ? "" : path.substr(0, split).c_str(),
                          &parent.handle),
              "RegOpenKeyA");
        Check(RegDeleteKeyA(parent.handle, path.substr(split == path.npos ? 0 : split + 1).c_str()),
              "RegDeleteKeyA");
        return 0;
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Failure& failure) {
        std::fprintf(stderr, "vesk_fixture: %s failed with code %ld\n", failure.what.c_str(),
                     static_cast<long>(failure.code));
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vesk_fixture: %s\n", error.what());
        return 2;
    }
}
