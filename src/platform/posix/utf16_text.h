// UTF-8 and UTF-16, the two encodings that meet below the engines: UTF-8 is
// the text of a Linux command line, UTF-16 the text of the registry's files
// (a Wine prefix's, a hive's) and of the platform's wide functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Appends the UTF-16 form of the UTF-8 text `text` to `out`. Returns false,
/// leaving `out` in an unspecified state, when `text` is not valid UTF-8 (a
/// stray or missing continuation byte, an overlong form, an encoded surrogate,
/// anything above U+10FFFF); the caller answers that with 1113,
/// ERROR_NO_UNICODE_TRANSLATION.
bool AppendUtf16(std::string_view text, std::u16string& out);

/// Appends the UTF-8 form of the UTF-16 text `text` to `out`. Returns false,
/// leaving `out` in an unspecified state, when `text` holds a surrogate that
/// is not half of a pair, which UTF-8 cannot carry (1113 again).
bool AppendUtf8(std::u16string_view text, std::string& out);

/// Decodes the UTF-8 sequence that starts at `text[0]` (a byte of 0x80 or
/// more) into `codePoint`. Returns its length in bytes, or 0 when it is not a
/// valid sequence.
size_t DecodeUtf8Sequence(std::string_view text, char32_t& codePoint);

/// Appends the one or two UTF-16 units of `codePoint` (at most U+10FFFF, not a
/// surrogate) to `out`.
void AppendCodePoint(char32_t codePoint, std::u16string& out);

/// The UTF-16 form of a UTF-8 text that is known to be valid, such as a
/// literal in the program's own code; an invalid one gives an empty text.
std::u16string Utf16(std::string_view text);

/// The bytes of UTF-16 text as the wide functions see string data: each unit
/// little-endian.
std::string Utf16LeBytes(std::u16string_view text);

/// `name` in UTF-16, as the registry's files hold names. Returns false when
/// it is not valid UTF-8.
bool WideName(std::string_view name, std::u16string& wide);

/// A value's data as the registry's files hold it: with `text`, the UTF-8
/// text `data` as little-endian UTF-16; else `data` as it is. Returns false
/// when text is not valid UTF-8.
bool WideValueData(bool text, std::string_view data, std::string& bytes);

/// The units of little-endian UTF-16 data; an odd last byte is left out.
std::u16string UnitsOfUtf16Le(std::string_view bytes);
