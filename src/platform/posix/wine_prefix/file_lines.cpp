// The lines of a registry file in five sections: lines, the header, key
// lines, value lines and sections.
#include "platform/posix/wine_prefix/file_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/posix/wine_prefix/registry_text.h"

// ---- Lines ----------------------------------------------------------------------

bool CFileLines::Next(std::string_view& line) {
    if (next_ >= text_.size()) {
        return false;
    }
    start_ = next_;
    const void* end = std::memchr(text_.data() + start_, '\n', text_.size() - start_);
    const size_t stop = end != nullptr
                            ? static_cast<size_t>(static_cast<const char*>(end) - text_.data())
                            : text_.size();
    next_ = end != nullptr ? stop + 1 : stop;
    line = text_.substr(start_, stop - start_);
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

// ---- The header -----------------------------------------------------------------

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

// ---- Key lines ------------------------------------------------------------------

namespace {

/// Reads a part whose text has escapes or UTF-8 in it, unit by unit, from
/// `part.start`; a backslash unit (\\, or an escape that stands for one) ends
/// it as a separator does. Leaves `pos` past that separator, or at the ].
const char* ReadEscapedPart(std::string_view line, size_t& pos, KeyPathPart& part) {
    pos = part.start;
    part.plain = false;
    part.name.clear();
    while (pos < line.size() && line[pos] != '\n') {
        // An escape may look one byte past itself for one more digit.
        part.examined = pos + 1;
        if (line[pos] == ']') {
            part.end = pos;
            return nullptr;
        }
        if (line[pos] == '\\' && pos + 1 < line.size() && line[pos + 1] == '\n') {
            break;
        }
        const size_t before = pos;
        switch (ReadEscapedCharacter(line, pos, part.name)) {
            case EscapedRead::kDone:
                break;
            case EscapedRead::kUnterminated:
                return "a key line with no closing bracket";
            case EscapedRead::kNotUtf8:
                return "a key name with bytes that are not UTF-8";
        }
        part.examined = std::min(pos + 1, line.size());
        if (part.name.back() == u'\\') {
            part.name.pop_back();
            part.end = before;
            return nullptr;
        }
    }
    return "a key line with no closing bracket";
}

}  // namespace

std::vector<uint32_t> FindKeyLines(std::string_view text, size_t offset) {
    std::vector<uint32_t> brackets;
    const char* data = text.data();
    const size_t size = text.size();
    // Wine writes a key line for every 190 bytes or so.
    brackets.reserve(size / 128 + 16);
    size_t pos = offset;
    while (pos < size) {
        const void* hit = std::memchr(data + pos, '[', size - pos);
        if (hit == nullptr) {
            break;
        }
        const size_t bracket = static_cast<size_t>(static_cast<const char*>(hit) - data);
        pos = bracket + 1;
        size_t lineStart = bracket;
        while (lineStart > 0 && IsBlank(data[lineStart - 1])) {
            --lineStart;
        }
        if (lineStart > 0 && data[lineStart - 1] != '\n') {
            continue;  // a [ inside a line
        }
        brackets.push_back(static_cast<uint32_t>(bracket));
    }
    return brackets;
}

std::string_view LineThrough(std::string_view text, size_t offset, size_t& next) {
    const void* lineBreak = std::memchr(text.data() + offset, '\n', text.size() - offset);
    size_t end = lineBreak != nullptr
                     ? static_cast<size_t>(static_cast<const char*>(lineBreak) - text.data())
                     : text.size();
    next = lineBreak != nullptr ? end + 1 : end;
    if (end > offset && text[end - 1] == '\r') {
        --end;
    }
    return text.substr(0, end);
}

const char* NextKeyPathPart(std::string_view line, size_t& pos, KeyPathPart& part, bool& end) {
    end = false;
    for (;;) {
        part.start = pos;
        part.plain = true;
        // Plain text runs to the ], a separator, an escape or a non-ASCII byte.
        size_t stop = pos;
        while (stop < line.size() && line[stop] != ']' && line[stop] != '\\' &&
               line[stop] != '\n' && static_cast<unsigned char>(line[stop]) < 0x80) {
            ++stop;
        }
        if (stop == line.size() || line[stop] == '\n') {
            return "a key line with no closing bracket";
        }
        if (line[stop] == ']') {
            part.end = stop;
            part.examined = stop + 1;
            pos = stop;
        } else if (line[stop] == '\\' && stop + 1 < line.size() && line[stop + 1] == '\\') {
            part.end = stop;
            part.examined = stop + 2;
            pos = stop + 2;
        } else if (const char* problem = ReadEscapedPart(line, pos, part)) {
            return problem;
        }
        const size_t units = part.plain ? part.end - part.start : part.name.size();
        if (units > kMaxKeyNameUnits) {
            return "a key name longer than 256 characters";
        }
        if (units > 0) {
            return nullptr;
        }
        if (line[pos] == ']') {
            end = true;
            return nullptr;
        }
    }
}

std::u16string KeyPartName(std::string_view line, const KeyPathPart& part) {
    if (!part.plain) {
        return part.name;
    }
    return std::u16string(line.begin() + static_cast<std::ptrdiff_t>(part.start),
                          line.begin() + static_cast<std::ptrdiff_t>(part.end));
}

int CompareKeyPartName(std::string_view line, const KeyPathPart& part, std::u16string_view name) {
    if (!part.plain) {
        return CompareNames(part.name, name);
    }
    const size_t length = part.end - part.start;
    const size_t common = std::min(length, name.size());
    for (size_t i = 0; i < common; ++i) {
        const char16_t a = FoldUnit(static_cast<unsigned char>(line[part.start + i]));
        const char16_t b = FoldUnit(name[i]);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    if (length == name.size()) {
        return 0;
    }
    return length < name.size() ? -1 : 1;
}

const char* ReadKeyLineSeconds(std::string_view line, size_t pos, bool& hasSeconds,
                               uint32_t& seconds) {
    ++pos;  // the ]
    while (pos < line.size() && IsBlank(line[pos])) {
        ++pos;
    }
    uint64_t number = 0;
    hasSeconds = false;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
        number = number * 10 + static_cast<uint64_t>(line[pos] - '0');
        if (number > UINT32_MAX) {
            return "a key time beyond 4294967295 seconds";
        }
        hasSeconds = true;
        ++pos;
    }
    while (pos < line.size() && IsBlank(line[pos])) {
        ++pos;
    }
    if (pos != line.size()) {
        return "text after the key's time";
    }
    seconds = static_cast<uint32_t>(number);
    return nullptr;
}

// ---- Value lines ----------------------------------------------------------------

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

/// Takes the bytes of hex data one by one, as they are read.
using ByteTaker = std::function<void(unsigned char)>;

/// Reads a list of bytes, one or two hex digits each, separated by a comma,
/// blanks or both, from `line` at `pos`; a backslash at the end of a line
/// continues the list on the next line of `lines`, after its blanks, and
/// where there is none Wine keeps no data at all, which is refused. Returns
/// null or what is wrong, with `problemAt` the offset of a continuation line
/// at fault (else left as it was). Each byte goes to `take`, unless it is
/// null (the data judged alone).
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

/// Reads the type after hex: or hex(type): into `type`, leaving `pos` at the
/// data. Returns null or what is wrong.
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

/// Appends `byte` as two lower-case hex digits.
void AppendHexByte(std::string& out, unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

/// Whether Wine writes data of `type` and `size` bytes, whose last two
/// bytes are zero or not (`zeroEnd`), in a string form: string data of an
/// even size, at least one unit, whose last unit is zero.
bool WrittenAsString(uint32_t type, size_t size, bool zeroEnd) {
    const bool stringType =
        type == kTypeString || type == kTypeExpandString || type == kTypeMultiString;
    return stringType && size >= 2 && size % 2 == 0 && zeroEnd;
}

/// What a value line of a string form begins with, after the =.
const char* StringFormStart(uint32_t type) {
    return type == kTypeString ? "\"" : type == kTypeExpandString ? "str(2):\"" : "str(7):\"";
}

/// Appends the name of a value and the = of its line.
void AppendValueStart(std::string& out, std::u16string_view name) {
    if (name.empty()) {
        out += '@';
    } else {
        out += '"';
        AppendEscaped(out, name, EscapeContext::kQuoted);
        out += '"';
    }
    out += '=';
}

/// Appends the dword line's data of the four bytes `data`, and a line break.
void AppendDword(std::string& out, const unsigned char* data) {
    char number[16];
    const uint32_t dword = data[0] | static_cast<uint32_t>(data[1]) << 8 |
                           static_cast<uint32_t>(data[2]) << 16 |
                           static_cast<uint32_t>(data[3]) << 24;
    std::snprintf(number, sizeof(number), "dword:%08x\n", dword);
    out += number;
}

/// Appends the start of a hex line's data: hex: for REG_BINARY, else
/// hex(type): in lower-case hex.
void AppendHexStart(std::string& out, uint32_t type) {
    if (type == kTypeBinary) {
        out += "hex:";
    } else {
        char prefix[24];
        std::snprintf(prefix, sizeof(prefix), "hex(%x):", type);
        out += prefix;
    }
}

/// The column after which a hex list goes on on the next line.
constexpr size_t kHexLineWidth = 76;

/// How many units or bytes the writers of long data gather before they
/// hand on what they wrote.
constexpr size_t kDataPiece = size_t{64} * 1024;

/// Writes `count` bytes of hex data as Wine does, one by one, breaking the
/// line after 76 characters; `column` is where the data begins on its line.
class CHexOut {
  public:
    CHexOut(std::string& out, size_t column, size_t count)
        : out_(out), column_(column), count_(count) {}

    /// Appends the next byte.
    void Add(unsigned char byte) {
        AppendHexByte(out_, byte);
        column_ += 2;
        if (++written_ < count_) {
            out_ += ',';
            if (++column_ > kHexLineWidth) {
                out_ += "\\\n  ";
                column_ = 2;
            }
        }
    }

  private:
    std::string& out_;
    size_t column_;
    size_t count_;
    size_t written_ = 0;
};

/// Writes string text escaped as Wine does, a unit at a time: each unit's
/// escape waits for the unit after it, which decides it.
class CEscapedOut {
  public:
    explicit CEscapedOut(std::string& out) : out_(out) {}

    /// Adds the next unit; true when a part of the text went out.
    bool Add(char16_t unit) {
        units_ += unit;
        if (units_.size() <= kDataPiece) {
            return false;
        }
        const std::u16string_view units(units_);
        AppendEscaped(out_, units.substr(0, units.size() - 1), EscapeContext::kQuoted,
                      units.back());
        units_.erase(0, units_.size() - 1);
        return true;
    }

    /// Writes what is left, the text's end.
    void Finish() {
        AppendEscaped(out_, units_, EscapeContext::kQuoted);
        units_.clear();
    }

  private:
    std::string& out_;
    std::u16string units_;
};

}  // namespace

const char* ReadValueLine(std::string_view line, CFileLines& lines, FileValue& value,
                          size_t& problemAt, ValueData data) {
    problemAt = lines.LineStart();
    // Cleared, not replaced: a reader of many values reuses the room.
    value.name.clear();
    value.type = 0;
    value.data.clear();
    size_t pos = 0;
    if (const char* problem = ReadName(line, pos, value.name)) {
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

void AppendValueLine(std::string& out, const FileValue& value) {
    const size_t lineStart = out.size();
    AppendValueStart(out, value.name);
    const std::string& data = value.data;
    if (WrittenAsString(
            value.type, data.size(),
            data.size() >= 2 && data[data.size() - 1] == '\0' && data[data.size() - 2] == '\0')) {
        out += StringFormStart(value.type);
        std::u16string text = UnitsOfUtf16Le(value.data);
        text.pop_back();
        AppendEscaped(out, text, EscapeContext::kQuoted);
        out += "\"\n";
        return;
    }
    if (value.type == kTypeDword && data.size() == 4) {
        AppendDword(out, reinterpret_cast<const unsigned char*>(data.data()));
        return;
    }
    AppendHexStart(out, value.type);
    CHexOut hex(out, out.size() - lineStart, data.size());
    for (const char byte : data) {
        hex.Add(static_cast<unsigned char>(byte));
    }
    out += '\n';
}

const char* CopyValueLine(std::string_view text, size_t offset, std::string& out,
                          const std::function<void()>& pass) {
    CFileLines lines(text, offset);
    std::string_view line;
    const size_t lineStart = out.size();
    if (!lines.Next(line) || TrimBlanks(line).empty()) {
        return "a value that is no longer there";
    }
    line.remove_prefix(line.find(TrimBlanks(line)[0]));
    size_t pos = 0;
    std::u16string name;
    if (const char* problem = ReadName(line, pos, name)) {
        return problem;
    }
    const std::string_view form = line.substr(pos);
    for (const StringForm& string : kStringForms) {
        if (form.substr(0, string.prefix.size()) != string.prefix) {
            continue;
        }
        // A string's data ends in the zero that the loader adds, which the
        // string form leaves out: its text is written as it was read.
        AppendValueStart(out, name);
        out += StringFormStart(string.type);
        CEscapedOut escaped(out);
        std::u16string units;
        for (pos += string.prefix.size(); pos < line.size() && line[pos] != '"';) {
            units.clear();
            if (ReadEscapedCharacter(line, pos, units) != EscapedRead::kDone) {
                return "string data that is no longer there";
            }
            for (const char16_t unit : units) {
                if (escaped.Add(unit)) {
                    pass();
                }
            }
        }
        if (pos == line.size()) {
            return "string data with no closing quote";
        }
        escaped.Finish();
        out += "\"\n";
        return nullptr;
    }
    size_t problemAt = 0;
    if (form.substr(0, 4) != "hex:" && form.substr(0, 4) != "hex(") {
        FileValue value;
        if (const char* problem = ReadValueLine(line, lines, value, problemAt)) {
            return problem;
        }
        AppendValueLine(out, value);
        return nullptr;
    }
    // Hex data is read twice: first for its size and its end, which decide
    // its form, then to write it.
    uint32_t type = 0;
    if (const char* problem = ReadHexType(line, pos, type)) {
        return problem;
    }
    size_t count = 0;
    unsigned char last[4] = {};
    const ByteTaker measure = [&](unsigned char byte) {
        std::memmove(last, last + 1, 3);
        last[3] = byte;
        ++count;
    };
    CFileLines again = lines;
    if (const char* problem = ReadHexData(line, pos, lines, problemAt, &measure)) {
        return problem;
    }
    AppendValueStart(out, name);
    if (type == kTypeDword && count == 4) {
        AppendDword(out, last);
        return nullptr;
    }
    size_t written = 0;
    ByteTaker write;
    CEscapedOut escaped(out);
    std::optional<CHexOut> hex;
    unsigned char low = 0;
    const bool asString = WrittenAsString(type, count, last[2] == 0 && last[3] == 0);
    if (asString) {
        // Bytes in pairs, each a unit but the last, the final zero.
        out += StringFormStart(type);
        write = [&](unsigned char byte) {
            if (written++ % 2 == 0) {
                low = byte;
            } else if (written < count && escaped.Add(static_cast<char16_t>(low | byte << 8))) {
                pass();
            }
        };
    } else {
        AppendHexStart(out, type);
        hex.emplace(out, out.size() - lineStart, count);
        write = [&](unsigned char byte) {
            hex->Add(byte);
            if (++written % kDataPiece == 0) {
                pass();
            }
        };
    }
    if (const char* problem = ReadHexData(line, pos, again, problemAt, &write)) {
        return problem;
    }
    if (asString) {
        escaped.Finish();
        out += '"';
    }
    out += '\n';
    return nullptr;
}

// ---- Sections -------------------------------------------------------------------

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
