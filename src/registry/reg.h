// CReg: the tool's only road to the registry.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "registry/value_data.h"

/// Owns at most one open registry key, from construction to destruction, and
/// wraps the registry operations on it. Every failure is thrown as a
/// CWindowsError naming the operation; a missing value (QueryValue) and the end
/// of an enumeration (EnumKey, EnumValue) come back as false instead.
class CReg {
  public:
    /// Opens `path` under `parent`; a null or empty path opens the parent
    /// itself. Throws "CReg::Open: " when the open fails.
    CReg(HKEY parent, const char* path);

    /// Closes the key, dropping any failure of that close.
    ~CReg();

    CReg(const CReg&) = delete;
    CReg& operator=(const CReg&) = delete;

    /// Closes what the object holds, then opens `path` under `parent`.
    void Open(HKEY parent, const char* path);

    /// Creates the subkey `path` of the held key, or opens it when it exists.
    /// With a receiver, the receiver takes over the new key; without one, the
    /// new key is closed at once. The object's own key never changes.
    void CreateKey(const char* path, CReg* receiver);

    /// Closes the held key, if any. On failure the handle stays in place.
    void Close();

    /// Reads the value `name` (empty: the default value) into `value`.
    /// Returns false when the key has no such value.
    bool QueryValue(const char* name, ValueData& value);

    /// Writes the first `value.size` bytes of `value.data` as `name`.
    void SetValue(const char* name, const ValueData& value);

    /// Puts the name of the subkey at `index` into `name`. `nameLength` goes
    /// in as the buffer's capacity and always comes back as the platform left
    /// it. Returns false when there is no subkey at that index.
    bool EnumKey(uint32_t index, char* name, uint32_t& nameLength);

    /// As EnumKey, for the values, also filling `value`.
    bool EnumValue(uint32_t index, char* name, uint32_t& nameLength, ValueData& value);

    /// Deletes the subkey `path` of the held key.
    void DeleteKey(const char* path);

    /// Deletes the value `name`; a null name deletes the default value.
    void DeleteValue(const char* name);

    HKEY handle;  ///< the open key, or null when the object holds none
};
