// Key-path texts that tell a walk by character from a walk by byte, each with
// what it must give under code page 932 and under a single-byte code page.
// Shared by the native test (a code page 932 lead-byte table linked in) and by
// the check that runs under Wine on the C run time's own lead bytes.
#pragma once

#include <cstddef>
#include <string>

#include "platform/multibyte_text.h"

/// Which function a case calls.
enum class MultibyteCall {
    kFirstBackslash,  ///< FindFirstCharacter(text, '\\')
    kLastBackslash,   ///< FindLastCharacter(text, '\\')
    kSameText,        ///< SameText(text, other)
};

/// One call and its two expected outcomes: the offset of the backslash found
/// (-1 for none), or 1 and 0 for equal and different texts.
struct MultibyteCase {
    const char* what;
    MultibyteCall call;
    std::string text;   ///< may hold bytes after its terminating zero
    std::string other;  ///< the second text of a comparison
    int inCodePage932;
    int inSingleByteCodePage;
};

/// A text with every byte of the literal, zeros inside it included.
template <size_t size>
std::string Bytes(const char (&literal)[size]) {
    return std::string(literal, size - 1);
}

// 表 is 95 5C, ソフト is 83 5C 83 74 83 67; 0x95 alone is a lead byte with
// nothing after it, and B1 a single-byte (half-width) character in 932.
const MultibyteCase kMultibyteCases[] = {
    {"plain path", MultibyteCall::kFirstBackslash, Bytes("Software\\X"), "", 8, 8},
    {"leading backslash", MultibyteCall::kFirstBackslash, Bytes("\\X"), "", 0, 0},
    {"empty text", MultibyteCall::kFirstBackslash, Bytes(""), "", -1, -1},
    {"hyo alone", MultibyteCall::kFirstBackslash, Bytes("\x95\x5c"), "", -1, 1},
    {"hyo then a backslash", MultibyteCall::kFirstBackslash, Bytes("\x95\x5c\\X"), "", 2, 1},
    {"sofuto then a backslash", MultibyteCall::kFirstBackslash,
     Bytes("\x83\x5c\x83\x74\x83\x67\\A"), "", 6, 1},
    {"trail byte that is a lead byte", MultibyteCall::kFirstBackslash, Bytes("\x81\x81\\"), "", 2,
     2},
    {"hyo then 5C as a character", MultibyteCall::kFirstBackslash, Bytes("a\x95\x5c\x5c"), "", 3,
     2},
    {"half-width character", MultibyteCall::kFirstBackslash, Bytes("\xb1\\"), "", 1, 1},
    {"lone lead byte, then bytes past the end", MultibyteCall::kFirstBackslash,
     Bytes("ab\x95\0\\x"), "", -1, -1},

    {"last of several", MultibyteCall::kLastBackslash, Bytes("A\\B\\C"), "", 3, 3},
    {"hyo at the end", MultibyteCall::kLastBackslash, Bytes("X\\\x95\x5c"), "", 1, 3},
    {"sofuto alone", MultibyteCall::kLastBackslash, Bytes("\x83\x5c\x83\x74\x83\x67"), "", -1, 1},
    {"sofuto, then hyo", MultibyteCall::kLastBackslash, Bytes("\x83\x5c\x83\x74\x83\x67\\\x95\x5c"),
     "", 6, 8},
    {"no backslash", MultibyteCall::kLastBackslash, Bytes("Software"), "", -1, -1},
    {"lone lead byte, then bytes past the end", MultibyteCall::kLastBackslash,
     Bytes("A\\\x95\0\\x"), "", 1, 1},

    {"same name", MultibyteCall::kSameText, Bytes("HKCU"), Bytes("HKCU"), 1, 1},
    {"name and a lone lead byte", MultibyteCall::kSameText, Bytes("HKCU\x95"), Bytes("HKCU"), 1, 0},
    {"lone lead byte on the other side", MultibyteCall::kSameText, Bytes("HKCU"), Bytes("HKCU\x95"),
     1, 0},
    {"two different lone lead bytes", MultibyteCall::kSameText, Bytes("HKCU\x95"),
     Bytes("HKCU\x96"), 1, 0},
    {"name and a whole character", MultibyteCall::kSameText, Bytes("HKCU\x95\x5c"), Bytes("HKCU"),
     0, 0},
    {"name and a high byte that is no lead byte", MultibyteCall::kSameText, Bytes("HKCU\xa0"),
     Bytes("HKCU"), 0, 0},
    {"same double-byte character", MultibyteCall::kSameText, Bytes("\x95\x5c"), Bytes("\x95\x5c"),
     1, 1},
    {"different trail bytes", MultibyteCall::kSameText, Bytes("\x95\x5c"), Bytes("\x95\x5d"), 0, 0},
    {"prefix", MultibyteCall::kSameText, Bytes("HKC"), Bytes("HKCU"), 0, 0},
    {"letter case", MultibyteCall::kSameText, Bytes("hkcu"), Bytes("HKCU"), 0, 0},
};

/// What the case's call gives, in the form of its expected outcomes.
inline int MultibyteOutcome(const MultibyteCase& c) {
    std::string text = c.text;
    switch (c.call) {
        case MultibyteCall::kFirstBackslash: {
            const char* found = FindFirstCharacter(&text[0], '\\');
            return found == nullptr ? -1 : static_cast<int>(found - text.data());
        }
        case MultibyteCall::kLastBackslash: {
            const char* found = FindLastCharacter(&text[0], '\\');
            return found == nullptr ? -1 : static_cast<int>(found - text.data());
        }
        case MultibyteCall::kSameText:
            return SameText(text.c_str(), c.other.c_str()) ? 1 : 0;
    }
    return -2;
}
