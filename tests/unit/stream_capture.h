// Captures what the code under test writes to a standard stream.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

/// Redirects `stream` into a string for its lifetime, clearing its state
/// before and after, and restores the stream's own buffer at the end.
class StreamCapture {
  public:
    explicit StreamCapture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf()) {
        stream_.rdbuf(buffer_.rdbuf());
        stream_.clear();
    }
    ~StreamCapture() {
        stream_.rdbuf(old_);
        stream_.clear();
    }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    /// Everything written so far.
    std::string Text() const { return buffer_.str(); }

  private:
    std::ostream& stream_;
    std::streambuf* old_;
    std::ostringstream buffer_;
};
