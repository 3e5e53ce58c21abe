// Reads the fields of a fuzz input: small numbers and length-prefixed byte
// strings, so that a seed can be written by hand and any input decodes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

/// A cursor over the input bytes. Every read past the end yields zeros or an
/// empty text, so no input is refused.
class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    /// True when every byte has been read.
    bool Done() const { return position_ >= size_; }

    /// One byte, or 0 past the end.
    uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }

    /// A 16-bit number, least significant byte first.
    uint16_t U16() {
        const uint16_t low = Byte();
        return static_cast<uint16_t>(low | (Byte() << 8));
    }

    /// A 32-bit number, least significant byte first.
    uint32_t U32() {
        const uint32_t low = U16();
        return low | (static_cast<uint32_t>(U16()) << 16);
    }

    /// A byte string: a 16-bit length, taken modulo `limit + 1`, then that many
    /// bytes (fewer when the input ends first).
    std::string Text(size_t limit) {
        const size_t wanted = U16() % (limit + 1);
        const size_t length = std::min(wanted, size_ - std::min(position_, size_));
        std::string text(reinterpret_cast<const char*>(data_ + std::min(position_, size_)), length);
        position_ += length;
        return text;
    }

    /// As Text, or absent (false) when the length field is 0xFFFF.
    bool OptionalText(size_t limit, std::string& text) {
        const size_t start = position_;
        if (U16() == 0xFFFF) {
            text.clear();
            return false;
        }
        position_ = start;
        text = Text(limit);
        return true;
    }

    /// The bytes not read yet.
    std::string Rest() {
        if (Done()) {
            return std::string();
        }
        std::string rest(reinterpret_cast<const char*>(data_ + position_), size_ - position_);
        position_ = size_;
        return rest;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};
