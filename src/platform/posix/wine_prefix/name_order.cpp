/*
 * Folds and compares registry names one UTF-16 unit at a time, with FoldUnit as the single rule
 * behind both FoldName and CompareNames.
 */
#include "platform/posix/wine_prefix/name_order.h"

#include <algorithm>
#include <iterator>

#include "platform/posix/wine_prefix/lower_case_table.h"

// The binary search needs the ranges sorted by `first`.
char16_t FoldUnit(char16_t unit) {
    if (unit < 0x80) {
        return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
    }
    // The last range that starts at or before the unit.
    const auto* next =
        std::upper_bound(std::begin(kLowerCaseRanges), std::end(kLowerCaseRanges), unit,
                         [](char16_t u, const LowerCaseRange& range) { return u < range.first; });
    if (next == std::begin(kLowerCaseRanges)) {
        return unit;
    }
    const LowerCaseRange& range = *(next - 1);
    // A range with step 2 covers only every second unit from `first`; those between stay as they
    // are.
    if (unit > range.last || (unit - range.first) % range.step != 0) {
        return unit;
    }
    return static_cast<char16_t>(unit + range.delta);
}

std::u16string FoldName(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& unit : folded) {
        unit = FoldUnit(unit);
    }
    return folded;
}

int CompareNames(std::u16string_view a, std::u16string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        // Equal units fold alike, so the table search is skipped for them.
        if (a[i] == b[i]) {
            continue;
        }
        const char16_t foldedA = FoldUnit(a[i]);
        const char16_t foldedB = FoldUnit(b[i]);
        // Order follows the folded units: _ (95) sorts before A, which counts as a (97), not 65.
        if (foldedA != foldedB) {
            return foldedA < foldedB ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}
