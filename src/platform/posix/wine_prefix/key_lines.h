// The key lines of a registry file, in two sections:
//   Key lines      found by a scan, read one path part at a time
//   Key times      a key's time as #time and as the key line's seconds
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/file_time.h"

// ---- Key lines ------------------------------------------------------------------

// The key lines of a registry file ("[Software\\Wine] 1703078400"): found by
// a cheap scan over the whole text, and read one path part at a time, so that
// a lookup reads only the lines on its way.

/// Finds the key lines in `text` from `offset` (the start of a line) on: every
/// line whose first character other than blanks is [. Returns where each
/// one's [ is, reading no line further. Offsets fit 32 bits: a file of 4 GB
/// or more is not for this reader.
std::vector<uint32_t> FindKeyLines(std::string_view text, size_t offset);

/// The text from the start of the file to the end of the line (before its CR
/// LF or LF) that `offset` is on, and where the line after it begins.
std::string_view LineThrough(std::string_view text, size_t offset, size_t& next);

/// One part of a key path, between separators (\\ in the file).
struct KeyPathPart {
    size_t start = 0;     ///< where its text begins
    size_t end = 0;       ///< where its text ends, at the separator or the ]
    size_t examined = 0;  ///< past the last byte that reading it looked at
    bool plain = false;   ///< whether that text is ASCII without escapes, so the name itself
    std::u16string name;  ///< the name, when the text is not plain
};

/// Reads the next part of the key path in `line` (a key line's text, from the
/// start of the file on; a line feed ends the line) at `pos`, skipping empty parts (a
/// leading, trailing or doubled separator), and leaves `pos` past its
/// separator. At the closing ] sets `end` instead, leaving `pos` at the ].
/// Returns null, or what is wrong.
const char* NextKeyPathPart(std::string_view line, size_t& pos, KeyPathPart& part, bool& end);

/// The name of `part` of `line`.
std::u16string KeyPartName(std::string_view line, const KeyPathPart& part);

/// Compares the name of `part` of `line` with `name` as CompareNames does,
/// without making a copy of a plain part.
int CompareKeyPartName(std::string_view line, const KeyPathPart& part, std::u16string_view name);

/// Reads what follows the ] of a key line at `pos`: blanks, then the key's
/// time in seconds since 1970 (at most 4294967295), then blanks; `hasSeconds`
/// is false when there is no number. Returns null, or what is wrong.
const char* ReadKeyLineSeconds(std::string_view line, size_t pos, bool& hasSeconds,
                               uint32_t& seconds);

// ---- Key times ------------------------------------------------------------------

// A key's modified time as the files hold it: a FILETIME count (100 ns steps
// since 1601) in #time, and the seconds since 1970 on the key line.

/// The FILETIME count of `seconds` since 1970.
inline int64_t FileTimeOfSeconds(uint32_t seconds) {
    return kUnixEpochAsFileTime + static_cast<int64_t>(seconds) * 10000000;
}

/// The seconds that Wine writes on the key line for a FILETIME count: the
/// whole seconds since 1970, rounded towards zero, in 32 bits.
inline uint32_t SecondsOfFileTime(int64_t fileTime) {
    return static_cast<uint32_t>((fileTime - kUnixEpochAsFileTime) / 10000000);
}
