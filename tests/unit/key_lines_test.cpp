// The key lines of a registry file: found with one scan, and their paths and
// seconds read part by part as Wine's loader reads them (measured under Wine
// 8).
#include "platform/posix/wine_prefix/key_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Five lines count as key lines. The quoted value and x[no] hold a bracket but do not begin with
// one, while blanks before the bracket are allowed. The repeated [A\\C] lines are each listed, and
// [D] counts without a line end.
TEST(KeyLines, FindsLinesThatBeginWithABracket) {
    const std::string text =
        "[A\\\\B] 1\n"
        "\"v\"=\"[not a key]\"\n"
        "  \t[A\\\\C] 2\r\n"
        "\"w\"=hex:01\n"
        "x[no]\n"
        "[A\\\\C] 2\r\n"
        "[A\\\\C] 2\r\n"
        "[D]";
    const std::vector<uint32_t> brackets = FindKeyLines(text, 0);
    ASSERT_EQ(5u, brackets.size());
    EXPECT_EQ(0u, brackets[0]);
    // The offset is that of the bracket itself, past the two spaces and the tab.
    EXPECT_EQ(text.find("[A\\\\C]"), brackets[1]);
    EXPECT_EQ(text.rfind("[D]"), brackets[4]);
    // The text through the end of a line, without its CR LF, and where the next begins.
    size_t next = 0;
    // LineThrough returns the text from its very start, not from the bracket, so offsets into the
    // whole text stay valid in the result. The substr cuts off the lines before.
    EXPECT_EQ("  \t[A\\\\C] 2", LineThrough(text, brackets[1], next).substr(text.find("  \t")));
    EXPECT_EQ(text.find("\"w\""), next);
    // With no line end after [D], the result is the whole text and next lands on its size.
    EXPECT_EQ(text, LineThrough(text, brackets[4], next));
    EXPECT_EQ(text.size(), next);
}

/// The parts of the key path of `line` (a key line from its [), or the problem.
std::vector<std::u16string> Parts(const std::string& line, std::string* problem = nullptr) {
    std::vector<std::u16string> parts;
    // Reading starts just past the opening bracket, and NextKeyPathPart moves pos on with each
    // call.
    size_t pos = 1;
    for (;;) {
        KeyPathPart part;
        bool end = false;
        // A null result means success, so the problem is checked before end or part is used. The
        // parts read before a failure are still returned.
        if (const char* failed = NextKeyPathPart(line, pos, part, end)) {
            if (problem != nullptr) {
                *problem = failed;
            }
            return parts;
        }
        // No part comes with the end, so [] yields an empty list; pos is left on the closing
        // bracket.
        if (end) {
            EXPECT_EQ(']', line[pos]) << line;
            return parts;
        }
        parts.push_back(KeyPartName(line, part));
    }
}

TEST(KeyLines, ReadsPathsPartByPart) {
    const struct {
        std::string line;
        std::vector<std::u16string> parts;
    } cases[] = {
        {"[Software\\\\Wine\\\\DllOverrides] 1", {u"Software", u"Wine", u"DllOverrides"}},
        {"[] 1", {}},
        {"[\\\\] 1", {}},
        {"[A] 1", {u"A"}},
        // Empty parts go, as Wine drops them.
        {"[\\\\A\\\\\\\\B\\\\] 1", {u"A", u"B"}},
        {"[with space \\\\ and\ttab]", {u"with space ", u" and\ttab"}},
        {"[esc\\[\\]\"q\\x00e9] 1", {u"esc[]\"q\u00E9"}},
        {"[\xC3\xA9t\xC3\xA9\\\\\\x65e5] 1", {u"\u00E9t\u00E9", u"\u65E5"}},
        // An escape that stands for a backslash separates, as \\ does.
        {"[a\\x005cb\\134c] 1", {u"a", u"b", u"c"}},
        {"[kquote\\\"x]", {u"kquote\"x"}},
        {"[" + std::string(256, 'k') + "]", {std::u16string(256, u'k')}},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_EQ(c.parts, Parts(c.line, &problem)) << c.line;
        // Parts returns what it has even on failure, so matching parts alone would not show that
        // the path was read to its bracket.
        EXPECT_EQ("", problem) << c.line;
    }
}

// The length limit counts decoded characters: \x00e9 is one, and with 256 k's after it the name
// has 257.
TEST(KeyLines, RefusesPathsThatWineDrops) {
    const struct {
        std::string line;
        const char* problem;
    } cases[] = {
        {"[A\\\\B 1", "a key line with no closing bracket"},
        {"[A\\x41 1", "a key line with no closing bracket"},
        {"[A\\", "a key line with no closing bracket"},
        {"[" + std::string(257, 'k') + "]", "a key name longer than 256 characters"},
        {"[\\x00e9" + std::string(256, 'k') + "]", "a key name longer than 256 characters"},
        {"[caf\xE9]", "a key name with bytes that are not UTF-8"},
    };
    for (const auto& c : cases) {
        std::string problem;
        // The returned parts are ignored, since a path such as [A\\B 1 can yield A before the
        // missing bracket is noticed.
        Parts(c.line, &problem);
        EXPECT_EQ(c.problem, problem) << c.line;
    }
}

// A missing time is accepted with hasSeconds false, whereas a sign, a 0x prefix or trailing text
// is refused. Leading zeros do not make the number octal, and 4294967295 is the largest value a
// uint32_t holds.
TEST(KeyLines, ReadsTheSecondsAfterTheBracket) {
    const struct {
        std::string tail;  // from the ]
        const char* problem;
        bool hasSeconds;
        uint32_t seconds;
    } cases[] = {
        {"] 1703078400", nullptr, true, 1703078400},
        {"]1703078400", nullptr, true, 1703078400},
        {"]\t1 ", nullptr, true, 1},
        {"] 01700000000", nullptr, true, 1700000000},
        {"] 4294967295", nullptr, true, 4294967295u},
        {"]", nullptr, false, 0},
        {"]  ", nullptr, false, 0},
        {"] 4294967296", "a key time beyond 4294967295 seconds", false, 0},
        {"] 99999999999", "a key time beyond 4294967295 seconds", false, 0},
        {"] -5", "text after the key's time", false, 0},
        {"] +5", "text after the key's time", false, 0},
        {"] 0x10", "text after the key's time", false, 0},
        {"] 1 junk", "text after the key's time", false, 0},
        {"]x] 1", "text after the key's time", false, 0},
        {"] abc", "text after the key's time", false, 0},
    };
    for (const auto& c : cases) {
        bool hasSeconds = false;
        uint32_t seconds = 0;
        // The 0 is the offset of the closing bracket in tail.
        const char* problem = ReadKeyLineSeconds(c.tail, 0, hasSeconds, seconds);
        EXPECT_STREQ(c.problem, problem) << c.tail;
        // The outputs are compared only on success; in the failing rows false and 0 just fill the
        // fields.
        if (c.problem == nullptr) {
            EXPECT_EQ(c.hasSeconds, hasSeconds) << c.tail;
            EXPECT_EQ(c.seconds, seconds) << c.tail;
        }
    }
}

}  // namespace
