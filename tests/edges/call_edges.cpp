// call_edges: the registry functions at the edges of their arguments, one
// table of calls with the answers measured under Wine, built from this one
// source for the stand-in and for Windows. Each row checks the result and
// every output: sizes, types, handles, every byte of every buffer and the
// guard bytes past each one. Where the stand-in answers otherwise on purpose,
// the row holds its answer too, and the comment says why.
// Prints one line per row that fails and closes with "N passed, M failed";
// exit status 0 when every row passed, 1 otherwise, 2 when the scratch tree
// could not be put in place.
#include <cstdio>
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

}  // namespace

int main() {
    LONG made = WipeScratch();
    if (made == ERROR_SUCCESS) {
        made = MakeScratch(kTree, sizeof(kTree) / sizeof(kTree[0]));
    }
    if (made != ERROR_SUCCESS) {
        std::printf("call_edges: the scratch tree could not be made: %ld\n",
                    static_cast<long>(made));
        return 2;
    }
    int passed = 0;
    int failed = 0;
    std::vector<Row> rows;
    // In this order: the name rows rely on what the others left in "Limits".
    AddBufferRows(rows);
    AddNameLimitRows(rows);
    for (const Row& row : rows) {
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
    WipeScratch();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
