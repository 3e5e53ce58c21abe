// Fuzz target: PrintValue on an arbitrary record.
//
// Input: a 32-bit type code and a 16-bit size (modulo 1025), both least
// significant byte first, then the data bytes (missing ones are zero).
// Checks: no byte at or past the size is read (those bytes are poisoned for
// AddressSanitizer, and the output must not change when they change) and none
// is written; inside the size only REG_DWORD_BIG_ENDIAN may change the record,
// by reversing its first four bytes.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "output/value_printer.h"
#include "unit/stream_capture.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

/// Renders the record with every byte past its size set to `guard` and
/// poisoned, and checks that those bytes are still `guard` afterwards.
std::string Render(const ValueData& original, uint8_t guard, ValueData& after) {
    std::unique_ptr<ValueData> value(new ValueData(original));
    BYTE* past = value->data + value->size;
    const size_t pastSize = kBufferSize - value->size;
    std::memset(past, guard, pastSize);
    ASAN_POISON_MEMORY_REGION(past, pastSize);
    std::string text;
    {
        StreamCapture out(std::cout);
        PrintValue(*value);
        text = out.Text();
    }
    ASAN_UNPOISON_MEMORY_REGION(past, pastSize);
    Require(std::all_of(past, past + pastSize, [&](BYTE b) { return b == guard; }));
    after = *value;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    std::unique_ptr<ValueData> value(new ValueData());
    value->type = input.U32();
    value->size = input.U16() % (kBufferSize + 1);
    const std::string bytes = input.Rest();
    std::memset(value->data, 0, sizeof(value->data));
    std::memcpy(value->data, bytes.data(), std::min<size_t>(bytes.size(), value->size));

    std::unique_ptr<ValueData> zeros(new ValueData());
    std::unique_ptr<ValueData> ones(new ValueData());
    const std::string withZeros = Render(*value, 0x00, *zeros);
    const std::string withOnes = Render(*value, 0xFF, *ones);
    Require(withZeros == withOnes);

    std::unique_ptr<ValueData> expected(new ValueData(*value));
    if (value->type == REG_DWORD_BIG_ENDIAN && value->size >= 4) {
        std::reverse(expected->data, expected->data + 4);
    }
    Require(zeros->type == value->type && zeros->size == value->size);
    Require(std::memcmp(zeros->data, expected->data, value->size) == 0);
    return 0;
}
