// UTF-8 and UTF-16, both ways, and UTF-16 as little-endian bytes.
#include "platform/posix/utf16_text.h"

namespace {

/// Whether `unit` is the first half of a surrogate pair.
bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

/// Whether `unit` is the second half of a surrogate pair.
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

/// The shortest code point that needs a sequence of 2, 3 and 4 bytes.
constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};

/// Appends the UTF-8 bytes of `codePoint` to `out`.
void AppendUtf8CodePoint(char32_t codePoint, std::string& out) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace

size_t DecodeUtf8Sequence(std::string_view text, char32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    char32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    codePoint = value;
    return length;
}

void AppendCodePoint(char32_t codePoint, std::u16string& out) {
    if (codePoint < 0x10000) {
        out += static_cast<char16_t>(codePoint);
        return;
    }
    codePoint -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (codePoint >> 10));
    out += static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF));
}

bool AppendUtf16(std::string_view text, std::u16string& out) {
    out.reserve(out.size() + text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char16_t>(byte);
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const size_t length = DecodeUtf8Sequence(text.substr(i), codePoint);
        if (length == 0) {
            return false;
        }
        AppendCodePoint(codePoint, out);
        i += length;
    }
    return true;
}

bool AppendUtf8(std::u16string_view text, std::string& out) {
    out.reserve(out.size() + text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (IsLowSurrogate(unit)) {
            return false;
        }
        if (!IsHighSurrogate(unit)) {
            AppendUtf8CodePoint(unit, out);
            continue;
        }
        if (i + 1 == text.size() || !IsLowSurrogate(text[i + 1])) {
            return false;
        }
        const char32_t codePoint =
            0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        AppendUtf8CodePoint(codePoint, out);
        ++i;
    }
    return true;
}

std::u16string Utf16(std::string_view text) {
    std::u16string out;
    if (!AppendUtf16(text, out)) {
        out.clear();
    }
    return out;
}

bool WideName(std::string_view name, std::u16string& wide) {
    wide.clear();
    return AppendUtf16(name, wide);
}

bool WideValueData(bool text, std::string_view data, std::string& bytes) {
    if (!text) {
        bytes.assign(data);
        return true;
    }
    std::u16string units;
    if (!AppendUtf16(data, units)) {
        return false;
    }
    bytes = Utf16LeBytes(units);
    return true;
}

std::string Utf16LeBytes(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::u16string UnitsOfUtf16Le(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return units;
}
