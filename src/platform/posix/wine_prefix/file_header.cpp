/*
 * Checks the signature line, then sorts each following line by its first characters until a key
 * line or the end of the text. A refused line yields a phrase in `problem`, which one place at the
 * foot of the loop turns into a FileError with its line number.
 */
#include "platform/posix/wine_prefix/file_header.h"

namespace {

/// The values of #arch that Wine writes.
constexpr std::string_view kArchNames[] = {"win32", "win64"};

/// Reads an #arch line's value into `header`. Wine takes no blank after it.
const char* ReadArch(std::string_view value, FileHeader& header) {
    bool known = false;
    for (const std::string_view name : kArchNames) {
        known = known || value == name;
    }
    if (!known) {
        return "an #arch that is neither win32 nor win64";
    }
    // Repeating the same value passes; win32 followed by win64 does not.
    if (!header.arch.empty() && header.arch != value) {
        return "a second #arch unlike the first";
    }
    header.arch = std::string(value);
    return nullptr;
}

}  // namespace

bool ReadFileHeader(std::string_view text, FileHeader& header, FileError& error) {
    header = FileHeader();
    CFileLines lines(text, 0);
    std::string_view line;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        error = FileError{1, "a byte order mark, which makes Wine ignore the file"};
        return false;
    }
    if (!lines.Next(line) || line != kFileSignature) {
        error = FileError{1, "not a Wine registry file (no \"WINE REGISTRY Version 2\")"};
        return false;
    }
    // Stands when the text has no key line, so the keys then begin at its end.
    header.keysStart = text.size();
    while (lines.Next(line)) {
        const std::string_view trimmed = TrimBlanks(line);
        const char* problem = LineBytesProblem(line);
        if (problem != nullptr) {
            // Reported below.
        } else if (!trimmed.empty() && trimmed[0] == '[') {
            // This is the start of the line, not of the bracket: blanks before the [ are included.
            header.keysStart = lines.LineStart();
            // The root line and #arch are tested before the last branch, which would otherwise let
            // them pass as plain ; and # lines.
            return true;
        } else if (trimmed.substr(0, kRootLinePrefix.size()) == kRootLinePrefix) {
            if (header.root.empty()) {
                header.root = std::string(trimmed.substr(kRootLinePrefix.size()));
            }
        } else if (trimmed.substr(0, 6) == "#arch=") {
            // The value is cut from the untrimmed line, so "#arch=win32 " hands over "win32 " with
            // its blank and is refused.
            problem = ReadArch(line.substr(line.find('#') + 6), header);
        } else if (!trimmed.empty() && (trimmed[0] == '"' || trimmed[0] == '@')) {
            problem = "a value before the first key";
        } else if (!trimmed.empty() && trimmed[0] != ';' && trimmed[0] != '#') {
            problem = "a line that Wine does not read";
        }
        if (problem != nullptr) {
            error = ErrorAt(text, lines.LineStart(), problem);
            return false;
        }
    }
    return true;
}
