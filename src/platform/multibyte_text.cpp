#include "platform/multibyte_text.h"

#include <cstddef>
#include <cstring>

namespace {

/// The length of the character at `text`: 2 for a lead byte and the byte
/// after it, 1 for a byte of its own, 0 at the end of the text.
size_t CharacterLength(const char* text) {
    const unsigned char byte = static_cast<unsigned char>(text[0]);
    if (byte == 0) {
        return 0;
    }
    if (!IsLeadByte(byte)) {
        return 1;
    }
    return text[1] == '\0' ? 0 : 2;
}

}  // namespace

char* FindFirstCharacter(char* text, char c) {
    for (size_t length = CharacterLength(text); length != 0; length = CharacterLength(text)) {
        if (length == 1 && *text == c) {
            return text;
        }
        text += length;
    }
    return nullptr;
}

char* FindLastCharacter(char* text, char c) {
    char* found = nullptr;
    for (size_t length = CharacterLength(text); length != 0; length = CharacterLength(text)) {
        if (length == 1 && *text == c) {
            found = text;
        }
        text += length;
    }
    return found;
}

bool SameText(const char* first, const char* second) {
    for (;;) {
        const size_t length = CharacterLength(first);
        if (CharacterLength(second) != length || std::memcmp(first, second, length) != 0) {
            return false;
        }
        if (length == 0) {
            return true;
        }
        first += length;
        second += length;
    }
}
