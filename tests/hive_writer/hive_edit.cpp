// Changes a hive with the hive writer, as the engine would, for the tests that
// read the result with other programs (writer_witness_test.py) and kill the
// writer on the way (writer_kill_test.py). The hive's logs are replayed first
// when it is dirty. Each operation is a word and its arguments; paths are
// backslash-separated from the root ("" is the root), names and data UTF-8:
//   key PATH                  makes every missing key of PATH
//   delkey PATH               deletes the key PATH (no subkeys)
//   set PATH NAME TYPE TEXT   sets a value of type TYPE (a number) to TEXT: in
//                             UTF-16 with its terminating null for the string
//                             types (1, 2), else its bytes
//   fill PATH NAME TYPE SIZE  sets a value to SIZE bytes: byte i is (i * 7 + 1) % 256
//   del PATH NAME             deletes a value
//   many PATH COUNT           makes COUNT subkeys k00000, k00001, ... of PATH
//   commit                    writes the changes so far
//   discard                   drops the changes so far
// Exits 0, or prints "E CODE DETAIL" and exits 1 at the first failure.
// Usage: hive_edit HIVE OPERATION...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/failure_detail.h"
#include "platform/posix/files/file_paths.h"
#include "platform/posix/file_time.h"
#include "platform/posix/hive/hive_logs.h"
#include "platform/posix/hive/hive_reader.h"
#include "platform/posix/hive/hive_writer.h"
#include "platform/posix/utf16_text.h"

namespace {

int Fail(LONG code) {
    const char* detail = FailureDetail(static_cast<DWORD>(code));
    std::printf("E %d %s\n", static_cast<int>(code), detail != nullptr ? detail : "");
    return 1;
}

/// The parts of a backslash-separated path, in UTF-16.
std::vector<std::u16string> PartsOf(const std::string& path) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        end = end == std::string::npos ? path.size() : end;
        parts.push_back(Utf16(path.substr(start, end - start)));
        start = end + 1;
    }
    return parts;
}

/// A hive opened for changes: its files, image, reader and writer.
struct OpenHive {
    HiveFiles files;
    CHiveImage image;
    CHiveReader reader{image};
    std::unique_ptr<CHiveWriter> writer;
};

LONG Open(const std::string& path, OpenHive& hive) {
    hive.files.path = path;
    hive.files.name = NameOf(path);
    hive.files.folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    hive.files.primary = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (hive.files.folder < 0 || hive.files.primary < 0) {
        return FailWithErrno(errno, "The hive " + path + " could not be opened");
    }
    if (LONG status = hive.image.Open(hive.files.primary, path)) {
        return status;
    }
    std::string log1;
    std::string log2;
    if (LONG status = FindHiveLogNames(hive.files.folder, hive.files.name, log1, log2)) {
        return status;
    }
    std::vector<HiveLogFile> logs;
    for (const std::string& log : {log1, log2}) {
        if (!log.empty()) {
            logs.push_back(
                HiveLogFile{Join(FolderOf(path), log),
                            openat(hive.files.folder, log.c_str(), O_RDONLY | O_CLOEXEC)});
        }
    }
    HiveRecovery recovery;
    LONG status = ReplayHiveLogs(hive.image, logs, recovery);
    for (const HiveLogFile& log : logs) {
        close(log.fd);
    }
    if (status == ERROR_SUCCESS) {
        hive.writer = std::make_unique<CHiveWriter>(hive.image);
    }
    return status;
}

/// Finds the key at `path`, making the missing levels when `make`.
LONG Walk(OpenHive& hive, const std::string& path, bool make, HiveKey& key) {
    if (LONG status = hive.reader.Root(key)) {
        return status;
    }
    for (const std::u16string& part : PartsOf(path)) {
        KeyNode node;
        if (LONG status = hive.reader.Key(key, node)) {
            return status;
        }
        KeyNode child;
        LONG found = hive.reader.FindSubkey(node, part, child);
        if (found == ERROR_SUCCESS) {
            key = child.cell;
            continue;
        }
        if (found != ERROR_FILE_NOT_FOUND || !make) {
            return found;
        }
        HiveCell made = hive::kNoCell;
        int64_t now = FileTimeNow();
        if (LONG status = hive.writer->CreateSubkey(key, part, now, made)) {
            return status;
        }
        if (LONG status = hive.writer->TouchKey(key, now)) {
            return status;
        }
        key = made;
    }
    return ERROR_SUCCESS;
}

/// Runs the operation at `args[at]`, advancing `at` past it.
LONG Run(OpenHive& hive, const std::vector<std::string>& args, size_t& at) {
    const std::string& op = args[at++];
    auto arg = [&](size_t i) -> const std::string& {
        static const std::string none;
        return at + i < args.size() ? args[at + i] : none;
    };
    static const std::vector<std::pair<std::string, size_t>> arity = {
        {"key", 1}, {"delkey", 1}, {"set", 4},    {"fill", 4},
        {"del", 2}, {"many", 2},   {"commit", 0}, {"discard", 0}};
    size_t count = 0;
    bool known = false;
    for (const auto& [name, n] : arity) {
        if (name == op) {
            known = true;
            count = n;
        }
    }
    if (!known || at + count > args.size()) {
        return FailWith(ERROR_INVALID_PARAMETER, "bad operation " + op);
    }
    HiveKey key = hive::kNoCell;
    LONG status = ERROR_SUCCESS;
    if (op == "commit") {
        status = hive.writer->Commit(hive.files);
    } else if (op == "discard") {
        hive.writer->Discard();
    } else if (op == "key") {
        status = Walk(hive, arg(0), true, key);
    } else if ((status = Walk(hive, arg(0), false, key)) != ERROR_SUCCESS) {
    } else if (op == "delkey") {
        status = hive.writer->DeleteKey(key);
    } else if (op == "del") {
        status = hive.writer->DeleteValue(key, Utf16(arg(1)));
    } else if (op == "many") {
        for (long i = 0; status == ERROR_SUCCESS && i < std::atol(arg(1).c_str()); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "k%05ld", i);
            HiveCell made = hive::kNoCell;
            status = hive.writer->CreateSubkey(key, Utf16(name), FileTimeNow(), made);
        }
    } else {
        std::string data = arg(3);
        DWORD type = static_cast<DWORD>(std::strtoul(arg(2).c_str(), nullptr, 10));
        if (op == "set" && (type == REG_SZ || type == REG_EXPAND_SZ)) {
            std::u16string units = Utf16(data) + u'\0';
            data.assign(reinterpret_cast<const char*>(units.data()), units.size() * 2);
        }
        if (op == "fill") {
            data.assign(std::strtoul(arg(3).c_str(), nullptr, 10), '\0');
            for (size_t i = 0; i < data.size(); ++i) {
                data[i] = static_cast<char>((i * 7 + 1) % 256);
            }
        }
        status = hive.writer->SetValue(key, Utf16(arg(1)), type,
                                       reinterpret_cast<const BYTE*>(data.data()),
                                       static_cast<DWORD>(data.size()));
    }
    at += count;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hive_edit HIVE OPERATION...\n");
        return 2;
    }
    OpenHive hive;
    if (LONG status = Open(argv[1], hive)) {
        return Fail(status);
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    for (size_t at = 0; at < args.size();) {
        if (LONG status = Run(hive, args, at)) {
            hive.writer->Discard();
            return Fail(status);
        }
    }
    return 0;
}
