// Names of keys and values as Windows compares them in a hive: unit by unit
// after mapping each UTF-16 unit to its upper case (upper_case_table.h), so
// that "Ä" and "ä" are one name and "ß" stays itself; and the hash that a
// hash leaf ("lh") keeps of a key's name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// The upper case of one UTF-16 unit as the registry compares names.
char16_t UpcaseUnit(char16_t unit);

/// `name` with every unit in upper case.
std::u16string UpcaseName(std::u16string_view name);

/// Compares two names as Windows orders a subkey list: below zero when `a`
/// sorts first, zero when they are the same name in any case, above zero
/// otherwise (upper-cased units compared as numbers, the shorter first when
/// one begins the other).
int CompareHiveNames(std::u16string_view a, std::u16string_view b);

/// Whether `a` and `b` are the same name in any case.
inline bool SameHiveName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && CompareHiveNames(a, b) == 0;
}

/// The hash a hash leaf keeps for the key named `name`: 37 H + unit over the
/// name's upper-case units.
uint32_t HiveNameHash(std::u16string_view name);
