// The index of key lines in two sections: the index, and the reader of paths.
#include "platform/posix/wine_prefix/key_line_index.h"

#include <cstring>

#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/key_lines.h"

// ---- The index ------------------------------------------------------------------

void AddToRuns(std::vector<PathRun>& runs, uint32_t line, uint32_t offset) {
    if (!runs.empty() && runs.back().line + runs.back().count == line &&
        runs.back().offset == offset) {
        ++runs.back().count;
    } else {
        runs.push_back(PathRun{line, 1, offset});
    }
}

uint32_t FirstLineNotIn(const std::vector<PathRun>& lines, const std::vector<PathRun>& own) {
    auto next = own.begin();
    for (const PathRun& run : lines) {
        for (uint32_t line = run.line; line < run.line + run.count; ++line) {
            while (next != own.end() && next->line + next->count <= line) {
                ++next;
            }
            if (next == own.end() || line < next->line) {
                return line;
            }
        }
    }
    return UINT32_MAX;
}

void CKeyLineIndex::Build(std::string_view text, size_t offset) {
    text_ = text;
    brackets_ = FindKeyLines(text, offset);
}

std::string_view CKeyLineIndex::LineText(uint32_t line, size_t& next) const {
    return LineThrough(text_, Bracket(line), next);
}

size_t CKeyLineIndex::SectionLimit(uint32_t line) const {
    if (line + 1 == brackets_.size()) {
        return text_.size();
    }
    // Blanks before the next key line's bracket belong to that line, so the section stops before
    // them.
    size_t start = Bracket(line + 1);
    while (start > 0 && IsBlank(text_[start - 1])) {
        --start;
    }
    return start;
}

// Only the range at `b` is checked against the text; the range at `a` must already lie inside it.
bool CKeyLineIndex::SameBytes(size_t a, size_t b, size_t length) const {
    if (b + length > text_.size()) {
        return false;
    }
    const char* x = text_.data() + a;
    const char* y = text_.data() + b;
    size_t i = 0;
    // Compares eight bytes at a time, through memcpy because the offsets need not be aligned; the
    // loop below takes the rest, such as the last 3 of 19.
    for (; i + 8 <= length; i += 8) {
        uint64_t wordX = 0;
        uint64_t wordY = 0;
        std::memcpy(&wordX, x + i, 8);
        std::memcpy(&wordY, y + i, 8);
        if (wordX != wordY) {
            return false;
        }
    }
    for (; i < length; ++i) {
        if (x[i] != y[i]) {
            return false;
        }
    }
    return true;
}

// ---- The reader of paths --------------------------------------------------------

size_t CKeyPathReader::SameParts(uint32_t line, bool& all) const {
    all = false;
    if (!haveLast_) {
        return 0;
    }
    const size_t bracket = index_.Bracket(line);
    // The length examined for the last part covers the whole earlier path, so one comparison
    // settles the case where all parts are shared. It needs at least one part on record.
    if (index_.SameBytes(bracket_, bracket, examined_[parts_ - 1])) {
        all = true;
        return parts_;
    }
    size_t same = 0;
    // The full length has just failed, so the last part is not tried again: of 3 parts, at most 2
    // can be the same here.
    while (same + 1 < parts_ && index_.SameBytes(bracket_, bracket, examined_[same])) {
        ++same;
    }
    return same;
}

void CKeyPathReader::Begin(uint32_t line, uint32_t offset, size_t from) {
    haveLast_ = true;
    bracket_ = index_.Bracket(line);
    at_ = bracket_ + offset;
    // The first `from` lengths in `examined_` stay in use for this line, so its bytes must match
    // the earlier line's over them.
    parts_ = from;
}

const char* CKeyPathReader::Next(KeyPathPart& part, bool& end) {
    end = false;
    if (const char* problem = NextKeyPathPart(index_.Text(), at_, part, end)) {
        return problem;
    }
    if (examined_.size() <= parts_) {
        examined_.resize(parts_ + 1);
    }
    // Kept relative to the bracket, so that SameParts can apply the length to another line.
    // Entries from `parts_` on are leftovers of earlier paths and get overwritten.
    examined_[parts_++] = static_cast<uint32_t>(part.examined - bracket_);
    return nullptr;
}
