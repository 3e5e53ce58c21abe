// The rows of the name limits, on the scratch keys "Limits" and "Longest".
#include "edge_table.h"

namespace {

// Adds three rows for each name length, then the rows on whole paths and on names that carry a
// second fault. The rows build on one another through the scratch tree, so their order is part of
// the test.
void AddKeyNameRows(std::vector<Row>& rows) {
    /// One key name length and the answers of a create, an open and a delete.
    struct Limit {
        size_t length;
        Answer create, open, remove;
        Answer standInCreate, standInOpen, standInRemove;
    };
    const Answer made = {0, "handle=open"};
    // The call clears the caller's handle here, unlike the "handle=unset" answers, where it does
    // not touch it.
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
        // Create, open and delete take the same name in this order: the open finds the key that
        // the create made, and the delete takes it away again.
        rows.push_back({what + "create", OpenKey(Parent::kScratch, name, true), limit.create,
                        limit.standInCreate});
        rows.push_back(
            {what + "open", OpenKey(Parent::kScratch, name, false), limit.open, limit.standInOpen});
        rows.push_back({what + "delete", DeleteKey(Parent::kScratch, name), limit.remove,
                        limit.standInRemove});
    }
    // 40 levels of 250 bytes and 39 backslashes make 10,039 bytes. Each level is within the key
    // name limit, so only the length of the whole path is put to the test.
    const std::string deep = Levels(40, 250);
    const std::string longest = Levels(130, 250, 32767);
    // A row without a fourth member keeps standIn at kSame, so both sides must give its answer.
    // Where a row has two faults, the answer shows which one counts first: a null handle (6), a
    // deleted parent (1018), a leading backslash (161) and a missing level (2) come before a name
    // of 257 bytes, but a path of over 32,766 bytes (87) comes before an unknown handle.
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

// Here too the order matters: the value of 16,383 bytes is written first and deleted only after
// the rows that need it there.
void AddValueNameRows(std::vector<Row>& rows) {
    const std::string longest = Long(16383, 'v');
    // Its first 16,383 bytes equal `longest`. A call that cut the name to the limit would
    // therefore find the stored value, and the answer 2 for the query and the delete shows that
    // the name is not cut.
    const std::string tooLong = Long(16384, 'v');
    // Past the limit only a write answers 87; a query or a delete answers 2, as for a missing
    // value. An unknown handle does not change that, while a null handle gives 6 before the name
    // is looked at. In the last two rows a buffer of 16,384 bytes just holds the name and its
    // zero; with 16,383 the name is cut to 16,382 bytes, the zero lands at index 16,382, and the
    // length stays as passed in.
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

}  // namespace

// To be called once static initialization is over: the rows copy kSame, which is defined in
// another source file, and the order of construction across source files is not fixed.
void AddNameLimitRows(std::vector<Row>& rows) {
    AddKeyNameRows(rows);
    AddValueNameRows(rows);
}
