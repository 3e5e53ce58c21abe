// The header of a registry file: the architectures that #arch names, and
// the reader of the lines before the first key.
#include "platform/posix/wine_prefix/file_header.h"

#include "platform/posix/wine_prefix/file_lines.h"

namespace {

/// The architectures that an #arch line names, and their names.
struct ArchRow {
    FileArch arch;
    std::string_view name;
};
constexpr ArchRow kArchRows[] = {{FileArch::kWin32, "win32"}, {FileArch::kWin64, "win64"}};

/// Reads the value of the #arch line `line` into `header`. Wine takes no
/// blank after it.
const char* ReadArch(std::string_view value, size_t line, FileHeader& header) {
    FileArch arch = FileArch::kNone;
    for (const ArchRow& row : kArchRows) {
        arch = value == row.name ? row.arch : arch;
    }
    if (arch == FileArch::kNone) {
        return "an #arch that is neither win32 nor win64";
    }
    if (header.arch != FileArch::kNone && header.arch != arch) {
        return "a second #arch unlike the first";
    }
    if (header.arch == FileArch::kNone) {
        header.arch = arch;
        header.archLine = line;
    }
    return nullptr;
}

}  // namespace

const char* ArchName(FileArch arch) {
    for (const ArchRow& row : kArchRows) {
        if (row.arch == arch) {
            return row.name.data();
        }
    }
    return "";
}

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
    header.keysStart = text.size();
    while (lines.Next(line)) {
        const std::string_view trimmed = TrimBlanks(line);
        const char* problem = LineBytesProblem(line);
        if (problem != nullptr) {
            // Reported below.
        } else if (!trimmed.empty() && trimmed[0] == '[') {
            header.keysStart = lines.LineStart();
            return true;
        } else if (trimmed.substr(0, kRootLinePrefix.size()) == kRootLinePrefix) {
            if (header.root.empty()) {
                // Without the carriage returns and blanks at its end, which a
                // line written again would lose.
                std::string_view root = trimmed.substr(kRootLinePrefix.size());
                while (!root.empty() && (root.back() == '\r' || IsBlank(root.back()))) {
                    root.remove_suffix(1);
                }
                header.root = std::string(root);
            }
        } else if (trimmed.substr(0, 6) == "#arch=") {
            problem = ReadArch(line.substr(line.find('#') + 6),
                               LineNumberAt(text, lines.LineStart()), header);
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
