// Names of a hive as Windows compares them: upper case unit by unit.
#include "platform/posix/hive/hive_names.h"

#include <algorithm>
#include <iterator>

#include "platform/posix/hive/hive_format.h"
#include "platform/posix/hive/upper_case_table.h"

char16_t UpcaseUnit(char16_t unit) {
    if (unit < 0x80) {
        return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
    }
    // The last range that starts at or before the unit.
    const auto* next =
        std::upper_bound(std::begin(kUpperCaseRanges), std::end(kUpperCaseRanges), unit,
                         [](char16_t u, const UpperCaseRange& range) { return u < range.first; });
    if (next == std::begin(kUpperCaseRanges)) {
        return unit;
    }
    const UpperCaseRange& range = *(next - 1);
    if (unit > range.last || (unit - range.first) % range.step != 0) {
        return unit;
    }
    return static_cast<char16_t>(unit + range.delta);
}

std::u16string UpcaseName(std::u16string_view name) {
    std::u16string upper(name);
    for (char16_t& unit : upper) {
        unit = UpcaseUnit(unit);
    }
    return upper;
}

int CompareHiveNames(std::u16string_view a, std::u16string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        if (a[i] == b[i]) {
            continue;
        }
        const char16_t upperA = UpcaseUnit(a[i]);
        const char16_t upperB = UpcaseUnit(b[i]);
        if (upperA != upperB) {
            return upperA < upperB ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

uint32_t HiveNameHash(std::u16string_view name) {
    uint32_t hash = 0;
    for (char16_t unit : name) {
        hash = hash * 37 + UpcaseUnit(unit);
    }
    return hash;
}
