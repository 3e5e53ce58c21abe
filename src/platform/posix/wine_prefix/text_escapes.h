// Names and string data as the registry's files spell them: quoted, with
// backslash escapes, every unit above 127 as \x and hex.
#pragma once

#include <string>
#include <string_view>

/// Where a text is written, which decides the characters that need an escape.
enum class EscapeContext {
    kKeyName,  ///< a key name part in a key line: [ and ] escaped, " as it is
    kQuoted,   ///< a value name, string data or a class in quotes: " escaped
};

/// Appends `text` to `out` escaped as Wine writes it in `context`: \\ and the
/// context's \" or \[ \]; \a \b \t \n \v \f \r \e; other units below 32 in
/// octal, three digits when an octal digit follows; every unit above 127 as
/// \x and lower-case hex, four digits when an ASCII hex digit follows, else as
/// few as it takes.
void AppendEscaped(std::string& out, std::u16string_view text, EscapeContext context);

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
