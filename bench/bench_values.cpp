/*
 * Derives a value wholly from its index, so separate runs that store it or print it as REGEDIT4
 * text agree on name, type and bytes without sharing data.
 */
#include "bench_values.h"

#include <cstdio>

BenchValue MakeBenchValue(uint32_t index) {
    char name[32];
    std::snprintf(name, sizeof(name), "Value%06u", index);
    BenchValue value;
    value.name = name;
    switch (index % 3) {
        case 0:
            value.type = REG_SZ;
            value.data = "Text of value " + std::to_string(index);
            value.data.push_back('\0');  // string data carries its terminating zero
            break;
        case 1:
            value.type = REG_DWORD;
            // Lowest byte first, the order in which RegFileLine puts the number together again:
            // index 259 (0x103) gives 03 01 00 00.
            for (int shift = 0; shift < 32; shift += 8) {
                value.data.push_back(static_cast<char>((index >> shift) & 0xff));
            }
            break;
        default:
            value.type = REG_BINARY;
            // Unsigned arithmetic wraps and the mask keeps the low byte, so large indexes work
            // too; index 2 starts 3e, 4f, 60.
            for (uint32_t i = 0; i < 8; ++i) {
                value.data.push_back(static_cast<char>((index * 31 + i * 17) & 0xff));
            }
            break;
    }
    return value;
}

std::string RegFileLine(const BenchValue& value) {
    std::string line = "\"" + value.name + "\"=";
    char text[16];
    if (value.type == REG_SZ) {
        // The generated texts hold no quote or backslash that would need escaping.
        line += "\"" + value.data.substr(0, value.data.size() - 1) + "\"";
    } else if (value.type == REG_DWORD) {
        uint32_t number = 0;
        // Needs at least four data bytes. The step through unsigned char stops a byte of 0x80 or
        // above from sign-extending into the higher bits.
        for (size_t i = 0; i < 4; ++i) {
            number |= static_cast<uint32_t>(static_cast<unsigned char>(value.data[i])) << (8 * i);
        }
        std::snprintf(text, sizeof(text), "dword:%08x", number);
        line += text;
    } else {
        line += "hex:";
        for (size_t i = 0; i < value.data.size(); ++i) {
            std::snprintf(text, sizeof(text), i == 0 ? "%02x" : ",%02x",
                          static_cast<unsigned char>(value.data[i]));
            line += text;
        }
    }
    return line;
}
