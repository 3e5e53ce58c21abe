// Key paths searched and compared by character, in the 8-bit code page that
// the C run time uses for its multibyte texts: under a double-byte code page
// (932, 936, 949, 950) a lead byte and the byte after it are one character, so
// the second byte of 表 (95 5C) or ソ (83 5C) is never taken for a backslash.
// A text ends at its terminating zero, or at a lead byte directly before it.
// The walk is the same everywhere; only the lead-byte test is the platform's.
#pragma once

/// True when `byte` is a lead byte of the run time's multibyte code page.
/// Windows asks the C run time; the Linux stand-in has none (texts are bytes).
bool IsLeadByte(unsigned char byte);

/// The first `c` in `text` that is a character of its own, or null. `c` is a
/// single-byte character, such as a backslash.
char* FindFirstCharacter(char* text, char c);

/// The last `c` in `text` that is a character of its own, or null.
char* FindLastCharacter(char* text, char c);

/// True when the two texts hold the same characters up to their ends.
bool SameText(const char* first, const char* second);
