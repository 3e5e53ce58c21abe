// The index of a registry file's key lines, in two sections: the index
// itself (where each key line's [ is, found by one scan of the text, and
// runs of lines that share where their paths go on) and a reader of the
// lines' paths, one line after another, that takes from the line before it
// whatever begins with the same bytes. It knows lines and path parts, not
// keys: the tree (registry_file.h) sorts the lines into keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/posix/wine_prefix/key_lines.h"

// ---- The index ------------------------------------------------------------------

/// Key lines that follow one another and whose paths go on at the same place:
/// how the tree keeps the lines at or below a key.
struct PathRun {
    uint32_t line;    ///< the first key line, counted in the index
    uint32_t count;   ///< how many key lines
    uint32_t offset;  ///< where the path's next part begins, from each line's [
};

/// Adds `line`, whose path goes on at `offset` from its [, to `runs`, whose
/// lines are in file order and all before `line`.
void AddToRuns(std::vector<PathRun>& runs, uint32_t line, uint32_t offset);

/// The first line of `lines` that `own` does not hold, or UINT32_MAX; both
/// in file order.
uint32_t FirstLineNotIn(const std::vector<PathRun>& lines, const std::vector<PathRun>& own);

/// The key lines of a registry file's text, which must stay unchanged and in
/// place while the index is used.
class CKeyLineIndex {
  public:
    /// Finds the key lines of `text` from `offset` (the start of the line
    /// after the header) on. The text is less than 4 GB long.
    void Build(std::string_view text, size_t offset);

    /// The text that the index was built on.
    std::string_view Text() const { return text_; }

    /// How many key lines the text has.
    uint32_t Count() const { return static_cast<uint32_t>(brackets_.size()); }

    /// Every key line, as one run whose paths begin after the [.
    std::vector<PathRun> AllLines() const { return {PathRun{0, Count(), 1}}; }

    /// Where key line `line`'s [ is.
    size_t Bracket(uint32_t line) const { return brackets_[line]; }

    /// The text of key line `line`, from the file's start to the line's end,
    /// and where the line after it (its section) begins.
    std::string_view LineText(uint32_t line, size_t& next) const;

    /// Where the section of key line `line` ends: at the blanks before the
    /// next key line, or at the end of the text.
    size_t SectionLimit(uint32_t line) const;

    /// Whether the `length` bytes of the text at `a` and at `b` are the same
    /// (false when those at `b` run past the end).
    bool SameBytes(size_t a, size_t b, size_t length) const;

  private:
    std::string_view text_;
    std::vector<uint32_t> brackets_;  ///< where each key line's [ is
};

// ---- The reader of paths --------------------------------------------------------

/// Reads the path parts of key lines one line after another, as a pass over
/// the lines below one key does. A line whose bytes are the same as those of
/// the line read before, as far as reading that line's first parts looked
/// at, reads those parts the same, as most lines of a file in Wine's order
/// do: SameParts says how many, and the caller reads on from there.
class CKeyPathReader {
  public:
    explicit CKeyPathReader(const CKeyLineIndex& index) : index_(index) {}

    /// How many of the parts that the line read last read `line` the same
    /// way, with `all` true when every one of them does (then `line` reads
    /// as that line read, and need not be read). 0 before the first line.
    size_t SameParts(uint32_t line, bool& all) const;

    /// Begins on `line` at `offset` from its [: where its part `from` begins,
    /// its first `from` parts being read as those of the line read last.
    void Begin(uint32_t line, uint32_t offset, size_t from);

    /// Reads the next part of the line into `part`, or at the closing ] sets
    /// `end`. Returns null, or what is wrong with the line.
    const char* Next(KeyPathPart& part, bool& end);

    /// Where reading stands, from the line's [: past the part read last and
    /// its separator, or at the ].
    uint32_t Offset() const { return static_cast<uint32_t>(at_ - bracket_); }

  private:
    const CKeyLineIndex& index_;
    bool haveLast_ = false;
    size_t bracket_ = 0;  ///< the [ of the line being read, or read last
    size_t at_ = 0;
    size_t parts_ = 0;  ///< how many parts of it were read
    /// For each part read, past which byte reading it and those before it
    /// looked, from the line's [.
    std::vector<uint32_t> examined_;
};
