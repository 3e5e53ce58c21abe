// Names of a hive as Windows compares them: upper case unit by unit.
#include "platform/posix/hive/hive_names.h"

#include "platform/posix/hive/hive_format.h"
#include "platform/posix/hive/upper_case_table.h"

char16_t UpcaseUnit(char16_t unit) {
    if (unit < 0x80) {
        return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
    }
    return MapByRanges(kUpperCaseRanges, unit);
}

std::u16string UpcaseName(std::u16string_view name) {
    std::u16string upper(name);
    for (char16_t& unit : upper) {
        unit = UpcaseUnit(unit);
    }
    return upper;
}

int CompareHiveNames(std::u16string_view a, std::u16string_view b) {
    return CompareMappedNames(a, b, [](char16_t unit) { return UpcaseUnit(unit); });
}

uint32_t HiveNameHash(std::u16string_view name) {
    uint32_t hash = 0;
    for (char16_t unit : name) {
        hash = hash * 37 + UpcaseUnit(unit);
    }
    return hash;
}
