// The lines of a registry file's text, one by one, and what a reader says
// when one of them is wrong: the lines that the header (file_header.h), the
// key lines (key_lines.h), the value lines (value_line_reader.h) and the
// sections (section_lines.h) are read from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Why a registry file cannot be read exactly: the line (counted from 1; 0
/// for the file as a whole) and what is wrong with it, for a message such as
/// "user.reg line 12: a value with no closing quote".
struct FileError {
    size_t line = 0;
    std::string what;
};

/// Reads the lines of a text one by one from an offset, each without its line
/// break (LF, or CR LF).
class CFileLines {
  public:
    CFileLines(std::string_view text, size_t offset) : text_(text), next_(offset) {}

    /// The next line into `line`; false at the end of the text.
    bool Next(std::string_view& line);

    /// The offset of the line that Next gave last.
    size_t LineStart() const { return start_; }

    /// The offset of the line that Next would give.
    size_t NextStart() const { return next_; }

  private:
    std::string_view text_;
    size_t next_;
    size_t start_ = 0;
};

/// The number, counted from 1, of the line that holds `offset` in `text`.
size_t LineNumberAt(std::string_view text, size_t offset);

/// A FileError at `offset` in `text`.
FileError ErrorAt(std::string_view text, size_t offset, std::string what);

/// What is wrong with the bytes of one line, whatever it holds (a NUL byte),
/// or null. A carriage return inside a line is a character like any other.
const char* LineBytesProblem(std::string_view line);

/// Whether `c` is white space between the parts of a line: a space or a tab.
inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

/// `line` without its leading and trailing blanks.
std::string_view TrimBlanks(std::string_view line);
