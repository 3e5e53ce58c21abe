/*
 * Both listings count an index up from 0 and write each entry as it arrives, until CReg answers
 * false.
 */
#include "output/key_listing.h"

#include <iostream>

#include "output/value_printer.h"
#include "registry/buffer_size.h"

void ListSubkeys(CReg& reg) {
    char name[kBufferSize];
    for (uint32_t index = 0;; ++index) {
        // Set inside the loop, so each call starts from the buffer's full capacity.
        uint32_t nameLength = kBufferSize;
        if (!reg.EnumKey(index, name, nameLength)) {
            return;
        }
        std::cout << name << "\\\n" << std::flush;
    }
}

void ListValues(CReg& reg) {
    char name[kBufferSize];
    ValueData value;  // reused for every value and never cleared
    for (uint32_t index = 0;; ++index) {
        uint32_t nameLength = kBufferSize;
        if (!reg.EnumValue(index, name, nameLength, value)) {
            return;
        }
        if (name[0] == '\0') {
            std::cout << "[default] = ";
        } else {
            std::cout << name << " = ";
        }
        // May reverse the first four bytes of `value`, which then no longer holds the data as
        // read.
        PrintValue(value);
        std::cout << '\n' << std::flush;
    }
}
