// The lines of a registry file, read in every form that Wine's loader takes
// exactly and written in the one form that Wine writes, in six sections:
//   Lines          the text line by line, and what a reader says of a wrong one
//   The header     the lines before the first key: signature, root, #arch
//   Key lines      found by a scan, read one path part at a time
//   Key times      a key's time as #time and as the key line's seconds
//   Value lines    one value of a key as a line (or, for long hex, several)
//   Sections       the lines of one key's section: options and values
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/file_time.h"
#include "platform/posix/name_limits.h"

// ---- Lines ----------------------------------------------------------------------

// The lines of a registry file's text, and what a reader says when one of
// them is wrong.

/// Why a registry file cannot be read exactly: the line (counted from 1; 0
/// for the file as a whole) and what is wrong with it, for a message such as
/// "user.reg line 12: a value with no closing quote".
struct FileError {
    size_t line = 0;
    std::string what;
};

/// Reads the lines of a text one by one from an offset, each without its line
/// break (LF, or CR LF).
class CFileLines {
  public:
    CFileLines(std::string_view text, size_t offset) : text_(text), next_(offset) {}

    /// The next line into `line`; false at the end of the text.
    bool Next(std::string_view& line);

    /// The offset of the line that Next gave last.
    size_t LineStart() const { return start_; }

    /// The offset of the line that Next would give.
    size_t NextStart() const { return next_; }

  private:
    std::string_view text_;
    size_t next_;
    size_t start_ = 0;
};

/// The number, counted from 1, of the line that holds `offset` in `text`.
size_t LineNumberAt(std::string_view text, size_t offset);

/// A FileError at `offset` in `text`.
FileError ErrorAt(std::string_view text, size_t offset, std::string what);

/// What is wrong with the bytes of one line, whatever it holds (a NUL byte),
/// or null. A carriage return inside a line is a character like any other.
const char* LineBytesProblem(std::string_view line);

/// Whether `c` is white space between the parts of a line: a space or a tab.
inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

/// `line` without its leading and trailing blanks.
std::string_view TrimBlanks(std::string_view line);

// ---- The header -----------------------------------------------------------------

// The lines of a registry file before its first key: the version line that
// Wine checks, the root line, and #arch.

/// The first line of every registry file that Wine reads.
constexpr std::string_view kFileSignature = "WINE REGISTRY Version 2";

/// The words of the root line before the root.
constexpr std::string_view kRootLinePrefix = ";; All keys relative to ";

/// The architecture that a file's #arch line names.
enum class FileArch {
    kNone,  ///< no #arch line (a system.reg without one is a 32-bit prefix's)
    kWin32,
    kWin64,
};

/// The name of `arch` as an #arch line spells it ("win32", "win64"); "" for
/// kNone.
const char* ArchName(FileArch arch);

/// What the header says.
struct FileHeader {
    std::string root;                 ///< the root line's text after its prefix; empty when none
    FileArch arch = FileArch::kNone;  ///< what the #arch line names
    size_t archLine = 0;              ///< the number of the #arch line; 0 when there is none
    size_t keysStart = 0;             ///< where the first key line (or the end of the text) begins
};

/// Reads the header of `text` into `header`: the signature line (a byte order
/// mark or anything else before it makes Wine ignore the whole file), then
/// blank lines, comments (the root line among them), #arch and # lines of no
/// meaning, up to the first key line. Returns false with `error` set when the
/// header is not one that Wine reads as it is.
bool ReadFileHeader(std::string_view text, FileHeader& header, FileError& error);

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

// ---- Value lines ----------------------------------------------------------------

// One value of a key as a line (or, for long hex, several) of a registry
// file: read in every form that Wine's loader takes exactly, written in the
// one form Wine writes.

/// One value: its name (empty for the default value), type and data as the
/// wide functions see them (string types in UTF-16LE with their final zero).
struct FileValue {
    std::u16string name;
    uint32_t type = 0;
    std::string data;
};

/// The value types that the files write in a form of their own.
enum : uint32_t {
    kTypeString = 1,
    kTypeExpandString = 2,
    kTypeBinary = 3,
    kTypeDword = 4,
    kTypeMultiString = 7,
};

/// Whether a reader of value lines keeps each value's data, or judges it
/// and keeps its name and type alone (then a line of any length costs no
/// memory).
enum class ValueData { kKept, kJudged };

/// Reads the value line `line` (its leading blanks gone, starting with @ or ")
/// into `value`, taking hex data's continuation lines from `lines`; with
/// kJudged, `value` gets no data. Refuses what Wine's loader would drop, turn
/// into an empty REG_NONE, or read only in part (text after the data, an
/// over-long name or number). Returns null, or what is wrong; `problemAt` is
/// then the offset of the line at fault.
const char* ReadValueLine(std::string_view line, CFileLines& lines, FileValue& value,
                          size_t& problemAt, ValueData data = ValueData::kKept);

/// Appends `value` to `out` as Wine writes it: @ or the quoted name, then
/// "text", str(2):"text" or str(7):"text" for string data that ends in its
/// zero, dword: for 4-byte DWORDs, else hex: (REG_BINARY) or hex(type): with
/// the line broken after 76 characters; and a line break.
void AppendValueLine(std::string& out, const FileValue& value);

/// Appends the value whose line (or first line, for long hex) begins at
/// `offset` of `text`, a line that ReadValueLine read before, to `out` as
/// AppendValueLine would write it, without holding its data: string and hex
/// data are read and written a part at a time, and `pass` is called each
/// time a part has gone into `out`, so that its caller can hand it on.
/// Returns null, or what is wrong when the line cannot be read after all
/// (the text changed since).
const char* CopyValueLine(std::string_view text, size_t offset, std::string& out,
                          const std::function<void()>& pass);

// ---- Sections -------------------------------------------------------------------

// The lines of one key section of a registry file, after its key line: the
// key's options (#time, #class, #link) and its values.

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
