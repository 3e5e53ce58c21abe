// multibyte_text_check: the search and comparison of key paths by character,
// on the C run time's own lead bytes, under code page 932 and under the
// single-byte code page 1252, set with _setmbcp; then the root-name rule and
// the split of a key argument that those give. Prints each failure and exits
// with 1 when there was one.
//
//   multibyte_text_check              run the checks
//   multibyte_text_check code-page    print the run time's multibyte code page
//                                     as the program started, and nothing else
#include <mbctype.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "multibyte_text_cases.h"
#include "registry/root_keys.h"

namespace {

/// A code page to run the checks under, and which outcome of a case it wants.
struct CodePageRun {
    int codePage;
    bool doubleByte;
};

const CodePageRun kRuns[] = {{932, true}, {1252, false}};

/// Counts and reports failures.
class Checker {
  public:
    /// Records a failure of `what` under `codePage` unless `ok`.
    void Expect(bool ok, int codePage, const std::string& what) {
        if (!ok) {
            std::printf("FAIL under %d: %s\n", codePage, what.c_str());
            ++failures_;
        }
    }
    int failures() const { return failures_; }

  private:
    int failures_ = 0;
};

/// The split point of `key` as the grammar finds it, as an offset into the
/// subkey path, or -1; the root name in `root`.
int SplitOf(const std::string& key, std::string& root) {
    std::vector<char> program = {'v', '\0'};
    std::vector<char> argument(key.begin(), key.end());
    argument.push_back('\0');
    char* argv[] = {program.data(), argument.data(), nullptr};
    const CommandLine line = ParseCommandLine(2, argv);
    root = line.rootName;
    if (line.splitPoint == nullptr) {
        return -1;
    }
    return static_cast<int>(line.splitPoint - line.subkeyPath);
}

/// Runs every check under one code page.
void CheckUnder(const CodePageRun& run, Checker& checker) {
    if (_setmbcp(run.codePage) != 0 || _getmbcp() != run.codePage) {
        checker.Expect(false, run.codePage, "the run time took the code page");
        return;
    }
    for (const MultibyteCase& c : kMultibyteCases) {
        const int expected = run.doubleByte ? c.inCodePage932 : c.inSingleByteCodePage;
        checker.Expect(MultibyteOutcome(c) == expected, run.codePage, c.what);
    }
    // "HKCU" and one lead byte is HKCU under 932, and no root name under 1252.
    const HKEY withLeadByte = LookupRootKey("HKCU\x95");
    checker.Expect(withLeadByte == (run.doubleByte ? HKEY_CURRENT_USER : nullptr), run.codePage,
                   "root name HKCU and a lone lead byte");
    checker.Expect(LookupRootKey("HKCU\x95\x5c") == nullptr, run.codePage,
                   "root name HKCU and a whole character");
    // A path through ソフト (83 5C 83 74 83 67) to 表 (95 5C).
    std::string root;
    const int split = SplitOf("HKCU\\\x83\x5c\x83\x74\x83\x67\\\x95\x5c", root);
    checker.Expect(root == "HKCU", run.codePage, "root name before a path through sofuto");
    checker.Expect(split == (run.doubleByte ? 6 : 8), run.codePage, "split point before hyo");
    const int rootSplit = SplitOf("\x83\x5c\x83\x74\\A", root);
    checker.Expect(root == (run.doubleByte ? "\x83\x5c\x83\x74" : "\x83"), run.codePage,
                   "root name that holds sofu");
    checker.Expect(rootSplit == (run.doubleByte ? -1 : 2), run.codePage,
                   "split point after a root name that holds sofu");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "code-page") == 0) {
        std::printf("%d\n", _getmbcp());
        return 0;
    }
    Checker checker;
    for (const CodePageRun& run : kRuns) {
        CheckUnder(run, checker);
    }
    return checker.failures() == 0 ? 0 : 1;
}
