// wine_lock_holder: takes the wineserver's locks of a Wine prefix as a
// writing vesk takes them, and holds them until its standard input ends.
//
//   wine_lock_holder PREFIX
//
// On success the line "taken" goes to standard output; the lock is held until
// standard input reaches its end, then the program exits (and the lock goes
// with it). On a refusal the code and the refusal's line go to standard
// output, and the exit status is 1. Exit status 2 for bad usage or a prefix
// that cannot be opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/posix/failure_detail.h"
#include "platform/posix/trusted_files.h"
#include "platform/posix/wine_prefix/server_lock.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wine_lock_holder PREFIX\n");
        return 2;
    }
    const std::string prefix = argv[1];
    const CDescriptor folder(open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    if (!folder.IsOpen() || fstat(folder.Get(), &info) != 0) {
        std::perror(prefix.c_str());
        return 2;
    }
    CServerLock lock;
    const LONG result = lock.Take(folder.Get(), prefix, info, ServerLockSettingsOfThisProcess());
    if (result != ERROR_SUCCESS) {
        const char* detail = FailureDetail(static_cast<DWORD>(result));
        std::printf("refused %d\n%s\n", static_cast<int>(result), detail != nullptr ? detail : "");
        return 1;
    }
    std::printf("taken\n");
    std::fflush(stdout);
    char bytes[256];
    while (read(STDIN_FILENO, bytes, sizeof(bytes)) > 0) {
    }
    return 0;
}
