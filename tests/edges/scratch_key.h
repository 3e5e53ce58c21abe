// The scratch key under which the call edges run, with the keys and values
// that the calls find there.
#pragma once

#include <string>

#include "platform/win32.h"

/// The scratch key's path below HKEY_CURRENT_USER.
extern const char kScratchPath[];

/// One key, or one value, that the scratch tree holds before the calls.
struct ScratchValue {
    const char* key;  ///< below the scratch key
    std::string name;
    DWORD type;
    const char* bytes;  ///< null for the key alone
    DWORD size;         ///< how many of `bytes` the value holds
};

/// Deletes the scratch key with everything below it; a missing one is fine.
/// Returns 0 or the first failing call's code.
LONG WipeScratch();

/// Puts the scratch key and `values` in place, on a wiped scratch key.
/// Returns 0 or the first failing call's code.
LONG MakeScratch(const ScratchValue* values, size_t count);

/// An open key below the scratch key, closed at the end of its scope.
class ScratchKey {
  public:
    explicit ScratchKey(const char* path);
    ~ScratchKey();
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;
    HKEY Handle() const { return handle_; }

  private:
    HKEY handle_ = nullptr;
};
