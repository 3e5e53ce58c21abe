// The writer of a registry file's value lines: the pieces of the form that
// Wine writes, and the two writers over them.
#include "platform/posix/wine_prefix/value_line_writer.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/posix/utf16_text.h"
#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/registry_text.h"
#include "platform/posix/wine_prefix/value_line_reader.h"

namespace {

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
    if (const char* problem = ReadValueName(line, pos, name)) {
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
