// The writer of a registry file's value lines: one value in the one form
// that Wine writes, from a FileValue or copied from its line in the text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/posix/wine_prefix/file_value.h"

/// Appends `value` to `out` as Wine writes it: @ or the quoted name, then
/// "text", str(2):"text" or str(7):"text" for string data that ends in its
/// zero, dword: for 4-byte DWORDs, else hex: (REG_BINARY) or hex(type): with
/// the line broken after 76 characters; and a line break.
void AppendValueLine(std::string& out, const FileValue& value);

/// Appends the value whose line (or first line, for long hex) begins at
/// `offset` of `text`, a line that ReadValueLine read before, to `out` as
/// AppendValueLine would write it, without holding its data: string and hex
/// data are read and written a part at a time, and `pass` is called each
/// time a part has gone into `out`, so that its caller can hand it on.
/// Returns null, or what is wrong when the line cannot be read after all
/// (the text changed since).
const char* CopyValueLine(std::string_view text, size_t offset, std::string& out,
                          const std::function<void()>& pass);
