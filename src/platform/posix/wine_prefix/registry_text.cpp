// The text of a Wine prefix's registry in two sections: names, and escapes.
// The UTF-8 and UTF-16 conversions are in utf16_text.h.
#include "platform/posix/wine_prefix/registry_text.h"

#include <cstdio>

#include "platform/posix/wine_prefix/lower_case_table.h"

// ---- Names ----------------------------------------------------------------------

char16_t FoldUnit(char16_t unit) {
    if (unit < 0x80) {
        return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
    }
    return MapByRanges(kLowerCaseRanges, unit);
}

std::u16string FoldUtf16Name(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& unit : folded) {
        unit = FoldUnit(unit);
    }
    return folded;
}

int CompareNames(std::u16string_view a, std::u16string_view b) {
    return CompareMappedNames(a, b, [](char16_t unit) { return FoldUnit(unit); });
}

// ---- Escapes --------------------------------------------------------------------

namespace {

/// A character that stands for a control character after a backslash.
struct NamedEscape {
    char16_t unit;
    char letter;
};

// Serves both directions, writing and reading. It must hold no entry for unit 0, which the lookups
// return for "none", nor the letter x or an octal digit, which ReadEscape takes before it looks
// here.
constexpr NamedEscape kNamedEscapes[] = {
    {0x07, 'a'}, {0x08, 'b'}, {0x09, 't'}, {0x0A, 'n'},
    {0x0B, 'v'}, {0x0C, 'f'}, {0x0D, 'r'}, {0x1B, 'e'},
};

/// The letter of the named escape for `unit`, or 0.
char EscapeLetter(char16_t unit) {
    for (const NamedEscape& escape : kNamedEscapes) {
        if (escape.unit == unit) {
            return escape.letter;
        }
    }
    return 0;
}

/// The unit that the named escape `letter` stands for, or 0 when it names none.
char16_t NamedUnit(char letter) {
    for (const NamedEscape& escape : kNamedEscapes) {
        if (escape.letter == letter) {
            return escape.unit;
        }
    }
    return 0;
}

bool IsOctalDigit(char16_t c) {
    return c >= u'0' && c <= u'7';
}

bool IsHexDigit(char16_t c) {
    // The range test has to come before the cast, which would cut U+0130 down to 0x30 and take it
    // for the digit 0.
    return c < 0x80 && HexDigitValue(static_cast<char>(c)) >= 0;
}

/// Whether `unit` is written with a backslash before it in `context`.
bool NeedsBackslash(char16_t unit, EscapeContext context) {
    if (unit == u'\\') {
        return true;
    }
    // A quote needs a backslash only inside quotes and a bracket only outside them, since each is
    // left plain where it does not delimit.
    if (context == EscapeContext::kQuoted) {
        return unit == u'"';
    }
    return unit == u'[' || unit == u']';
}

/// Reads the escape after a backslash at `line[pos]` into `out`, moving `pos`
/// past it. Returns false when the escaped character is not UTF-8.
bool ReadEscape(std::string_view line, size_t& pos, std::u16string& out) {
    // The caller makes sure that a byte follows the backslash.
    const char c = line[pos];
    if (c == 'x') {
        unsigned value = 0;
        size_t digits = 0;
        // Takes as many digits as it finds, up to four, so the value fits in one unit: \x41g is A
        // and then g, while \x00e91 is U+00E9 and then 1. AppendEscaped pads its escapes to suit
        // this.
        while (digits < 4 && pos + 1 + digits < line.size() &&
               HexDigitValue(line[pos + 1 + digits]) >= 0) {
            value = value * 16 + HexDigitValue(line[pos + 1 + digits]);
            ++digits;
        }
        // With no digit, \x is the letter x.
        out += digits == 0 ? u'x' : static_cast<char16_t>(value);
        pos += 1 + digits;
        return true;
    }
    if (IsOctalDigit(static_cast<unsigned char>(c))) {
        unsigned value = 0;
        size_t digits = 0;
        // At most three digits, so the largest value is \777, or 511. \101 gives 1 * 64 + 0 * 8 +
        // 1 = 65, the letter A.
        while (digits < 3 && pos + digits < line.size() &&
               IsOctalDigit(static_cast<unsigned char>(line[pos + digits]))) {
            value = value * 8 + (line[pos + digits] - '0');
            ++digits;
        }
        out += static_cast<char16_t>(value);
        pos += digits;
        return true;
    }
    // 0 can mean "no such name" here because a zero unit is written in octal, which was handled
    // above.
    if (const char16_t named = NamedUnit(c)) {
        out += named;
        ++pos;
        return true;
    }
    // Any other escaped character stands for itself, a raw UTF-8 one too.
    char32_t codePoint = static_cast<unsigned char>(c);
    // An ASCII character takes one byte; the backslashes, quotes and brackets that AppendEscaped
    // marks come back this way.
    size_t length = 1;
    if (codePoint >= 0x80) {
        length = DecodeUtf8Sequence(line.substr(pos), codePoint);
        if (length == 0) {
            return false;
        }
    }
    AppendCodePoint(codePoint, out);
    pos += length;
    return true;
}

}  // namespace

int HexDigitValue(char c) {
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

void AppendEscaped(std::string& out, std::u16string_view text, EscapeContext context,
                   char16_t after) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const char16_t next = i + 1 < text.size() ? text[i + 1] : after;
        if (NeedsBackslash(unit, context)) {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (const char letter = EscapeLetter(unit)) {
            out += '\\';
            out += letter;
        } else if (unit < 0x20 || unit > 0x7F) {
            char escape[8];
            const char* format = unit < 0x20 ? (IsOctalDigit(next) ? "\\%03o" : "\\%o")
                                             : (IsHexDigit(next) ? "\\x%04x" : "\\x%x");
            const int length = std::snprintf(escape, sizeof(escape), format, unit);
            out.append(escape, static_cast<size_t>(length));
        } else {
            out += static_cast<char>(unit);
        }
    }
}

// `pos` must be inside the line. A failed read appends nothing to `out`.
EscapedRead ReadEscapedCharacter(std::string_view line, size_t& pos, std::u16string& out) {
    const auto byte = static_cast<unsigned char>(line[pos]);
    if (byte == '\\') {
        // A backslash that ends the line has nothing to escape.
        if (pos + 1 == line.size()) {
            return EscapedRead::kUnterminated;
        }
        ++pos;
        return ReadEscape(line, pos, out) ? EscapedRead::kDone : EscapedRead::kNotUtf8;
    }
    if (byte < 0x80) {
        out += static_cast<char16_t>(byte);
        ++pos;
        return EscapedRead::kDone;
    }
    char32_t codePoint = 0;
    const size_t length = DecodeUtf8Sequence(line.substr(pos), codePoint);
    if (length == 0) {
        return EscapedRead::kNotUtf8;
    }
    AppendCodePoint(codePoint, out);
    pos += length;
    return EscapedRead::kDone;
}

EscapedRead ReadEscaped(std::string_view line, size_t& pos, char terminator, std::u16string& out) {
    while (pos < line.size()) {
        // Tested only where a character starts, so an escaped terminator does not end the text:
        // with a quote as terminator, a\"b" reads as a"b and leaves `pos` at 5, behind the closing
        // quote.
        if (line[pos] == terminator) {
            ++pos;
            return EscapedRead::kDone;
        }
        const EscapedRead read = ReadEscapedCharacter(line, pos, out);
        if (read != EscapedRead::kDone) {
            return read;
        }
    }
    // The line ended before the terminator; `out` still holds all that was read up to there.
    return EscapedRead::kUnterminated;
}
