// What one registry call leaves in its outputs: its sizes, types and handles
// and every byte of its buffers, the bytes past each buffer's capacity too.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

/// The byte that every buffer holds before a call.
constexpr BYTE kFill = 0xCC;

/// What a DWORD output holds before a call when its input does not matter, so
/// that an output the call left alone shows as "unset".
constexpr DWORD kUnset = 0xDDDDDDDDu;

/// A handle output before a call, for the same purpose.
HKEY UnsetHandle();

/// A caller's buffer: `capacity` bytes the call may fill, then guard bytes
/// that it must never touch.
class CallBuffer {
  public:
    explicit CallBuffer(DWORD capacity, BYTE guard = kFill);
    BYTE* Bytes() { return bytes_.data(); }
    char* Chars() { return reinterpret_cast<char*>(bytes_.data()); }
    DWORD Capacity() const { return capacity_; }
    /// The bytes in hex: the capacity's, "|", the guard's.
    std::string Render() const;

  private:
    std::vector<BYTE> bytes_;
    DWORD capacity_;
};

/// The outputs of one call as one line of "name=value" fields.
class Outputs {
  public:
    /// A DWORD in decimal, or "unset" while it still holds kUnset.
    void Number(const char* name, DWORD value);
    /// A buffer as CallBuffer::Render gives it.
    void Buffer(const char* name, const CallBuffer& buffer);
    /// A handle output: "null", "unset", "parent" when it is `parent`, else
    /// "open", and then the handle is closed.
    void Handle(const char* name, HKEY handle, HKEY parent);
    /// Any other field.
    void Text(const char* name, const std::string& text);
    const std::string& Line() const { return line_; }

  private:
    std::string line_;
};
