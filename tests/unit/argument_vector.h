// The arguments of a run, as the run time hands them to main.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

/// Writable copies of `arguments` with the program name "vesk" in front and a
/// null after the last, each in a buffer of exactly its own size, so that a
/// read or write past either end of one is caught by AddressSanitizer.
class ArgumentVector {
  public:
    explicit ArgumentVector(const std::vector<std::string>& arguments) {
        Add("vesk");
        for (const std::string& argument : arguments) {
            Add(argument);
        }
        argv_.push_back(nullptr);
    }

    /// The number of arguments, the program name included.
    int argc() const { return static_cast<int>(argv_.size() - 1); }
    char** argv() { return argv_.data(); }

  private:
    /// Copies `argument` and its zero byte into a buffer of their size.
    void Add(const std::string& argument) {
        storage_.emplace_back(new char[argument.size() + 1]);
        std::memcpy(storage_.back().get(), argument.c_str(), argument.size() + 1);
        argv_.push_back(storage_.back().get());
    }

    std::vector<std::unique_ptr<char[]>> storage_;
    std::vector<char*> argv_;
};
