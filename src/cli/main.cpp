// The process entry: the usage text, the command runner and the exit status.
#include <iostream>

#include "cli/command_runner.h"
#include "cli/usage.h"
#include "platform/win32.h"
#include "registry/windows_error.h"

int main(int argc, char** argv) {
    IgnoreBrokenPipes();
    // Standard output gets a buffer of its own: each line still goes out whole
    // at its flush, in one write, where the C run time would otherwise write
    // every piece of it separately to an unbuffered stream (a console).
    std::ios::sync_with_stdio(false);
    try {
        if (argc < 2) {
            PrintUsage();
            return 0;
        }
        return RunCommand(argc, argv);
    } catch (const CWindowsError& error) {
        std::cerr << error.Message() << '\n' << std::flush;
        return 1;
    } catch (...) {
        std::cerr << "Unknown Error" << '\n' << std::flush;
        return 1;
    }
}
