// call_edges: the registry functions at the edges of their arguments, one
// table of calls with the answers measured under Wine, built from this one
// source for the stand-in and for Windows. Each row checks the result and
// every output: sizes, types, handles, every byte of every buffer and the
// guard bytes past each one. Where the stand-in answers otherwise on purpose,
// the row holds its answer too, and the comment says why.
// Prints one line per row that fails and closes with "N passed, M failed";
// exit status 0 when every row passed, 1 otherwise, 2 when the scratch tree
// could not be put in place.
#include <cstdio>
#include <string>
#include <vector>

#include "call_record.h"
#include "edge_calls.h"
#include "scratch_key.h"

namespace {

/// What a call gives: its result and the line of its outputs.
struct Answer {
    LONG result;
    std::string outputs;
};

/// The stand-in's answer where it is the platform's own.
const Answer kSame = {-1, ""};

/// One call at an edge and its answers.
struct Row {
    std::string what;
    Call call;
    Answer answer;           ///< the platform's, measured under Wine
    Answer standIn = kSame;  ///< where the stand-in answers otherwise
};

/// `count` bytes still holding the fill, in hex.
std::string Cc(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += "cc";
    }
    return text;
}

/// The guard bytes after a buffer, untouched.
const std::string kGuard = "|" + Cc(2);

/// A buffer of `count` bytes that the call left alone.
std::string Untouched(size_t count) {
    return Cc(count) + kGuard;
}

// The entries of "Names" in hex: the subkey and value name "abcdef" with its
// zero, and the value's data "0123456789" with its zero.
const std::string kName = "61626364656600";
const std::string kDigits = "3031323334353637383900";

/// A key name of `length` bytes, `c` each.
std::string Long(size_t length, char c = 'k') {
    return std::string(length, c);
}

/// A path of `count` levels of `length` bytes, and one level more of what
/// makes it `total` bytes long when `total` is given.
std::string Levels(size_t count, size_t length, size_t total = 0) {
    std::string path;
    for (size_t i = 0; i < count; ++i) {
        path += (path.empty() ? "" : "\\") + Long(length, 'p');
    }
    if (total > path.size() + 1) {
        path += "\\" + Long(total - path.size() - 1, 'q');
    }
    return path;
}

void AddEnumerationRows(std::vector<Row>& rows) {
    const std::string named = "length=6 name=" + kName + Cc(9) + kGuard;
    const std::string digits = "data=" + kDigits + Cc(5) + kGuard;
    const std::vector<Row> table = {
        {"a subkey name that fits its buffer exactly",
         EnumKey(7),
         {0, "length=6 name=" + kName + kGuard}},
        {"a subkey name one byte too long: nothing written, the length as given",
         EnumKey(6),
         {234, "length=6 name=" + Untouched(6)}},
        {"a subkey name buffer of no capacity", EnumKey(0), {234, "length=0 name=" + kGuard}},
        {"a class buffer of no capacity: nothing written, not even the name",
         EnumKey(16, 0),
         {234, "length=16 name=" + Untouched(16) + " classLength=0 class=" + kGuard}},
        {"a class buffer of one byte takes the empty class name",
         EnumKey(16, 1),
         {0, named + " classLength=0 class=00" + kGuard}},
        {"a subkey name that does not fit leaves the class alone",
         EnumKey(6, 4),
         {234, "length=6 name=" + Untouched(6) + " classLength=4 class=" + Untouched(4)}},
        {"one variable as name and class length: the class length comes last",
         EnumKey(16, 16, kLengthIsSize),
         {0, "length=0 name=" + kName + Cc(9) + kGuard + " class=00" + Untouched(15)}},
        {"a subkey index past the last writes nothing",
         EnumKey(16, kUnset, kAll, 1),
         {259, "length=16 name=" + Untouched(16)}},

        {"a value name and data that fit exactly",
         EnumValue("Names", 7, 11),
         {0, "length=6 name=" + kName + kGuard + " type=1 size=11 data=" + kDigits + kGuard}},
        {"a value name one byte too long is cut short, its length as given",
         EnumValue("Names", 6, 16),
         {234, "length=6 name=616263646500" + kGuard + " type=1 size=11 " + digits}},
        {"a value name buffer of one byte gets only the zero",
         EnumValue("Names", 1, 16),
         {234, "length=1 name=00" + kGuard + " type=1 size=11 " + digits}},
        {"a value name buffer of no capacity",
         EnumValue("Names", 0, 16),
         {234, "length=0 name=" + kGuard + " type=1 size=11 " + digits}},
        {"value data one byte too long: no name, no data, the size needed",
         EnumValue("Names", 16, 10),
         {234, "length=16 name=" + Untouched(16) + " type=1 size=11 data=" + Untouched(10)}},
        {"a value data buffer of no capacity",
         EnumValue("Names", 16, 0),
         {234, "length=16 name=" + Untouched(16) + " type=1 size=11 data=" + kGuard}},
        {"value name and data both too long: the data decides",
         EnumValue("Names", 6, 10),
         {234, "length=6 name=" + Untouched(6) + " type=1 size=11 data=" + Untouched(10)}},
        {"no data buffer, a size: the size of the data",
         EnumValue("Names", 16, 16, kNoData),
         {0, named + " type=1 size=11 data=" + Untouched(16)}},
        {"no data buffer and a value name too long for its buffer",
         EnumValue("Names", 3, 16, kNoData),
         {234, "length=3 name=616200" + kGuard + " type=1 size=11 data=" + Untouched(16)}},
        {"only the value name asked for",
         EnumValue("Names", 16, 16, kNoType | kNoData | kNoSize),
         {0, named + " type=unset size=16 data=" + Untouched(16)}},
        {"a value data buffer without its size",
         EnumValue("Names", 16, 16, kNoSize),
         {87, "length=16 name=" + Untouched(16) + " type=unset size=16 data=" + Untouched(16)}},
        {"no value name buffer",
         EnumValue("Names", 16, 16, kNoName),
         {87, "length=16 name=" + Untouched(16) + " type=unset size=16 data=" + Untouched(16)}},
        {"no value name length",
         EnumValue("Names", 16, 16, kNoLength),
         {87, "length=16 name=" + Untouched(16) + " type=unset size=16 data=" + Untouched(16)}},
        {"one variable as name length and data size: capacities read first, size last",
         EnumValue("Names", 16, 16, kLengthIsSize),
         {0, "length=11 name=" + kName + Cc(9) + kGuard + " type=1 " + digits}},
        {"one variable as type and data size: the size comes last",
         EnumValue("Names", 16, 16, kTypeIsSize),
         {0, named + " type=11 " + digits}},
        {"one variable as name length and type: the type comes last",
         EnumValue("Names", 16, 16, kLengthIsType),
         {0, "length=1 name=" + kName + Cc(9) + kGuard + " size=11 " + digits}},
        {"a value index past the last writes nothing",
         EnumValue("Names", 16, 16, kAll, 1),
         {259, "length=16 name=" + Untouched(16) + " type=unset size=16 data=" + Untouched(16)}},
        {"unterminated text enumerated into too small a buffer",
         EnumValue("OneSz", 16, 2),
         {234, "length=16 name=" + Untouched(16) + " type=1 size=3 data=" + Untouched(2)}},
        {"unterminated text enumerated into a buffer of its size: no zero added",
         EnumValue("OneSz", 16, 3),
         {0, "length=2 name=737a00" + Cc(13) + kGuard + " type=1 size=3 data=616263" + kGuard}},
        {"unterminated text enumerated with a byte to spare: a zero added, the size kept",
         EnumValue("OneSz", 16, 4),
         {0, "length=2 name=737a00" + Cc(13) + kGuard + " type=1 size=3 data=61626300" + kGuard}},
    };
    rows.insert(rows.end(), table.begin(), table.end());
}

void AddQueryRows(std::vector<Row>& rows) {
    const std::vector<Row> table = {
        {"value data that fits exactly",
         Query("Names", "abcdef", 11),
         {0, "type=1 size=11 data=" + kDigits + kGuard}},
        {"value data one byte too long: nothing written, the size needed",
         Query("Names", "abcdef", 10),
         {234, "type=1 size=11 data=" + Untouched(10)}},
        {"a data buffer of no capacity",
         Query("Names", "abcdef", 0),
         {234, "type=1 size=11 data=" + kGuard}},
        {"no data buffer, a size: the size of the data",
         Query("Names", "abcdef", 16, kNoData),
         {0, "type=1 size=11 data=" + Untouched(16)}},
        {"a data buffer without its size",
         Query("Names", "abcdef", 16, kNoSize),
         {87, "type=unset size=16 data=" + Untouched(16)}},
        {"nothing asked for but whether the value exists",
         Query("Names", "abcdef", 16, kNoType | kNoData | kNoSize),
         {0, "type=unset size=16 data=" + Untouched(16)}},
        {"a reserved argument",
         Query("Names", "abcdef", 16, kReserved),
         {87, "type=unset size=16 data=" + Untouched(16)}},
        {"one variable as type and size: capacity read first, size last",
         Query("Names", "abcdef", 16, kTypeIsSize),
         {0, "type=11 data=" + kDigits + Cc(5) + kGuard}},
        {"a missing value, no data buffer: type and size 0",
         Query("Names", "missing", 16, kNoData),
         {2, "type=0 size=0 data=" + Untouched(16)}},
        {"a missing value, no data buffer, no size",
         Query("Names", "missing", 16, kNoData | kNoSize),
         {2, "type=0 size=16 data=" + Untouched(16)}},
        {"a missing value with a data buffer: the size as given",
         Query("Names", "missing", 16),
         {2, "type=0 size=16 data=" + Untouched(16)}},
        {"a query on a handle never handed out clears type and size",
         QueryBelow(Parent::kUnknown, "v"),
         {6, "type=0 size=0"}},
        {"a query on a deleted key clears type and size",
         QueryBelow(Parent::kDeleted, "v"),
         {1018, "type=0 size=0"}},
        {"a query on a null handle leaves type and size alone",
         QueryBelow(Parent::kNull, "v"),
         {6, "type=unset size=unset"}},

        {"unterminated text into too small a buffer",
         Query("Texts", "sz", 2),
         {234, "type=1 size=3 data=" + Untouched(2)}},
        {"unterminated text into a buffer of its size: no zero added",
         Query("Texts", "sz", 3),
         {0, "type=1 size=3 data=616263" + kGuard}},
        {"unterminated text with a byte to spare: a zero added, the size kept",
         Query("Texts", "sz", 4),
         {0, "type=1 size=3 data=61626300" + kGuard}},
        {"unterminated expandable text into a buffer of its size",
         Query("Texts", "expand", 3),
         {0, "type=2 size=3 data=616263" + kGuard}},
        {"unterminated expandable text with a byte to spare",
         Query("Texts", "expand", 4),
         {0, "type=2 size=3 data=61626300" + kGuard}},
        {"an unterminated list of texts into a buffer of its size",
         Query("Texts", "multi", 3),
         {0, "type=7 size=3 data=610062" + kGuard}},
        {"an unterminated list of texts with two bytes to spare: one zero added",
         Query("Texts", "multi", 5),
         {0, "type=7 size=3 data=61006200cc" + kGuard}},
        {"binary data with a byte to spare: no zero added",
         Query("Texts", "binary", 4),
         {0, "type=3 size=3 data=616263cc" + kGuard}},
        {"empty text with bytes to spare: nothing written",
         Query("Texts", "empty", 2),
         {0, "type=1 size=0 data=" + Untouched(2)}},
        {"terminated text with a byte to spare: nothing added",
         Query("Texts", "done", 5),
         {0, "type=1 size=4 data=61626300cc" + kGuard}},
        // The platform reads the byte after the data it was given, and keeps a
        // zero found there as the text's terminator; the stand-in never reads
        // past the size it was given.
        {"text written without its zero, a zero after it",
         SetAndQuery("abc", 3, REG_SZ),
         {0, "query=0 size=4 data=61626300" + Untouched(12)},
         {0, "query=0 size=3 data=61626300" + Untouched(12)}},
        {"binary data written from no data with a size",
         SetValue(Parent::kScratch, "n", kNoData, REG_BINARY),
         {998, ""}},
    };
    rows.insert(rows.end(), table.begin(), table.end());
}

void AddHandleRows(std::vector<Row>& rows) {
    const std::vector<Row> table = {
        {"opening a missing key", OpenKey(Parent::kScratch, "Missing", false), {2, "handle=null"}},
        {"opening below a handle never handed out",
         OpenKey(Parent::kUnknown, "X", false),
         {6, "handle=null"}},
        {"creating below a handle never handed out",
         OpenKey(Parent::kUnknown, "X", true),
         {6, "handle=null"}},
        {"opening below a null handle leaves the result alone",
         OpenKey(Parent::kNull, "X", false),
         {6, "handle=unset"}},
        {"creating below a null handle leaves the result alone",
         OpenKey(Parent::kNull, "X", true),
         {6, "handle=unset"}},
        {"creating a null handle's own key leaves the result alone",
         OpenKey(Parent::kNull, "", true),
         {6, "handle=unset"}},
        {"opening a path that begins with a backslash",
         OpenKey(Parent::kScratch, "\\X", false),
         {161, "handle=null"}},
        {"creating a path that begins with a backslash",
         OpenKey(Parent::kScratch, "\\X", true),
         {161, "handle=null"}},
        {"creating below a deleted key",
         OpenKey(Parent::kDeleted, "X", true),
         {1018, "handle=null"}},
        {"opening with no place for the result",
         OpenKey(Parent::kScratch, "X", false, kNoName),
         {87, "handle=unset"}},
    };
    rows.insert(rows.end(), table.begin(), table.end());
}

void AddKeyNameRows(std::vector<Row>& rows) {
    /// One key name length and the answers of a create, an open and a delete.
    struct Limit {
        size_t length;
        Answer create, open, remove;
        Answer standInCreate, standInOpen, standInRemove;
    };
    const Answer made = {0, "handle=open"};
    const Answer refused = {87, "handle=null"};
    // Wine answers 234 for any path longer than 260 characters in all, with
    // the result left alone; Windows documents 255 characters as the longest
    // key name, which the stand-in refuses past, as the platform does at 257.
    const Answer overlong = {234, "handle=unset"};
    const Limit limits[] = {
        {254, made, made, {0, ""}, kSame, kSame, kSame},
        {255, made, made, {0, ""}, kSame, kSame, kSame},
        {256, made, made, {0, ""}, refused, refused, {87, ""}},
        {257, refused, refused, {87, ""}, kSame, kSame, kSame},
        {259, refused, refused, {87, ""}, kSame, kSame, kSame},
        {260, refused, refused, {87, ""}, kSame, kSame, kSame},
        {261, overlong, overlong, {234, ""}, refused, refused, {87, ""}},
        {300, overlong, overlong, {234, ""}, refused, refused, {87, ""}},
    };
    for (const Limit& limit : limits) {
        const std::string name = Long(limit.length);
        const std::string what = "a key name of " + std::to_string(limit.length) + " bytes: ";
        rows.push_back({what + "create", OpenKey(Parent::kScratch, name, true), limit.create,
                        limit.standInCreate});
        rows.push_back(
            {what + "open", OpenKey(Parent::kScratch, name, false), limit.open, limit.standInOpen});
        rows.push_back({what + "delete", DeleteKey(Parent::kScratch, name), limit.remove,
                        limit.standInRemove});
    }
    const std::string deep = Levels(40, 250);
    const std::string longest = Levels(130, 250, 32767);
    const std::vector<Row> table = {
        {"a missing key name of 255 bytes is just missing",
         OpenKey(Parent::kScratch, Long(255, 'm'), false),
         {2, "handle=null"}},
        {"a name of 255 bytes below another level",
         OpenKey(Parent::kScratch, "P\\" + Long(255), true), made},
        // Windows documents no limit for a path whose every level is within
        // the key name's; Wine's 234 is the same quirk as for long names.
        {"a path of 40 levels of 250 bytes: create", OpenKey(Parent::kScratch, deep, true),
         overlong, made},
        {"a path of 40 levels of 250 bytes: open", OpenKey(Parent::kScratch, deep, false), overlong,
         made},
        {"a path of 40 levels of 250 bytes: delete",
         DeleteKey(Parent::kScratch, deep),
         {234, ""},
         {0, ""}},
        {"a path of 32,766 bytes",
         OpenKey(Parent::kScratch, Levels(130, 250, 32766), false),
         overlong,
         {2, "handle=null"}},
        {"a path of 32,767 bytes: open",
         OpenKey(Parent::kScratch, longest, false),
         {87, "handle=unset"}},
        {"a path of 32,767 bytes: create",
         OpenKey(Parent::kScratch, longest, true),
         {87, "handle=unset"}},
        {"a path of 32,767 bytes: delete", DeleteKey(Parent::kScratch, longest), {87, ""}},
        {"a path of 40,000 bytes below a handle never handed out",
         OpenKey(Parent::kUnknown, Levels(160, 250), false),
         {87, "handle=unset"}},
        {"a name of 257 bytes below a missing level: open",
         OpenKey(Parent::kScratch, "M\\" + Long(257), false),
         {2, "handle=null"}},
        // Wine creates the levels before the long one and then fails; a write
        // of the stand-in is one transaction, which a failure undoes whole.
        {"a name of 257 bytes below a missing level: create",
         CreateAndLook("M\\" + Long(257)),
         {87, "handle=unset first=created"},
         {87, "handle=null first=absent"}},
        {"a name of 257 bytes below a missing level: delete",
         DeleteKey(Parent::kScratch, "M\\" + Long(257)),
         {2, ""}},
        {"a name of 257 bytes above a missing level",
         OpenKey(Parent::kScratch, Long(257) + "\\M", false), refused},
        {"a name of 257 bytes and a trailing backslash",
         OpenKey(Parent::kScratch, Long(257) + "\\", false), refused},
        {"a name of 257 bytes after a leading backslash",
         OpenKey(Parent::kScratch, "\\" + Long(257), false),
         {161, "handle=null"}},
        {"a name of 257 bytes below a null handle",
         OpenKey(Parent::kNull, Long(257), false),
         {6, "handle=unset"}},
        {"a name of 257 bytes below a deleted key: delete",
         DeleteKey(Parent::kDeleted, Long(257)),
         {1018, ""}},
    };
    rows.insert(rows.end(), table.begin(), table.end());
}

void AddValueNameRows(std::vector<Row>& rows) {
    const std::string longest = Long(16383, 'v');
    const std::string tooLong = Long(16384, 'v');
    const std::vector<Row> table = {
        {"a value name of 16,383 bytes: write", SetValue(Parent::kScratch, longest), {0, ""}},
        {"a value name of 16,383 bytes: query",
         QueryBelow(Parent::kScratch, longest),
         {0, "type=1 size=2"}},
        {"a value name of 16,384 bytes: write", SetValue(Parent::kScratch, tooLong), {87, ""}},
        {"a value name of 16,384 bytes: query, with one of 16,383 there",
         QueryBelow(Parent::kScratch, tooLong),
         {2, "type=0 size=0"}},
        {"a value name of 16,384 bytes: delete, with one of 16,383 there",
         DeleteValue(Parent::kScratch, tooLong),
         {2, ""}},
        {"a value name of 16,383 bytes: delete", DeleteValue(Parent::kScratch, longest), {0, ""}},
        {"a value name of 16,385 bytes: write",
         SetValue(Parent::kScratch, Long(16385, 'v')),
         {87, ""}},
        {"a value name of 16,385 bytes: query",
         QueryBelow(Parent::kScratch, Long(16385, 'v')),
         {2, "type=0 size=0"}},
        {"a value name of 16,385 bytes: delete",
         DeleteValue(Parent::kScratch, Long(16385, 'v')),
         {2, ""}},
        {"a value name of 16,384 bytes below a handle never handed out: query",
         QueryBelow(Parent::kUnknown, tooLong),
         {2, "type=0 size=0"}},
        {"a value name of 16,384 bytes below a handle never handed out: delete",
         DeleteValue(Parent::kUnknown, tooLong),
         {2, ""}},
        {"a value name of 16,384 bytes below a handle never handed out: write",
         SetValue(Parent::kUnknown, tooLong),
         {87, ""}},
        {"a value name of 16,384 bytes below a null handle: write",
         SetValue(Parent::kNull, tooLong),
         {6, ""}},
        {"a value name of 16,384 bytes and no data: the name decides",
         SetValue(Parent::kScratch, tooLong, kNoData, REG_BINARY),
         {87, ""}},
        {"a value name of 16,383 bytes enumerated into 16,384 bytes",
         EnumLongestName(16384),
         {0, "length=16383 zeroAt=16383"}},
        {"a value name of 16,383 bytes enumerated into 16,383 bytes",
         EnumLongestName(16383),
         {234, "length=16383 zeroAt=16382"}},
    };
    rows.insert(rows.end(), table.begin(), table.end());
}

/// Every row, in the order they run: later rows rely on what earlier ones left.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    AddEnumerationRows(rows);
    AddQueryRows(rows);
    AddHandleRows(rows);
    AddKeyNameRows(rows);
    AddValueNameRows(rows);
    return rows;
}

/// The scratch tree. Each text is written from bytes that go on past its size
/// with a byte that is not zero, so that no platform finds a terminator there.
const ScratchValue kTree[] = {
    {"Names\\abcdef", "", REG_NONE, nullptr, 0},
    {"Names", "abcdef", REG_SZ, "0123456789", 11},
    {"OneSz", "sz", REG_SZ, "abcX", 3},
    {"Texts", "binary", REG_BINARY, "abcX", 3},
    {"Texts", "done", REG_SZ, "abc\0X", 4},
    {"Texts", "empty", REG_SZ, "X", 0},
    {"Texts", "expand", REG_EXPAND_SZ, "abcX", 3},
    {"Texts", "multi", REG_MULTI_SZ, "a\0bX", 3},
    {"Texts", "sz", REG_SZ, "abcX", 3},
    {"Limits", "", REG_NONE, nullptr, 0},
    {"Longest", std::string(16383, 'n'), REG_NONE, "", 0},
};

}  // namespace

int main() {
    const LONG made = WipeScratch() == ERROR_SUCCESS
                          ? MakeScratch(kTree, sizeof(kTree) / sizeof(kTree[0]))
                          : ERROR_ACCESS_DENIED;
    if (made != ERROR_SUCCESS) {
        std::printf("call_edges: the scratch tree could not be made: %ld\n",
                    static_cast<long>(made));
        return 2;
    }
    int passed = 0;
    int failed = 0;
    for (const Row& row : Rows()) {
        const Answer& expected =
            kStandInRegistry && row.standIn.result != kSame.result ? row.standIn : row.answer;
        Outputs outputs;
        const LONG result = row.call(outputs);
        if (result == expected.result && outputs.Line() == expected.outputs) {
            ++passed;
            continue;
        }
        ++failed;
        std::printf("FAIL %s\n  expected %ld %s\n  got      %ld %s\n", row.what.c_str(),
                    static_cast<long>(expected.result), expected.outputs.c_str(),
                    static_cast<long>(result), outputs.Line().c_str());
    }
    WipeScratch();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
