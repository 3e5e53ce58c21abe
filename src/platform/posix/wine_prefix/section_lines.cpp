// The lines of one key section: its options read, its values judged or
// kept, and its values read again one at a time.
#include "platform/posix/wine_prefix/section_lines.h"

#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/registry_text.h"
#include "platform/posix/wine_prefix/value_line_reader.h"

namespace {

/// Whether `line` begins with `prefix`.
bool StartsWith(std::string_view line, std::string_view prefix) {
    return line.substr(0, prefix.size()) == prefix;
}

/// Reads the hex digits after #time= (at most 16, nothing after them but
/// blanks) into `time`. Returns null or what is wrong.
const char* ParseTimeDigits(std::string_view digits, int64_t& time) {
    digits = TrimBlanks(digits);
    if (digits.empty() || digits.size() > 16) {
        return "a #time that is not one to sixteen hex digits";
    }
    uint64_t value = 0;
    for (const char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0) {
            return "a #time that is not one to sixteen hex digits";
        }
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    time = static_cast<int64_t>(value);
    return nullptr;
}

/// Reads the quoted text after #class= into `className`.
const char* ReadClass(std::string_view text, std::u16string& className) {
    className.clear();
    if (text.empty() || text[0] != '"') {
        return "a #class that is not in quotes";
    }
    size_t pos = 1;
    switch (ReadEscaped(text, pos, '"', className)) {
        case EscapedRead::kDone:
            break;
        case EscapedRead::kUnterminated:
            return "a #class with no closing quote";
        case EscapedRead::kNotUtf8:
            return "a #class with bytes that are not UTF-8";
    }
    if (!TrimBlanks(text.substr(pos)).empty()) {
        return "text after the #class";
    }
    return nullptr;
}

/// Reads one # line of a section into `content`; with `timeOnly`, only a
/// #time line, without a word on what is wrong with it.
const char* ReadOption(std::string_view line, bool timeOnly, SectionContent& content) {
    if (StartsWith(line, "#time=")) {
        int64_t time = 0;
        if (const char* problem = ParseTimeDigits(line.substr(6), time)) {
            return problem;
        }
        // Wine takes the first time that is not 0.
        if (time != 0 && !content.hasTime) {
            content.hasTime = true;
            content.time = time;
        }
        return nullptr;
    }
    if (timeOnly) {
        return nullptr;
    }
    if (StartsWith(line, "#class=")) {
        content.hasClass = true;
        return ReadClass(line.substr(7), content.className);
    }
    if (StartsWith(line, "#link")) {
        // Wine takes any line that begins so as #link.
        if (!TrimBlanks(line.substr(5)).empty()) {
            return "text after #link";
        }
        content.link = true;
        return nullptr;
    }
    if (StartsWith(line, "#arch=")) {
        return "an #arch line among the keys";
    }
    return nullptr;  // a # line of no meaning, as to Wine
}

}  // namespace

bool ReadSection(std::string_view text, size_t start, size_t limit, bool timeOnly,
                 SectionContent& content, FileError& error, std::vector<FileValue>* values) {
    content = SectionContent();
    CFileLines lines(text, start);
    std::string_view line;
    bool continued = false;   // whether the line before ended in a backslash
    FileValue value;          // the value read last, when `values` keeps none
    std::u16string previous;  // the name of the one before it
    while (lines.NextStart() < limit && lines.Next(line)) {
        const std::string_view trimmed = TrimBlanks(line);
        if (timeOnly) {
            // Only #time lines, past the continuation lines of hex data.
            if (!continued && StartsWith(trimmed, "#time=")) {
                ReadOption(trimmed, true, content);
            }
            continued = !trimmed.empty() && trimmed.back() == '\\';
            continue;
        }
        const char* problem = LineBytesProblem(line);
        size_t problemAt = lines.LineStart();
        if (problem != nullptr) {
            // Reported below.
        } else if (trimmed.empty() || trimmed[0] == ';') {
            continue;  // a blank line or a comment
        } else if (trimmed[0] == '#') {
            problem = ReadOption(trimmed, false, content);
        } else if (trimmed[0] == '"' || trimmed[0] == '@') {
            // Leading blanks go; trailing ones are the data reader's to judge.
            // The name read before is kept to compare: in `values`, or moved
            // out of `value` before it is read again.
            if (values == nullptr) {
                previous.swap(value.name);
            }
            FileValue& read = values != nullptr ? values->emplace_back() : value;
            problem = ReadValueLine(line.substr(line.find(trimmed[0])), lines, read, problemAt,
                                    values != nullptr ? ValueData::kKept : ValueData::kJudged);
            const std::u16string& before = values != nullptr && values->size() > 1
                                               ? (*values)[values->size() - 2].name
                                               : previous;
            if (problem == nullptr && content.valueCount > 0 &&
                CompareNames(before, read.name) >= 0) {
                content.valuesInOrder = false;
            }
            ++content.valueCount;
        } else {
            problem = "a line that Wine does not read";
        }
        if (problem != nullptr) {
            error = ErrorAt(text, problemAt, problem);
            return false;
        }
    }
    return true;
}

bool ReadNextValue(std::string_view text, size_t& pos, size_t limit, FileValue& value, bool& found,
                   FileError& error, ValueData data, size_t* lineStart) {
    found = false;
    CFileLines lines(text, pos);
    std::string_view line;
    while (lines.NextStart() < limit && lines.Next(line)) {
        const std::string_view trimmed = TrimBlanks(line);
        const char* problem = LineBytesProblem(line);
        const size_t valueLine = lines.LineStart();
        size_t problemAt = valueLine;
        if (problem == nullptr && (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#')) {
            continue;  // read with the section already
        }
        if (problem == nullptr && trimmed[0] != '"' && trimmed[0] != '@') {
            problem = "a line that Wine does not read";
        }
        if (problem == nullptr) {
            problem =
                ReadValueLine(line.substr(line.find(trimmed[0])), lines, value, problemAt, data);
        }
        if (problem != nullptr) {
            error = ErrorAt(text, problemAt, problem);
            return false;
        }
        if (lineStart != nullptr) {
            *lineStart = valueLine;
        }
        pos = lines.NextStart();
        found = true;
        return true;
    }
    pos = limit;
    return true;
}
