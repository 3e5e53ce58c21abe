// One durable write of a value to a hive file, as the hive engine makes it:
// the hive opened and mapped, its logs replayed when it is dirty, the value
// set, the change committed through the log (or, for an older hive without
// a log of the new kind, by writing the hive whole). For bench/run to time
// on a small hive and a large one.
// Usage: hive_write HIVE NAME DATA
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/failure_detail.h"
#include "platform/posix/files/file_paths.h"
#include "platform/posix/hive/hive_logs.h"
#include "platform/posix/hive/hive_reader.h"
#include "platform/posix/hive/hive_writer.h"

namespace {

int Fail(LONG code) {
    const char* detail = FailureDetail(static_cast<DWORD>(code));
    std::fprintf(stderr, "hive_write: %d %s\n", static_cast<int>(code), detail ? detail : "");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: hive_write HIVE NAME DATA\n");
        return 2;
    }
    std::string path = argv[1];
    HiveFiles files;
    files.path = path;
    files.name = NameOf(path);
    files.folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    files.primary = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (files.folder < 0 || files.primary < 0) {
        std::perror(argv[1]);
        return 1;
    }
    CHiveImage image;
    if (LONG status = image.Open(files.primary, path)) {
        return Fail(status);
    }
    if (image.IsDirty()) {
        std::string log1;
        std::string log2;
        if (LONG status = FindHiveLogNames(files.folder, files.name, log1, log2)) {
            return Fail(status);
        }
        std::vector<HiveLogFile> logs;
        for (const std::string& log : {log1, log2}) {
            if (!log.empty()) {
                logs.push_back(
                    HiveLogFile{Join(FolderOf(path), log),
                                openat(files.folder, log.c_str(), O_RDONLY | O_CLOEXEC)});
            }
        }
        HiveRecovery recovery;
        if (LONG status = ReplayHiveLogs(image, logs, recovery)) {
            return Fail(status);
        }
    }
    CHiveReader reader(image);
    HiveKey root = 0;
    if (LONG status = reader.Root(root)) {
        return Fail(status);
    }
    CHiveWriter writer(image);
    std::u16string name(argv[2], argv[2] + std::strlen(argv[2]));
    std::u16string data(argv[3], argv[3] + std::strlen(argv[3]) + 1);
    if (LONG status =
            writer.SetValue(root, name, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size() * 2))) {
        return Fail(status);
    }
    if (LONG status = writer.Commit(files)) {
        return Fail(status);
    }
    return 0;
}
