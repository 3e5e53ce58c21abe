#include "platform/posix/wine_prefix/key_lines.h"

#include <cstring>

#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/text_escapes.h"

namespace {

/// Reads a part whose text has escapes or UTF-8 in it, unit by unit, from
/// `part.start`; a backslash unit (\\, or an escape that stands for one) ends
/// it as a separator does. Leaves `pos` past that separator, or at the ].
const char* ReadEscapedPart(std::string_view line, size_t& pos, KeyPathPart& part) {
    pos = part.start;
    part.plain = false;
    part.name.clear();
    while (pos < line.size()) {
        if (line[pos] == ']') {
            part.end = pos;
            return nullptr;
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
        if (part.name.back() == u'\\') {
            part.name.pop_back();
            part.end = before;
            return nullptr;
        }
    }
    return "a key line with no closing bracket";
}

}  // namespace

std::vector<KeyLineSpan> FindKeyLines(std::string_view text, size_t offset) {
    std::vector<KeyLineSpan> lines;
    const char* data = text.data();
    const size_t size = text.size();
    size_t pos = offset;
    while (pos < size) {
        const void* hit = std::memchr(data + pos, '[', size - pos);
        if (hit == nullptr) {
            break;
        }
        const size_t bracket = static_cast<size_t>(static_cast<const char*>(hit) - data);
        size_t lineStart = bracket;
        while (lineStart > 0 && IsBlank(data[lineStart - 1])) {
            --lineStart;
        }
        if (lineStart > 0 && data[lineStart - 1] != '\n') {
            pos = bracket + 1;  // a [ inside a line
            continue;
        }
        const void* lineBreak = std::memchr(data + bracket, '\n', size - bracket);
        const size_t stop = lineBreak != nullptr
                                ? static_cast<size_t>(static_cast<const char*>(lineBreak) - data)
                                : size;
        size_t end = stop;
        if (end > bracket && data[end - 1] == '\r') {
            --end;
        }
        pos = lineBreak != nullptr ? stop + 1 : size;
        lines.push_back(KeyLineSpan{lineStart, bracket, end, pos});
    }
    return lines;
}

const char* NextKeyPathPart(std::string_view line, size_t& pos, KeyPathPart& part, bool& end) {
    end = false;
    for (;;) {
        part.start = pos;
        part.plain = true;
        // Plain text runs to the ], a separator, an escape or a non-ASCII byte.
        size_t stop = pos;
        while (stop < line.size() && line[stop] != ']' && line[stop] != '\\' &&
               static_cast<unsigned char>(line[stop]) < 0x80) {
            ++stop;
        }
        if (stop == line.size()) {
            return "a key line with no closing bracket";
        }
        if (line[stop] == ']') {
            part.end = stop;
            pos = stop;
        } else if (line[stop] == '\\' && stop + 1 < line.size() && line[stop + 1] == '\\') {
            part.end = stop;
            pos = stop + 2;
        } else if (const char* problem = ReadEscapedPart(line, pos, part)) {
            return problem;
        }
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
    return std::u16string(line.begin() + static_cast<std::ptrdiff_t>(part.start),
                          line.begin() + static_cast<std::ptrdiff_t>(part.end));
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
        if (number > UINT32_MAX) {
            return "a key time beyond 4294967295 seconds";
        }
        hasSeconds = true;
        ++pos;
    }
    while (pos < line.size() && IsBlank(line[pos])) {
        ++pos;
    }
    if (pos != line.size()) {
        return "text after the key's time";
    }
    seconds = static_cast<uint32_t>(number);
    return nullptr;
}
