// The reader of a registry file's value lines, in the two sections of
// value_line_reader.h: value lines, and the parts that the copy of a line
// reads again.
#include "platform/posix/wine_prefix/value_line_reader.h"

#include "platform/posix/name_limits.h"
#include "platform/posix/utf16_text.h"
#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/registry_text.h"

// ---- Value lines ----------------------------------------------------------------

namespace {

/// Reads up to `maxDigits` hex digits from `text` at `pos` into `number`.
/// Returns how many there were.
size_t ReadHexNumber(std::string_view text, size_t& pos, size_t maxDigits, uint32_t& number) {
    size_t digits = 0;
    number = 0;
    while (pos < text.size() && HexDigitValue(text[pos]) >= 0) {
        if (digits == maxDigits) {
            return maxDigits + 1;
        }
        number = number * 16 + static_cast<uint32_t>(HexDigitValue(text[pos]));
        ++pos;
        ++digits;
    }
    return digits;
}

/// Skips blanks in `text` from `pos`.
void SkipBlanks(std::string_view text, size_t& pos) {
    while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
    }
}

/// Whether only blanks are left in `text` from `pos`.
bool OnlyBlanksLeft(std::string_view text, size_t pos) {
    SkipBlanks(text, pos);
    return pos == text.size();
}

/// What is wrong after a read of escaped text that ended as `read`, with
/// `unterminated` the words for a text that the line ended; null when it is
/// read.
const char* ReadProblem(EscapedRead read, const char* unterminated) {
    switch (read) {
        case EscapedRead::kDone:
            return nullptr;
        case EscapedRead::kUnterminated:
            return unterminated;
        case EscapedRead::kNotUtf8:
            break;
    }
    return "bytes that are not UTF-8";
}

/// Judges escaped text in `line` from `pos` up to its closing quote as
/// ReadEscaped reads it, keeping none of it, and leaves `pos` past the quote.
EscapedRead SkipEscaped(std::string_view line, size_t& pos) {
    std::u16string unit;
    while (pos < line.size()) {
        if (line[pos] == '"') {
            ++pos;
            return EscapedRead::kDone;
        }
        unit.clear();
        const EscapedRead read = ReadEscapedCharacter(line, pos, unit);
        if (read != EscapedRead::kDone) {
            return read;
        }
    }
    return EscapedRead::kUnterminated;
}

/// Reads quoted string data from `line` at `pos` (just past its opening
/// quote) into `data`, with its final zero; with `keep` false, judges it and
/// keeps none of it. Returns null or what is wrong.
const char* ReadStringData(std::string_view line, size_t pos, std::string& data, bool keep) {
    std::u16string text;
    const EscapedRead read = keep ? ReadEscaped(line, pos, '"', text) : SkipEscaped(line, pos);
    if (const char* problem = ReadProblem(read, "string data with no closing quote")) {
        return problem;
    }
    if (!OnlyBlanksLeft(line, pos)) {
        return "text after the closing quote";
    }
    if (keep) {
        text += u'\0';
        data = Utf16LeBytes(text);
    }
    return nullptr;
}

/// Reads dword data, at most eight hex digits, into `data`.
const char* ReadDwordData(std::string_view line, size_t pos, std::string& data) {
    SkipBlanks(line, pos);
    uint32_t number = 0;
    if (ReadHexNumber(line, pos, 8, number) > 8) {
        return "a dword of more than eight hex digits";
    }
    if (!OnlyBlanksLeft(line, pos)) {
        return "text after the dword";
    }
    data.clear();
    for (int shift = 0; shift < 32; shift += 8) {
        data += static_cast<char>((number >> shift) & 0xFF);
    }
    return nullptr;
}

/// Reads the data after hex: or hex(type): into `value` (with `keep` false,
/// its type alone).
const char* ReadHexValue(std::string_view line, size_t pos, CFileLines& lines, FileValue& value,
                         size_t& problemAt, bool keep) {
    value.data.clear();
    if (const char* problem = ReadHexType(line, pos, value.type)) {
        return problem;
    }
    std::string& data = value.data;
    const ByteTaker append = [&data](unsigned char byte) { data += static_cast<char>(byte); };
    return ReadHexData(line, pos, lines, problemAt, keep ? &append : nullptr);
}

}  // namespace

const char* ReadValueLine(std::string_view line, CFileLines& lines, FileValue& value,
                          size_t& problemAt, ValueData data) {
    problemAt = lines.LineStart();
    // Cleared, not replaced: a reader of many values reuses the room.
    value.name.clear();
    value.type = 0;
    value.data.clear();
    size_t pos = 0;
    if (const char* problem = ReadValueName(line, pos, value.name)) {
        return problem;
    }
    const bool keep = data == ValueData::kKept;
    const std::string_view form = line.substr(pos);
    for (const StringForm& string : kStringForms) {
        if (form.substr(0, string.prefix.size()) == string.prefix) {
            value.type = string.type;
            return ReadStringData(line, pos + string.prefix.size(), value.data, keep);
        }
    }
    if (form.substr(0, 6) == "dword:") {
        value.type = kTypeDword;
        return ReadDwordData(line, pos + 6, value.data);
    }
    if (form.substr(0, 4) == "hex:" || form.substr(0, 4) == "hex(") {
        return ReadHexValue(line, pos, lines, value, problemAt, keep);
    }
    return "data in a form that Wine does not read";
}

// ---- The parts ------------------------------------------------------------------

const char* ReadValueName(std::string_view line, size_t& pos, std::u16string& name) {
    if (line[0] == '@') {
        pos = 1;
    } else {
        pos = 1;
        if (const char* problem = ReadProblem(ReadEscaped(line, pos, '"', name),
                                              "a value name with no closing quote")) {
            return problem;
        }
        if (name.size() > kMaxValueNameUnits) {
            return "a value name longer than 16,383 characters";
        }
    }
    SkipBlanks(line, pos);
    if (pos == line.size() || line[pos] != '=') {
        return "a value name with no = after it";
    }
    ++pos;
    SkipBlanks(line, pos);
    return nullptr;
}

const char* ReadHexData(std::string_view line, size_t pos, CFileLines& lines, size_t& problemAt,
                        const ByteTaker* take) {
    // The list may not begin with a blank, even where a continuation line may.
    if (pos < line.size() && IsBlank(line[pos])) {
        return "a blank before the hex data";
    }
    for (;;) {
        if (pos == line.size()) {
            return nullptr;
        }
        if (line[pos] == '\\' && pos + 1 == line.size()) {
            if (!lines.Next(line)) {
                // Wine's loader finds no line to go on with and keeps the
                // value as an empty REG_NONE.
                problemAt = lines.LineStart();
                return "hex data continued past the end of the file";
            }
            if (const char* problem = LineBytesProblem(line)) {
                problemAt = lines.LineStart();
                return problem;
            }
            pos = 0;
            SkipBlanks(line, pos);
            if (pos < line.size() && line[pos] == '[') {
                problemAt = lines.LineStart();
                return "hex data that runs into a key line";
            }
            continue;
        }
        uint32_t byte = 0;
        const size_t digits = ReadHexNumber(line, pos, 2, byte);
        if (digits == 0 || digits > 2) {
            problemAt = lines.LineStart();
            return digits > 2 ? "a hex byte of more than two digits" : "hex data that is not hex";
        }
        if (take != nullptr) {
            (*take)(static_cast<unsigned char>(byte));
        }
        SkipBlanks(line, pos);
        if (pos < line.size() && line[pos] == ',') {
            ++pos;
            SkipBlanks(line, pos);
        }
    }
}

const char* ReadHexType(std::string_view line, size_t& pos, uint32_t& type) {
    type = kTypeBinary;
    if (line[pos + 3] == '(') {
        pos += 4;
        const size_t digits = ReadHexNumber(line, pos, 8, type);
        if (digits == 0 || digits > 8 || line.substr(pos, 2) != "):") {
            return "a hex type that is not one to eight hex digits";
        }
        pos += 2;
    } else {
        pos += 4;
    }
    return nullptr;
}
