// The stand-in's texts are bytes: no byte is a lead byte, so key paths are
// searched and compared byte for byte, whatever the locale.
#include "platform/multibyte_text.h"

bool IsLeadByte(unsigned char /*byte*/) {
    return false;
}
