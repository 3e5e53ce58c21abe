// Marvin32: 32-bit little-endian words mixed into two state words, the tail
// padded with 0x80, and two final rounds.
#include "platform/posix/hive/marvin32.h"

namespace {

/// Rotates `value` left by `shift` bits.
uint32_t RotateLeft(uint32_t value, int shift) {
    return (value << shift) | (value >> (32 - shift));
}

/// One round of mixing over the state (`low`, `high`).
void Mix(uint32_t& low, uint32_t& high) {
    high ^= low;
    low = RotateLeft(low, 20) + high;
    high = RotateLeft(high, 9) ^ low;
    low = RotateLeft(low, 27) + high;
    high = RotateLeft(high, 19);
}

/// The little-endian word at `at`.
uint32_t Word(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

uint64_t Marvin32(const uint8_t* data, size_t length, uint64_t seed) {
    auto low = static_cast<uint32_t>(seed);
    auto high = static_cast<uint32_t>(seed >> 32);
    size_t at = 0;
    for (; length - at >= 4; at += 4) {
        low += Word(data + at);
        Mix(low, high);
    }
    // The last 0 to 3 bytes, then a byte of 0x80 above them.
    uint32_t tail = 0x80;
    for (size_t i = length; i > at; --i) {
        tail = (tail << 8) | data[i - 1];
    }
    low += tail;
    Mix(low, high);
    Mix(low, high);
    return (static_cast<uint64_t>(high) << 32) | low;
}
