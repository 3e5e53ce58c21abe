/*
 * Chooses the type from the text's bytes alone, then fills type, data and size to match.
 */
#include "cli/value_typing.h"

#include <cstring>

namespace {

/// True when every byte of `text` is one of the ten bytes '0' to '9'.
bool IsAllDigits(const char* text) {
    // Empty text never enters the loop and so counts as digits, which makes it the number 0.
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

bool TypeNewValue(const char* text, ValueData& value) {
    if (IsAllDigits(text)) {
        uint32_t number = 0;
        for (const char* p = text; *p != '\0'; ++p) {
            // Unsigned overflow wraps: 4294967297 ends as 1.
            number = number * 10u + static_cast<uint32_t>(*p - '0');
        }
        value.type = REG_DWORD;
        for (int i = 0; i < 4; ++i) {
            value.data[i] = static_cast<BYTE>(number >> (8 * i));
        }
        value.size = 4;
        return true;
    }
    const size_t length = std::strlen(text);
    // Tested before the first write to value; equality fails too, since the zero needs a byte.
    if (length >= kBufferSize) {
        return false;
    }
    value.type = REG_SZ;
    std::memcpy(value.data, text, length + 1);
    value.size = static_cast<DWORD>(length + 1);
    return true;
}
