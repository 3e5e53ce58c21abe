/*
 * Turns what a call left behind into one line of text that can be compared whole. Outputs start
 * out with marker values, so an output the call never wrote shows as such, and fields are appended
 * in the order they are recorded.
 */
#include "call_record.h"

#include <algorithm>
#include <cstdint>

HKEY UnsetHandle() {
    return reinterpret_cast<HKEY>(static_cast<uintptr_t>(kUnset));
}

// Two guard bytes follow the capacity. An untouched CallBuffer(2) renders as "cccc|cccc", and one
// of capacity 0 as "|cccc".
CallBuffer::CallBuffer(DWORD capacity, BYTE guard)
    : bytes_(capacity + 2, guard), capacity_(capacity) {
    std::fill(bytes_.begin(), bytes_.begin() + capacity, kFill);
}

std::string CallBuffer::Render() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes_.size(); ++i) {
        if (i == capacity_) {
            text += '|';
        }
        text += kDigits[bytes_[i] >> 4];
        text += kDigits[bytes_[i] & 15];
    }
    return text;
}

void Outputs::Number(const char* name, DWORD value) {
    Text(name, value == kUnset ? "unset" : std::to_string(value));
}

void Outputs::Buffer(const char* name, const CallBuffer& buffer) {
    Text(name, buffer.Render());
}

void Outputs::Handle(const char* name, HKEY handle, HKEY parent) {
    // Only the last case closes: the marker is no real handle, and the parent belongs to the
    // caller.
    if (handle == nullptr) {
        Text(name, "null");
    } else if (handle == UnsetHandle()) {
        Text(name, "unset");
    } else if (handle == parent) {
        Text(name, "parent");
    } else {
        Text(name, "open");
        RegCloseKey(handle);
    }
}

void Outputs::Text(const char* name, const std::string& text) {
    if (!line_.empty()) {
        line_ += ' ';
    }
    line_ += name;
    line_ += '=';
    line_ += text;
}
