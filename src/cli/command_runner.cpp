#include "cli/command_runner.h"

#include <cstring>
#include <iostream>

#include "cli/command_line.h"
#include "cli/value_typing.h"
#include "output/key_listing.h"
#include "output/value_printer.h"
#include "registry/reg.h"
#include "registry/root_keys.h"

namespace {

/// Writes one usage-error line to std::cerr and returns the status 1.
int ReportUsageError(const char* message) {
    std::cerr << message << '\n' << std::flush;
    return 1;
}

/// True when create and delete take the key's parent path and leaf name; a
/// subkey path whose only backslash is its first byte takes the root form.
bool HasParentAndLeaf(const CommandLine& line) {
    return line.splitPoint != nullptr && line.splitPoint != line.subkeyPath;
}

/// Cuts the subkey path at its split point, in place: the path then names the
/// parent, and the text after the cut, which this returns, the leaf.
char* CutLeaf(CommandLine& line) {
    *line.splitPoint = '\0';
    return line.splitPoint + 1;
}

/// Lists the key, shows one value or writes one value.
int RunView(HKEY root, const CommandLine& line) {
    if (line.newValue != nullptr) {
        ValueData value;
        if (!TypeNewValue(line.newValue, value)) {
            return ReportUsageError("New value too long");
        }
        CReg reg(root, line.subkeyPath);
        reg.SetValue(line.valueName != nullptr ? line.valueName : "", value);
        return 0;
    }
    CReg reg(root, line.subkeyPath);
    if (line.valueName != nullptr) {
        ValueData value;
        if (reg.QueryValue(line.valueName, value)) {
            PrintValue(value);
        }
        std::cout << '\n' << std::flush;
        return 0;
    }
    ListSubkeys(reg);
    ListValues(reg);
    return 0;
}

/// Creates the key that the last level of the key path names.
int RunCreate(HKEY root, CommandLine& line) {
    if (line.valueName != nullptr || line.newValue != nullptr) {
        return ReportUsageError("Too many parameters for create");
    }
    if (HasParentAndLeaf(line)) {
        const char* leaf = CutLeaf(line);
        CReg parent(root, line.subkeyPath);
        parent.CreateKey(leaf, nullptr);
        return 0;
    }
    CReg reg(root, "");
    reg.CreateKey(line.subkeyPath, nullptr);
    return 0;
}

/// Deletes the named value, or the key that the last level of the path names.
int RunDelete(HKEY root, CommandLine& line) {
    if (line.newValue != nullptr) {
        return ReportUsageError("Too many parameters for delete");
    }
    if (line.valueName != nullptr) {
        CReg reg(root, line.subkeyPath);
        const bool isDefault = std::strcmp(line.valueName, "[default]") == 0;
        reg.DeleteValue(isDefault ? nullptr : line.valueName);
        return 0;
    }
    if (HasParentAndLeaf(line)) {
        const char* leaf = CutLeaf(line);
        CReg parent(root, line.subkeyPath);
        parent.DeleteKey(leaf);
        return 0;
    }
    CReg reg(root, "");
    reg.DeleteKey(line.subkeyPath);
    return 0;
}

}  // namespace

int RunCommand(int argc, char** argv) {
    CommandLine line = ParseCommandLine(argc, argv);
    if (line.unknownWord != nullptr) {
        std::cout << "Unknown Command: " << line.unknownWord << '\n' << std::flush;
    }
    if (line.keyMissing) {
        throw MissingKeyArgument();
    }
    const HKEY root = LookupRootKey(line.rootName);
    switch (line.command) {
        case Command::kView:
            return RunView(root, line);
        case Command::kCreate:
            return RunCreate(root, line);
        case Command::kDelete:
            return RunDelete(root, line);
        case Command::kNone:
            break;
    }
    return 0;
}
