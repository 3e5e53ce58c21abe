// The text of a Wine prefix's registry, in two sections: names, compared and
// sorted as Wine's registry does; and escapes, names and string data as the
// files spell them. UTF-8 and UTF-16, the two encodings that meet in a
// prefix, are converted by utf16_text.h.
#pragma once

#include <string>
#include <string_view>

#include "platform/posix/utf16_text.h"

// ---- Names ----------------------------------------------------------------------

// Names of keys and values as Wine's registry compares and sorts them: case
// folded unit by unit to lower case (lower_case_table.h), the shorter name
// first when one begins the other.

/// The lower case of one UTF-16 unit as the registry folds names.
char16_t FoldUnit(char16_t unit);

/// `name` with every UTF-16 unit folded to lower case as FoldUnit folds it:
/// two names are the same name when their folded forms are equal, and they
/// sort as their folded forms compare.
std::u16string FoldUtf16Name(std::u16string_view name);

/// Compares two names in the registry's order: below zero when `a` sorts
/// first, zero when they are the same name, above zero otherwise.
int CompareNames(std::u16string_view a, std::u16string_view b);

/// Whether `a` and `b` are the same name in any case.
inline bool SameName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && CompareNames(a, b) == 0;
}

// ---- Escapes --------------------------------------------------------------------

// Names and string data as the registry's files spell them: quoted, with
// backslash escapes, every unit above 127 as \x and hex.

/// The value of an ASCII hex digit, or -1: for \x escapes, and for the hex
/// numbers and data of the files' lines.
int HexDigitValue(char c);

/// Where a text is written, which decides the characters that need an escape.
enum class EscapeContext {
    kKeyName,  ///< a key name part in a key line: [ and ] escaped, " as it is
    kQuoted,   ///< a value name, string data or a class in quotes: " escaped
};

/// Appends `text` to `out` escaped as Wine writes it in `context`: \\ and the
/// context's \" or \[ \]; \a \b \t \n \v \f \r \e; other units below 32 in
/// octal, three digits when an octal digit follows; every unit above 127 as
/// \x and lower-case hex, four digits when an ASCII hex digit follows, else as
/// few as it takes. `after` is the unit that follows `text` where it is the
/// first part of a longer text (0: none), which decides the last escape.
void AppendEscaped(std::string& out, std::u16string_view text, EscapeContext context,
                   char16_t after = 0);

/// How a read of escaped text ended.
enum class EscapedRead {
    kDone,          ///< at its terminator
    kUnterminated,  ///< the line ended first
    kNotUtf8,       ///< at bytes that are not UTF-8
};

/// Reads one character of escaped text from `line` at `pos` (before its end)
/// into `out`: an escape, or a raw character (a UTF-8 one as one or two units).
/// Returns kDone, kUnterminated for a backslash that ends the line, or kNotUtf8.
EscapedRead ReadEscapedCharacter(std::string_view line, size_t& pos, std::u16string& out);

/// Reads escaped text from `line` at `pos` up to the first `terminator` that
/// no backslash escapes, appending it to `out` and leaving `pos` just past the
/// terminator. Takes what Wine's loader takes: raw UTF-8, \x with one to four
/// hex digits, one to three octal digits, the named escapes, and any other
/// escaped character as itself.
EscapedRead ReadEscaped(std::string_view line, size_t& pos, char terminator, std::u16string& out);
