// call_edges: the registry functions at the edges of their arguments, one
// table of calls with the answers measured under Wine, built from this one
// source for the stand-in and for Windows. Each row checks the result and
// every output: sizes, types, handles, every byte of every buffer and the
// guard bytes past each one. Where the stand-in answers otherwise on purpose,
// the row holds its answer too, and the comment says why.
// Prints one line per row that fails and closes with "N passed, M failed";
// exit status 0 when every row passed, 1 otherwise, 2 when the scratch tree
// could not be put in place.
//
//   call_edges           makes the scratch tree, runs every row, wipes the tree
//   call_edges --tree    prints the scratch tree, for a peer to write it into
//                        a registry that vesk reads but does not write: one
//                        line per entry, "KEY" or "KEY HEXNAME TYPE HEXDATA"
//                        (an empty hex text is "-"), KEY below HKCU
//   call_edges --reads   runs the rows that only read, on a scratch tree that
//                        is in place already, and says how many it left out
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "edge_table.h"
#include "platform/registry_origin.h"
#include "scratch_key.h"

namespace {

/// The scratch tree. Each text is written from bytes that go on past its size
/// with a byte that is not zero, so that no platform finds a terminator there.
const ScratchValue kTree[] = {
    {"Names\\abcdef", "", REG_NONE, nullptr, 0},
    {"Names", "abcdef", REG_SZ, "0123456789", 11},
    {"OneSz", "sz", REG_SZ, "abcX", 3},
    {"Texts", "binary", REG_BINARY, "abcX", 3},
    {"Texts", "done", REG_SZ, "abc\0X", 4},
    {"Texts", "empty", REG_SZ, "X", 0},
    {"Texts", "expand", REG_EXPAND_SZ, "abcX", 3},
    {"Texts", "multi", REG_MULTI_SZ, "a\0bX", 3},
    {"Texts", "sz", REG_SZ, "abcX", 3},
    {"Limits", "", REG_NONE, nullptr, 0},
    {"Longest", std::string(16383, 'n'), REG_NONE, "", 0},
};

/// `bytes` in hex, "-" when empty.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : bytes) {
        hex += kDigits[static_cast<unsigned char>(byte) >> 4];
        hex += kDigits[static_cast<unsigned char>(byte) & 15];
    }
    return hex.empty() ? "-" : hex;
}

/// Prints the scratch tree as --tree says.
void PrintTree() {
    for (const ScratchValue& entry : kTree) {
        const std::string key = std::string(kScratchPath) + "\\" + entry.key;
        if (entry.bytes == nullptr) {
            std::printf("%s\n", key.c_str());
        } else {
            std::printf("%s %s %lu %s\n", key.c_str(), Hex(entry.name).c_str(),
                        static_cast<unsigned long>(entry.type),
                        Hex(std::string(entry.bytes, entry.size)).c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool readsOnly = argc > 1 && std::strcmp(argv[1], "--reads") == 0;
    if (argc > 1 && std::strcmp(argv[1], "--tree") == 0) {
        PrintTree();
        return 0;
    }
    LONG made = readsOnly ? ERROR_SUCCESS : WipeScratch();
    if (made == ERROR_SUCCESS && !readsOnly) {
        made = MakeScratch(kTree, sizeof(kTree) / sizeof(kTree[0]));
    }
    if (made != ERROR_SUCCESS) {
        std::printf("call_edges: the scratch tree could not be made: %ld\n",
                    static_cast<long>(made));
        return 2;
    }
    int passed = 0;
    int failed = 0;
    int leftOut = 0;
    std::vector<Row> rows;
    // In this order: the name rows rely on what the others left in "Limits".
    AddBufferRows(rows);
    AddNameLimitRows(rows);
    for (const Row& row : rows) {
        if (readsOnly && row.call.writes) {
            ++leftOut;
            continue;
        }
        const Answer& expected =
            kStandInRegistry && row.standIn.result != kSame.result ? row.standIn : row.answer;
        Outputs outputs;
        const LONG result = row.call(outputs);
        if (result == expected.result && outputs.Line() == expected.outputs) {
            ++passed;
            continue;
        }
        ++failed;
        std::printf("FAIL %s\n  expected %ld %s\n  got      %ld %s\n", row.what.c_str(),
                    static_cast<long>(expected.result), expected.outputs.c_str(),
                    static_cast<long>(result), outputs.Line().c_str());
    }
    if (readsOnly) {
        std::printf("%d rows that write left out\n", leftOut);
    } else {
        WipeScratch();
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
