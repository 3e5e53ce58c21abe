// The lead bytes of code page 932 (Shift-JIS), linked into a native test in
// place of the stand-in's, which has none.
#include "platform/multibyte_text.h"

bool IsLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
