// The lines of one key section of a registry file, after its key line: the
// key's options (#time, #class, #link) and its values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/value_text.h"

/// What one section holds.
struct SectionContent {
    std::vector<FileValue> values;  ///< in the order of their lines, repeats and all
    bool hasTime = false;           ///< whether a #time line gave a time other than 0
    int64_t time = 0;               ///< the first such time
    bool hasClass = false;          ///< whether a #class line was there
    std::u16string className;       ///< the last #class
    bool link = false;              ///< whether #link was there
};

/// Reads the lines of `text` from `start` (the line after a key line) up to
/// `limit` (the next key line, or the end of the text) into `content`. Takes
/// blank lines, ; comments and # lines of no meaning to Wine; refuses every
/// line that Wine would drop or read only in part, returning false with
/// `error` set. With `timeOnly` it reads only the #time lines that it can
/// read, judging nothing: the time of a key that a read needs before its
/// section is read in full (which judges every line).
bool ReadSection(std::string_view text, size_t start, size_t limit, bool timeOnly,
                 SectionContent& content, FileError& error);
