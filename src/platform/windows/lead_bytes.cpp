// The lead-byte test of the Windows programs: the C run time's own, under the
// multibyte code page that it takes at start-up, the system's ANSI code page.
//
// The walk over the texts is ours, not the run time's _mbschr, _mbsrchr and
// _mbscmp: Wine's versions of those step over the terminating zero after a
// lone lead byte and read on past the end of the text, and compare "HKCU"
// followed by one lead byte as different from "HKCU". The walk stops there.
#include <mbctype.h>

#include "platform/multibyte_text.h"

bool IsLeadByte(unsigned char byte) {
    return _ismbblead(byte) != 0;
}
