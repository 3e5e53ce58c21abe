#include "platform/posix/wine_prefix/value_text.h"

#include <cstdio>

#include "platform/posix/wine_prefix/registry_text.h"

namespace {

/// A form of string data: the words before its opening quote, and its type.
struct StringForm {
    std::string_view prefix;
    uint32_t type;
};

/// How the loader spells string data; Wine writes the first, third and fourth.
constexpr StringForm kStringForms[] = {
    {"\"", kTypeString},
    {"str:\"", kTypeString},
    {"str(2):\"", kTypeExpandString},
    {"str(7):\"", kTypeMultiString},
};

/// The value of an ASCII hex digit, or -1.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/// Reads up to `maxDigits` hex digits from `text` at `pos` into `number`.
/// Returns how many there were.
size_t ReadHexNumber(std::string_view text, size_t& pos, size_t maxDigits, uint32_t& number) {
    size_t digits = 0;
    number = 0;
    while (pos < text.size() && HexValue(text[pos]) >= 0) {
        if (digits == maxDigits) {
            return maxDigits + 1;
        }
        number = number * 16 + static_cast<uint32_t>(HexValue(text[pos]));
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

/// Reads the name and the = of a value line into `name`, leaving `pos` at
/// the data. Returns null or what is wrong.
const char* ReadName(std::string_view line, size_t& pos, std::u16string& name) {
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

/// Reads quoted string data from `line` at `pos` (just past its opening
/// quote) into `data`, with its final zero. Returns null or what is wrong.
const char* ReadStringData(std::string_view line, size_t pos, std::string& data) {
    std::u16string text;
    if (const char* problem =
            ReadProblem(ReadEscaped(line, pos, '"', text), "string data with no closing quote")) {
        return problem;
    }
    if (!OnlyBlanksLeft(line, pos)) {
        return "text after the closing quote";
    }
    text += u'\0';
    data = Utf16LeBytes(text);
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

/// Reads a list of bytes, one or two hex digits each, separated by a comma,
/// blanks or both, from `line` at `pos`; a backslash at the end of a line
/// continues the list on the next line of `lines`, after its blanks. Returns
/// null or what is wrong, with `problemAt` the offset of a continuation line
/// at fault (else left as it was).
const char* ReadHexData(std::string_view line, size_t pos, CFileLines& lines, std::string& data,
                        size_t& problemAt) {
    data.clear();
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
                return nullptr;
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
        data += static_cast<char>(byte);
        SkipBlanks(line, pos);
        if (pos < line.size() && line[pos] == ',') {
            ++pos;
            SkipBlanks(line, pos);
        }
    }
}

/// Reads the data after hex: or hex(type): into `value`.
const char* ReadHexValue(std::string_view line, size_t pos, CFileLines& lines, FileValue& value,
                         size_t& problemAt) {
    value.type = kTypeBinary;
    if (line[pos + 3] == '(') {
        pos += 4;
        uint32_t type = 0;
        const size_t digits = ReadHexNumber(line, pos, 8, type);
        if (digits == 0 || digits > 8 || line.substr(pos, 2) != "):") {
            return "a hex type that is not one to eight hex digits";
        }
        value.type = type;
        pos += 2;
    } else {
        pos += 4;
    }
    return ReadHexData(line, pos, lines, value.data, problemAt);
}

/// Appends `byte` as two lower-case hex digits.
void AppendHexByte(std::string& out, unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

/// Whether Wine writes `value` in a string form: string data of an even size,
/// at least one unit, whose last unit is zero.
bool WrittenAsString(const FileValue& value) {
    const std::string& data = value.data;
    const bool stringType = value.type == kTypeString || value.type == kTypeExpandString ||
                            value.type == kTypeMultiString;
    return stringType && data.size() >= 2 && data.size() % 2 == 0 &&
           data[data.size() - 1] == '\0' && data[data.size() - 2] == '\0';
}

/// The column after which a hex list goes on on the next line.
constexpr size_t kHexLineWidth = 76;

}  // namespace

const char* ReadValueLine(std::string_view line, CFileLines& lines, FileValue& value,
                          size_t& problemAt) {
    problemAt = lines.LineStart();
    // Cleared, not replaced: a reader of many values reuses the room.
    value.name.clear();
    value.type = 0;
    value.data.clear();
    size_t pos = 0;
    if (const char* problem = ReadName(line, pos, value.name)) {
        return problem;
    }
    const std::string_view data = line.substr(pos);
    for (const StringForm& form : kStringForms) {
        if (data.substr(0, form.prefix.size()) == form.prefix) {
            value.type = form.type;
            return ReadStringData(line, pos + form.prefix.size(), value.data);
        }
    }
    if (data.substr(0, 6) == "dword:") {
        value.type = kTypeDword;
        return ReadDwordData(line, pos + 6, value.data);
    }
    if (data.substr(0, 4) == "hex:" || data.substr(0, 4) == "hex(") {
        return ReadHexValue(line, pos, lines, value, problemAt);
    }
    return "data in a form that Wine does not read";
}

void AppendValueLine(std::string& out, const FileValue& value) {
    const size_t lineStart = out.size();
    if (value.name.empty()) {
        out += '@';
    } else {
        out += '"';
        AppendEscaped(out, value.name, EscapeContext::kQuoted);
        out += '"';
    }
    out += '=';
    if (WrittenAsString(value)) {
        out += value.type == kTypeString         ? "\""
               : value.type == kTypeExpandString ? "str(2):\""
                                                 : "str(7):\"";
        std::u16string text = UnitsOfUtf16Le(value.data);
        text.pop_back();
        AppendEscaped(out, text, EscapeContext::kQuoted);
        out += "\"\n";
        return;
    }
    const std::string& data = value.data;
    if (value.type == kTypeDword && data.size() == 4) {
        char number[16];
        const uint32_t dword = static_cast<unsigned char>(data[0]) |
                               static_cast<uint32_t>(static_cast<unsigned char>(data[1])) << 8 |
                               static_cast<uint32_t>(static_cast<unsigned char>(data[2])) << 16 |
                               static_cast<uint32_t>(static_cast<unsigned char>(data[3])) << 24;
        std::snprintf(number, sizeof(number), "dword:%08x\n", dword);
        out += number;
        return;
    }
    if (value.type == kTypeBinary) {
        out += "hex:";
    } else {
        char prefix[24];
        std::snprintf(prefix, sizeof(prefix), "hex(%x):", value.type);
        out += prefix;
    }
    size_t column = out.size() - lineStart;
    for (size_t i = 0; i < data.size(); ++i) {
        AppendHexByte(out, static_cast<unsigned char>(data[i]));
        column += 2;
        if (i + 1 < data.size()) {
            out += ',';
            if (++column > kHexLineWidth) {
                out += "\\\n  ";
                column = 2;
            }
        }
    }
    out += '\n';
}
