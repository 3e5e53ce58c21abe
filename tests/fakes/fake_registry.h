// A plausible registry behind the fake platform's hooks: one key's worth of
// subkeys and values, handles that are tracked, buffers that are measured as
// the stand-in measures them (registry_outputs.h), and one call that can be
// made to fail. For the command-line fuzz target and the listing's tests.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/win32.h"

/// One registry value as the fake keeps it.
struct FakeValue {
    std::string name;
    DWORD type;
    std::string data;
};

/// The state behind the hooks. Every open key shows the same subkeys and
/// values: the runner opens one key per run, so that is all it can tell. A
/// call that a caller of the registry would never make (a null buffer where
/// CReg always passes one, data bigger than its record) aborts the process.
class FakeRegistry {
  public:
    std::vector<std::string> subkeys;
    std::vector<FakeValue> values;
    int failAt = 0;     ///< the number of the registry call that fails (1 is the first), or 0
    LONG failCode = 0;  ///< what that call returns
    bool closeFailed = false;  ///< a close was made to fail, so a handle may stay open

    /// Puts this registry behind the hooks of Fake(), after resetting it.
    void Install();
    /// The handles that were opened or created and not closed yet.
    const std::set<HKEY>& OpenHandles() const { return open_; }

  private:
    /// Counts a registry call; true when it is the one that fails.
    bool Fails();
    /// True for a predefined root key or a handle that is open now.
    bool Known(HKEY key) const;
    /// The open or create of `path` under `parent`, handing out a new handle.
    LONG OpenKey(HKEY parent, LPCSTR path, PHKEY result);
    /// The value whose name equals `name` without regard to letter case.
    FakeValue* Find(LPCSTR name);

    std::set<HKEY> open_;
    uintptr_t nextHandle_ = 0;
    int calls_ = 0;
};
