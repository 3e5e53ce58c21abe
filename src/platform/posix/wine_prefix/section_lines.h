// The lines of one key section of a registry file, after its key line: the
// key's options (#time, #class, #link) and its values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/file_value.h"

/// What one section holds, but its values themselves.
struct SectionContent {
    size_t valueCount = 0;      ///< its value lines, repeats and all
    bool valuesInOrder = true;  ///< whether each value's name sorts after the one before it
    bool hasTime = false;       ///< whether a #time line gave a time other than 0
    int64_t time = 0;           ///< the first such time
    bool hasClass = false;      ///< whether a #class line was there
    std::u16string className;   ///< the last #class
    bool link = false;          ///< whether #link was there
};

/// Reads the lines of `text` from `start` (the line after a key line) up to
/// `limit` (the next key line, or the end of the text) into `content`, and
/// with `values` appends every value to it in the order of its lines (without
/// it, each value is judged, its data not kept, and let go, so that a section
/// of any size costs no memory). Takes blank lines, ; comments and # lines of no meaning
/// to Wine; refuses every line that Wine would drop or read only in part,
/// returning false with `error` set. With `timeOnly` it reads only the #time
/// lines that it can read, judging nothing: the time of a key that a read
/// needs before its section is read in full (which judges every line).
bool ReadSection(std::string_view text, size_t start, size_t limit, bool timeOnly,
                 SectionContent& content, FileError& error,
                 std::vector<FileValue>* values = nullptr);

/// Reads the next value of a section that ReadSection read without an error,
/// from `pos` (the start of one of its lines) up to `limit`, into `value`,
/// and leaves `pos` at the line after it; at `limit`, with no value left,
/// sets `found` to false; with kJudged, `value` gets no data. `lineStart`,
/// unless null, gets where the value's line begins. Returns false with
/// `error` set when a line cannot be read after all (the text changed
/// since).
bool ReadNextValue(std::string_view text, size_t& pos, size_t limit, FileValue& value, bool& found,
                   FileError& error, ValueData data = ValueData::kKept,
                   size_t* lineStart = nullptr);
