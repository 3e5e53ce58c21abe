// Fuzz target: RunCommand on an arbitrary argument vector, over a fake
// registry whose subkeys, values and one failing call the input chooses.
//
// Input: a header, then the arguments.
//   byte     the number of the registry call that fails (modulo 16; 0: none)
//   byte     which error code it returns (an index into kFailureCodes)
//   byte     how many entries follow (modulo 9)
//   entries  each a kind byte (even: a subkey, odd: a value), a name, and for
//            a value a 32-bit type and its data; names and data are 16-bit
//            lengths followed by the bytes
//   rest     the arguments after the program name, separated by zero bytes
//            (at most 8; an empty rest is one empty argument)
// Checks: the run returns 0 or 1 or throws one of the two exceptions that main
// expects; a status of 1 comes with a line on standard error; every key that
// was opened is closed again; and no memory fault (the sanitizers).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/command_runner.h"
#include "fakes/fake_registry.h"
#include "fuzz_input.h"
#include "registry/windows_error.h"
#include "unit/argument_vector.h"
#include "unit/stream_capture.h"

namespace {

/// The codes that the failing call can return: those the platform's registry
/// functions return for the faults a run can meet.
const LONG kFailureCodes[] = {
    ERROR_FILE_NOT_FOUND,     ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER,
    ERROR_BAD_PATHNAME,       ERROR_MORE_DATA,     ERROR_NO_MORE_ITEMS,  ERROR_BADDB,
    ERROR_REGISTRY_IO_FAILED, ERROR_KEY_DELETED,
};

constexpr int kMaxArguments = 8;
constexpr size_t kMaxText = 1100;  // past the 1024 bytes of every buffer

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

/// Fills the registry from the header of the input.
void ReadRegistry(FuzzInput& input, FakeRegistry& registry) {
    registry.failAt = input.Byte() % 16;
    registry.failCode = kFailureCodes[input.Byte() % std::size(kFailureCodes)];
    const int entries = input.Byte() % 9;
    for (int i = 0; i < entries; ++i) {
        const bool isValue = (input.Byte() & 1) != 0;
        std::string name = input.Text(kMaxText);
        if (!isValue) {
            registry.subkeys.push_back(name);
            continue;
        }
        const DWORD type = input.U32();
        registry.values.push_back({name, type, input.Text(kMaxText)});
    }
}

/// Splits the arguments at zero bytes.
std::vector<std::string> SplitArguments(const std::string& rest) {
    std::vector<std::string> arguments;
    size_t start = 0;
    while (static_cast<int>(arguments.size()) < kMaxArguments) {
        size_t end = rest.find('\0', start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        arguments.push_back(rest.substr(start, end - start));
        if (end == rest.size()) {
            break;
        }
        start = end + 1;
    }
    return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    FakeRegistry registry;
    ReadRegistry(input, registry);
    registry.Install();

    ArgumentVector arguments(SplitArguments(input.Rest()));

    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    try {
        const int status = RunCommand(arguments.argc(), arguments.argv());
        Require(status == 0 || status == 1);
        Require(status == 0 || !err.Text().empty());
    } catch (const CWindowsError& error) {
        Require(error.code != 0);
        Require(error.context.rfind("CReg::", 0) == 0);
        Require(!error.Message().empty());
    } catch (const MissingKeyArgument&) {
        // main reports it as "Unknown Error".
    }
    // Every key the run opened is closed by the time it ends, unless a close
    // was made to fail, which abandons that handle.
    Require(registry.closeFailed || registry.OpenHandles().empty());
    return 0;
}
