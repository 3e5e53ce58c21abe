// The lines of a registry file before its first key: the version line that
// Wine checks, the root line, and #arch.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/posix/wine_prefix/file_lines.h"

/// The first line of every registry file that Wine reads.
constexpr std::string_view kFileSignature = "WINE REGISTRY Version 2";

/// The words of the root line before the root.
constexpr std::string_view kRootLinePrefix = ";; All keys relative to ";

/// The architecture that a file's #arch line names.
enum class FileArch {
    kNone,  ///< no #arch line (a system.reg without one is a 32-bit prefix's)
    kWin32,
    kWin64,
};

/// The name of `arch` as an #arch line spells it ("win32", "win64"); "" for
/// kNone.
const char* ArchName(FileArch arch);

/// What the header says.
struct FileHeader {
    std::string root;                 ///< the root line's text after its prefix; empty when none
    FileArch arch = FileArch::kNone;  ///< what the #arch line names
    size_t archLine = 0;              ///< the number of the #arch line; 0 when there is none
    size_t keysStart = 0;             ///< where the first key line (or the end of the text) begins
};

/// Reads the header of `text` into `header`: the signature line (a byte order
/// mark or anything else before it makes Wine ignore the whole file), then
/// blank lines, comments (the root line among them), #arch and # lines of no
/// meaning, up to the first key line. Returns false with `error` set when the
/// header is not one that Wine reads as it is.
bool ReadFileHeader(std::string_view text, FileHeader& header, FileError& error);
