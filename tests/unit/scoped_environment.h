// Environment variables set for the length of a scope.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

/// Sets or unsets environment variables for the length of a scope.
class ScopedEnvironment {
  public:
    /// Puts every variable back as it was, the last one set first.
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->wasSet) {
                setenv(it->name.c_str(), it->value.c_str(), 1);
            } else {
                unsetenv(it->name.c_str());
            }
        }
    }
    /// Sets `name` to `value`, or unsets it when `value` is null.
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

  private:
    /// One variable as it was before Set.
    struct Saved {
        std::string name;
        bool wasSet;
        std::string value;
    };
    std::vector<Saved> saved_;
};
