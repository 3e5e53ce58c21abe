// The process entry: the usage text, the command runner and the exit status.
#include <iostream>

#include "cli/command_runner.h"
#include "cli/usage.h"
#include "platform/process_setup.h"
#include "registry/windows_error.h"

namespace {

/// What a run reports when a command word came without a key, and for any
/// failure that is not a registry call's (out of memory, say).
const char kUnknownError[] = "Unknown Error";

/// Writes the line that ends a failed run to std::cerr and returns the exit
/// status 1.
int Fail(const char* line) {
    std::cerr << line << '\n' << std::flush;
    return 1;
}

}  // namespace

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
        return Fail(error.Message().c_str());
    } catch (const MissingKeyArgument&) {
        return Fail(kUnknownError);
    } catch (...) {
        return Fail(kUnknownError);
    }
}
