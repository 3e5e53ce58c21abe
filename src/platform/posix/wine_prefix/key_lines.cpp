// The key lines of a registry file: the scan that finds them, and the reader
// of their paths and seconds.
#include "platform/posix/wine_prefix/key_lines.h"

#include <algorithm>
#include <cstring>

#include "platform/posix/name_limits.h"
#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/registry_text.h"

namespace {

/// Reads a part whose text has escapes or UTF-8 in it, unit by unit, from
/// `part.start`; a backslash unit (\\, or an escape that stands for one) ends
/// it as a separator does. Leaves `pos` past that separator, or at the ].
const char* ReadEscapedPart(std::string_view line, size_t& pos, KeyPathPart& part) {
    // Starts over at the part's beginning, so the plain text that NextKeyPathPart already passed
    // is decoded into the name too. The name is cleared because callers may reuse the same part.
    pos = part.start;
    part.plain = false;
    part.name.clear();
    while (pos < line.size() && line[pos] != '\n') {
        // An escape may look one byte past itself for one more digit.
        part.examined = pos + 1;
        if (line[pos] == ']') {
            part.end = pos;
            return nullptr;
        }
        // A backslash right before the line feed must not be read as an escape that takes in the
        // line break, so it ends as an unclosed line.
        if (line[pos] == '\\' && pos + 1 < line.size() && line[pos + 1] == '\n') {
            break;
        }
        const size_t before = pos;
        switch (ReadEscapedCharacter(line, pos, part.name)) {
            case EscapedRead::kDone:
                break;
            case EscapedRead::kUnterminated:
                return "a key line with no closing bracket";
            case EscapedRead::kNotUtf8:
                return "a key name with bytes that are not UTF-8";
        }
        part.examined = std::min(pos + 1, line.size());
        // The unit just decoded is the separator, not part of the name: it is taken off, and the
        // part ends where its text began, while pos is already past it. This relies on kDone
        // having added at least one unit.
        if (part.name.back() == u'\\') {
            part.name.pop_back();
            part.end = before;
            return nullptr;
        }
    }
    return "a key line with no closing bracket";
}

}  // namespace

std::vector<uint32_t> FindKeyLines(std::string_view text, size_t offset) {
    std::vector<uint32_t> brackets;
    const char* data = text.data();
    const size_t size = text.size();
    // Wine writes a key line for every 190 bytes or so.
    brackets.reserve(size / 128 + 16);
    size_t pos = offset;
    while (pos < size) {
        const void* hit = std::memchr(data + pos, '[', size - pos);
        if (hit == nullptr) {
            break;
        }
        const size_t bracket = static_cast<size_t>(static_cast<const char*>(hit) - data);
        // Moves on before the line is judged, so that skipping a [ inside a line cannot find the
        // same one again.
        pos = bracket + 1;
        size_t lineStart = bracket;
        // Looks back only from a [ that was found, so lines without one cost no more than the
        // memchr. In "  [A[b]" the [ at 2 reaches the start of the text and counts; the one at 4
        // stops at the A and does not.
        while (lineStart > 0 && IsBlank(data[lineStart - 1])) {
            --lineStart;
        }
        if (lineStart > 0 && data[lineStart - 1] != '\n') {
            continue;  // a [ inside a line
        }
        brackets.push_back(static_cast<uint32_t>(bracket));
    }
    return brackets;
}

// The view begins at the file's start so that offsets into the text hold in the line as well. With
// "a\n[K] 5\r\n" and offset 2, the line feed is at 8: next is 9, and the view ends at 7, before
// the CR. The offset must not be past the text's end.
std::string_view LineThrough(std::string_view text, size_t offset, size_t& next) {
    const void* lineBreak = std::memchr(text.data() + offset, '\n', text.size() - offset);
    size_t end = lineBreak != nullptr
                     ? static_cast<size_t>(static_cast<const char*>(lineBreak) - text.data())
                     : text.size();
    next = lineBreak != nullptr ? end + 1 : end;
    if (end > offset && text[end - 1] == '\r') {
        --end;
    }
    return text.substr(0, end);
}

// For "[Software\\\\Wine]" with two backslashes in the file and pos 1, the first call gives the
// part 1 to 9 and leaves pos at 11, the second gives 11 to 15 and leaves pos at the ], and the
// third finds no text there and sets end.
const char* NextKeyPathPart(std::string_view line, size_t& pos, KeyPathPart& part, bool& end) {
    end = false;
    for (;;) {
        part.start = pos;
        part.plain = true;
        // Plain text runs to the ], a separator, an escape or a non-ASCII byte.
        size_t stop = pos;
        while (stop < line.size() && line[stop] != ']' && line[stop] != '\\' &&
               line[stop] != '\n' && static_cast<unsigned char>(line[stop]) < 0x80) {
            ++stop;
        }
        if (stop == line.size() || line[stop] == '\n') {
            return "a key line with no closing bracket";
        }
        if (line[stop] == ']') {
            part.end = stop;
            part.examined = stop + 1;
            pos = stop;
        } else if (line[stop] == '\\' && stop + 1 < line.size() && line[stop + 1] == '\\') {
            part.end = stop;
            part.examined = stop + 2;
            pos = stop + 2;
        } else if (const char* problem = ReadEscapedPart(line, pos, part)) {
            return problem;
        }
        // A plain byte is one UTF-16 unit, so both kinds of part are measured in the same units.
        const size_t units = part.plain ? part.end - part.start : part.name.size();
        if (units > kMaxKeyNameUnits) {
            return "a key name longer than 256 characters";
        }
        if (units > 0) {
            return nullptr;
        }
        if (line[pos] == ']') {
            end = true;
            return nullptr;
        }
    }
}

std::u16string KeyPartName(std::string_view line, const KeyPathPart& part) {
    if (!part.plain) {
        return part.name;
    }
    // Plain bytes are all below 0x80, so widening each one gives its UTF-16 unit.
    return std::u16string(line.begin() + static_cast<std::ptrdiff_t>(part.start),
                          line.begin() + static_cast<std::ptrdiff_t>(part.end));
}

int CompareKeyPartName(std::string_view line, const KeyPathPart& part, std::u16string_view name) {
    if (!part.plain) {
        return CompareNames(part.name, name);
    }
    const size_t length = part.end - part.start;
    const size_t common = std::min(length, name.size());
    for (size_t i = 0; i < common; ++i) {
        const char16_t a = FoldUnit(static_cast<unsigned char>(line[part.start + i]));
        const char16_t b = FoldUnit(name[i]);
        // The first folded units that differ decide; if none do, the shorter name sorts first, so
        // "Wine" comes before "wineserver" (4 units against 10). This must stay in step with
        // CompareNames, which handles the other parts.
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    if (length == name.size()) {
        return 0;
    }
    return length < name.size() ? -1 : 1;
}

const char* ReadKeyLineSeconds(std::string_view line, size_t pos, bool& hasSeconds,
                               uint32_t& seconds) {
    ++pos;  // the ]
    while (pos < line.size() && IsBlank(line[pos])) {
        ++pos;
    }
    uint64_t number = 0;
    hasSeconds = false;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
        number = number * 10 + static_cast<uint64_t>(line[pos] - '0');
        // Checked after each digit, so number is at most 4294967295 before the next multiplication
        // and the 64-bit sum cannot overflow.
        if (number > UINT32_MAX) {
            return "a key time beyond 4294967295 seconds";
        }
        hasSeconds = true;
        ++pos;
    }
    while (pos < line.size() && IsBlank(line[pos])) {
        ++pos;
    }
    // The line must end where LineThrough cuts it, without its line break, or the break would
    // count as text here.
    if (pos != line.size()) {
        return "text after the key's time";
    }
    // Set only on success, and to 0 when there is no number; hasSeconds tells that from a written
    // 0.
    seconds = static_cast<uint32_t>(number);
    return nullptr;
}
