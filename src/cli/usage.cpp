#include "cli/usage.h"

#include <iostream>

#include "cli/version_banner.h"
#include "platform/win32.h"

namespace {

/// The usage summary, line by line, after the banner.
const char* const kUsageLines[] = {
    "Usage: vesk [command] [key] [value][=new value]",
    "  -v   view subkeys and values",
    "  -c   create key",
    "  -d   delete key/value",
};

}  // namespace

void PrintUsage() {
    PrintVersion(GetModuleHandleA(nullptr), "Vesk");
    for (const char* line : kUsageLines) {
        std::cout << line << '\n' << std::flush;
    }
}
