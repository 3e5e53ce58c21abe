// Names of keys and values as Wine's registry compares and sorts them: case
// folded unit by unit to lower case (lower_case_table.h), the shorter name
// first when one begins the other.
#pragma once

#include <string>
#include <string_view>

/// The lower case of one UTF-16 unit as the registry folds names.
char16_t FoldUnit(char16_t unit);

/// `name` with every unit folded: two names are the same name when their
/// folded forms are equal, and they sort as their folded forms compare.
std::u16string FoldName(std::u16string_view name);

/// Compares two names in the registry's order: below zero when `a` sorts
/// first, zero when they are the same name, above zero otherwise.
int CompareNames(std::u16string_view a, std::u16string_view b);

/// Whether `a` and `b` are the same name in any case.
inline bool SameName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && CompareNames(a, b) == 0;
}
