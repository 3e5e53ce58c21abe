// Prints every key and value of a hive as the hive reader reads it, for the
// witnesses (witness_test.py) to compare with what hivex reads: one line per
// key, "K", its path from the root and its write time; one per value, "V",
// its name, type, size and data in hex. Names are UTF-8 with bytes below 32
// and the backslash as \xNN. With logs after the hive, they are replayed
// first, and a line "R" says what the replay did.
// Usage: hive_dump HIVE [LOG1 [LOG2]]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/posix/failure_detail.h"
#include "platform/posix/hive/hive_logs.h"
#include "platform/posix/hive/hive_reader.h"

namespace {

/// `text` with bytes below 32 and the backslash escaped.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || c == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

/// The name as printed: UTF-8 escaped, or <1113> when UTF-8 cannot carry it.
std::string Printed(const StoredName& name) {
    std::string utf8;
    if (AppendHiveText(name.ToUnits(), utf8) != ERROR_SUCCESS) {
        return "<1113>";
    }
    return Escaped(utf8);
}

/// Fails the dump with the reader's code and detail.
int Fail(LONG code) {
    const char* detail = FailureDetail(static_cast<DWORD>(code));
    std::printf("E %d %s\n", static_cast<int>(code), detail != nullptr ? detail : "");
    return 1;
}

/// Prints key `node`, at `path`, its values and, depth first, its subkeys.
LONG Dump(const CHiveReader& reader, const KeyNode& node, const std::string& path) {
    std::printf("K %s %lld\n", path.c_str(), static_cast<long long>(node.written));
    for (uint32_t index = 0; index < node.valueCount; ++index) {
        ValueNode value;
        LONG result = reader.ValueAt(node, index, value);
        std::string data;
        if (result == ERROR_SUCCESS) {
            result = reader.ValueData(value, data);
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
        std::printf("V %s %u %u ", Printed(value.name).c_str(), static_cast<unsigned>(value.type),
                    static_cast<unsigned>(value.size));
        for (char c : data) {
            std::printf("%02x", static_cast<unsigned char>(c));
        }
        std::printf("\n");
    }
    std::vector<HiveKey> subkeys;
    LONG result = reader.Subkeys(node, subkeys);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    for (HiveKey cell : subkeys) {
        KeyNode subkey;
        result = reader.Key(cell, subkey);
        if (result == ERROR_SUCCESS) {
            result = reader.CheckChild(node, subkey);
        }
        if (result == ERROR_SUCCESS) {
            result = Dump(reader, subkey, path + "\\" + Printed(subkey.name));
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: hive_dump HIVE [LOG1 [LOG2]]\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 2;
    }
    CHiveImage image;
    LONG result = image.Open(fd, argv[1]);
    if (result != ERROR_SUCCESS) {
        return Fail(result);
    }
    if (argc > 2) {
        std::vector<HiveLogFile> logs;
        for (int i = 2; i < argc; ++i) {
            const int logFd = open(argv[i], O_RDONLY | O_CLOEXEC);
            if (logFd < 0) {
                std::perror(argv[i]);
                return 2;
            }
            logs.push_back({argv[i], logFd});
        }
        HiveRecovery recovery;
        result = ReplayHiveLogs(image, logs, recovery);
        if (result != ERROR_SUCCESS) {
            return Fail(result);
        }
        std::printf("R dirty=%d recovered=%d sequence=%u..%u\n", recovery.wasDirty ? 1 : 0,
                    recovery.recovered ? 1 : 0, static_cast<unsigned>(recovery.firstSequence),
                    static_cast<unsigned>(recovery.lastSequence));
        for (const HiveLogFile& log : logs) {
            close(log.fd);
        }
    }
    const CHiveReader reader(image);
    HiveKey root = 0;
    KeyNode node;
    result = reader.Root(root);
    if (result == ERROR_SUCCESS) {
        result = reader.Key(root, node);
    }
    if (result == ERROR_SUCCESS) {
        result = Dump(reader, node, "");
    }
    close(fd);
    return result == ERROR_SUCCESS ? 0 : Fail(result);
}
