// The lines of a registry file's text, and the errors that name them.
#include "platform/posix/wine_prefix/file_lines.h"

#include <algorithm>
#include <cstring>

bool CFileLines::Next(std::string_view& line) {
    if (next_ >= text_.size()) {
        return false;
    }
    start_ = next_;
    const void* end = std::memchr(text_.data() + start_, '\n', text_.size() - start_);
    const size_t stop = end != nullptr
                            ? static_cast<size_t>(static_cast<const char*>(end) - text_.data())
                            : text_.size();
    // Without a line feed the rest of the text is the last line, and the next call returns false.
    // A text that ends in a line feed gives no empty line after it.
    next_ = end != nullptr ? stop + 1 : stop;
    line = text_.substr(start_, stop - start_);
    // Just one carriage return goes; a second one before it stays in the line.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return true;
}

size_t LineNumberAt(std::string_view text, size_t offset) {
    const size_t end = std::min(offset, text.size());
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + end, '\n'));
}

FileError ErrorAt(std::string_view text, size_t offset, std::string what) {
    return FileError{LineNumberAt(text, offset), std::move(what)};
}

const char* LineBytesProblem(std::string_view line) {
    return line.find('\0') != std::string_view::npos ? "a NUL byte" : nullptr;
}

std::string_view TrimBlanks(std::string_view line) {
    while (!line.empty() && IsBlank(line.front())) {
        line.remove_prefix(1);
    }
    while (!line.empty() && IsBlank(line.back())) {
        line.remove_suffix(1);
    }
    return line;
}
