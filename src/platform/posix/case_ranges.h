// Case tables of UTF-16 units kept as ranges, and names compared unit by unit
// through one: what a hive's names (Windows' upper case) and a Wine prefix's
// names (Wine's lower case) have in common. The tables themselves are made by
// the generators that case_table.py serves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

/// Every `step`-th unit from `first` to `last` maps to itself plus `delta`.
struct CaseRange {
    uint16_t first;
    uint16_t last;
    uint16_t step;
    int32_t delta;
};

/// The unit that `ranges`, in order of `first`, map `unit` to: itself when
/// it lies in none of them.
template <size_t N>
char16_t MapByRanges(const CaseRange (&ranges)[N], char16_t unit) {
    // The last range that starts at or before the unit.
    const CaseRange* next =
        std::upper_bound(std::begin(ranges), std::end(ranges), unit,
                         [](char16_t u, const CaseRange& range) { return u < range.first; });
    if (next == std::begin(ranges)) {
        return unit;
    }
    const CaseRange& range = *(next - 1);
    if (unit > range.last || (unit - range.first) % range.step != 0) {
        return unit;
    }
    return static_cast<char16_t>(unit + range.delta);
}

/// Compares two names unit by unit after `map` has mapped each unit: below
/// zero when `a` sorts first, zero when they are the same name, above zero
/// otherwise, the shorter first when one begins the other.
template <typename UnitMap>
int CompareMappedNames(std::u16string_view a, std::u16string_view b, UnitMap map) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        if (a[i] == b[i]) {
            continue;
        }
        const char16_t mappedA = map(a[i]);
        const char16_t mappedB = map(b[i]);
        if (mappedA != mappedB) {
            return mappedA < mappedB ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}
