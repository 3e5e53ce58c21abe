/*
 * Checks how an argument list is taken apart into command, key, value name and data, down to where
 * each piece lies in the caller's own buffers. Most tests are tables: Parse copies a row's
 * arguments into writable buffers, runs the parser over them and flattens the pointers it returns
 * into a Parsed, which is compared whole and printed on a mismatch. Two tests work below that
 * level, one on the addresses and bytes left behind by a parse and one on the quote stripper
 * alone.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "argument_vector.h"

namespace {

using Text = std::optional<std::string>;
const Text kAbsent = std::nullopt;

// Keeps a missing text apart from an empty one: the key alone gives an absent value name, the key
// followed by "" gives an empty name.
Text Of(const char* text) {
    return text == nullptr ? kAbsent : Text(text);
}

/// The parse result in a comparable form; the split point as its offset
/// inside the subkey path, -1 when absent.
struct Parsed {
    Command command;
    Text unknownWord;
    bool keyMissing;
    Text root;
    Text subkey;
    // In the path A\B\C the last backslash is at offset 3, so 3 is expected; a path without a
    // backslash gives -1.
    int split;
    Text name;
    Text value;

    // A field added to Parsed must be compared here too, or a wrong result in it passes unnoticed.
    bool operator==(const Parsed& o) const {
        return command == o.command && unknownWord == o.unknownWord && keyMissing == o.keyMissing &&
               root == o.root && subkey == o.subkey && split == o.split && name == o.name &&
               value == o.value;
    }
};

// Must stand before the printer of Parsed. Text is an alias of a standard type, so
// argument-dependent lookup does not search this namespace and only an earlier declaration is
// found.
std::ostream& operator<<(std::ostream& out, const Text& text) {
    return text ? out << '"' << *text << '"' : out << "absent";
}

std::ostream& operator<<(std::ostream& out, const Parsed& p) {
    return out << "command " << static_cast<int>(p.command) << ", unknown " << p.unknownWord
               << ", keyMissing " << p.keyMissing << ", root " << p.root << ", subkey " << p.subkey
               << ", split " << p.split << ", name " << p.name << ", value " << p.value;
}

// The result holds strings, not pointers, because the parser's pointers lead into `arguments`,
// which is destroyed on return.
Parsed Parse(const std::vector<std::string>& args) {
    ArgumentVector arguments(args);
    const CommandLine line = ParseCommandLine(arguments.argc(), arguments.argv());
    // The subtraction is valid only when there is a split point, which then lies in the same
    // buffer as the subkey path.
    const int split =
        line.splitPoint == nullptr ? -1 : static_cast<int>(line.splitPoint - line.subkeyPath);
    // The order must follow the fields of Parsed: several neighbours have the same type, so a swap
    // would still compile.
    return {line.command,       Of(line.unknownWord), line.keyMissing,
            Of(line.rootName),  Of(line.subkeyPath),  split,
            Of(line.valueName), Of(line.newValue)};
}

// The program name is left out of `args`, since ArgumentVector puts it in front.
struct GrammarCase {
    std::vector<std::string> args;
    Parsed expected;
};

constexpr Command kView = Command::kView;
constexpr Command kCreate = Command::kCreate;
constexpr Command kDelete = Command::kDelete;
constexpr Command kNone = Command::kNone;

// An equals sign counts only at the start of an argument, so N=D is a name as a whole, and only
// one is removed: ==D gives the data =D. A lone = passes the role of data to the next argument,
// and with none there the data is absent, not empty. Outer quotes go first, so a quoted =D still
// gives D. Without a name a further argument wins: =D then E gives E, but N, =D, E gives D.
TEST(ParseCommandLine, ValueArgumentsFollowTheEqualsSignRules) {
    const std::string key = "HKCU\\K";
    const GrammarCase cases[] = {
        {{key}, {kView, kAbsent, false, "HKCU", "K", -1, kAbsent, kAbsent}},
        {{key, "N"}, {kView, kAbsent, false, "HKCU", "K", -1, "N", kAbsent}},
        {{key, "N", "D"}, {kView, kAbsent, false, "HKCU", "K", -1, "N", "D"}},
        {{key, "N", "=D"}, {kView, kAbsent, false, "HKCU", "K", -1, "N", "D"}},
        {{key, "N", "=", "D"}, {kView, kAbsent, false, "HKCU", "K", -1, "N", "D"}},
        {{key, "N", "="}, {kView, kAbsent, false, "HKCU", "K", -1, "N", kAbsent}},
        {{key, "N", "==D"}, {kView, kAbsent, false, "HKCU", "K", -1, "N", "=D"}},
        {{key, "N", "=", "=D"}, {kView, kAbsent, false, "HKCU", "K", -1, "N", "=D"}},
        {{key, "N", "=D", "E"}, {kView, kAbsent, false, "HKCU", "K", -1, "N", "D"}},
        {{key, "=D"}, {kView, kAbsent, false, "HKCU", "K", -1, kAbsent, "D"}},
        {{key, "=", "D"}, {kView, kAbsent, false, "HKCU", "K", -1, kAbsent, "D"}},
        {{key, "="}, {kView, kAbsent, false, "HKCU", "K", -1, kAbsent, kAbsent}},
        {{key, "=D", "E"}, {kView, kAbsent, false, "HKCU", "K", -1, kAbsent, "E"}},
        {{key, "N=D"}, {kView, kAbsent, false, "HKCU", "K", -1, "N=D", kAbsent}},
        {{key, "N="}, {kView, kAbsent, false, "HKCU", "K", -1, "N=", kAbsent}},
        {{key, ""}, {kView, kAbsent, false, "HKCU", "K", -1, "", kAbsent}},
        {{key, "N", ""}, {kView, kAbsent, false, "HKCU", "K", -1, "N", ""}},
        {{key, "N", "D", "E", "F"}, {kView, kAbsent, false, "HKCU", "K", -1, "N", "D"}},
        {{key, "\"\""}, {kView, kAbsent, false, "HKCU", "K", -1, "", kAbsent}},
        {{key, "N", "\"=D\""}, {kView, kAbsent, false, "HKCU", "K", -1, "N", "D"}},
        {{key, "N", "=", "\"D\""}, {kView, kAbsent, false, "HKCU", "K", -1, "N", "D"}},
    };
    for (const GrammarCase& c : cases) {
        // Each row holds at least the key, so the subtraction cannot wrap below zero.
        EXPECT_EQ(c.expected, Parse(c.args)) << "after the key: " << c.args.size() - 1 << " args";
    }
}

// The match is case-sensitive and on the whole word, after a closing quote has been removed. An
// unknown word gives kNone but still uses up its place, so the argument after it is read as the
// key. A word with nothing after it sets keyMissing and leaves the root absent.
TEST(ParseCommandLine, OnlyTheExactCommandWordsAreRecognised) {
    const GrammarCase cases[] = {
        {{"-v", "HKCU\\S"}, {kView, kAbsent, false, "HKCU", "S", -1, kAbsent, kAbsent}},
        {{"HKCU\\S"}, {kView, kAbsent, false, "HKCU", "S", -1, kAbsent, kAbsent}},
        {{"-c", "HKCU\\S"}, {kCreate, kAbsent, false, "HKCU", "S", -1, kAbsent, kAbsent}},
        {{"-d", "HKCU\\S", "N"}, {kDelete, kAbsent, false, "HKCU", "S", -1, "N", kAbsent}},
        {{"-v\"", "HKCU\\S"}, {kView, kAbsent, false, "HKCU", "S", -1, kAbsent, kAbsent}},
        {{"-V", "HKCU\\S"}, {kNone, "-V", false, "HKCU", "S", -1, kAbsent, kAbsent}},
        {{"-vv", "HKCU\\S"}, {kNone, "-vv", false, "HKCU", "S", -1, kAbsent, kAbsent}},
        {{"--v", "HKCU\\S"}, {kNone, "--v", false, "HKCU", "S", -1, kAbsent, kAbsent}},
        {{"-", "HKCU\\S"}, {kNone, "-", false, "HKCU", "S", -1, kAbsent, kAbsent}},
        {{"-x\"", "HKCU"}, {kNone, "-x", false, "HKCU", kAbsent, -1, kAbsent, kAbsent}},
        // A quote before the hyphen makes the argument a key, not a command word.
        {{"\"-v", "N"}, {kView, kAbsent, false, "-v", kAbsent, -1, "N", kAbsent}},
        {{"-v"}, {kView, kAbsent, true, kAbsent, kAbsent, -1, kAbsent, kAbsent}},
        {{"-d"}, {kDelete, kAbsent, true, kAbsent, kAbsent, -1, kAbsent, kAbsent}},
        {{"-x"}, {kNone, "-x", true, kAbsent, kAbsent, -1, kAbsent, kAbsent}},
    };
    for (const GrammarCase& c : cases) {
        EXPECT_EQ(c.expected, Parse(c.args)) << "first argument: " << c.args[0];
    }
}

TEST(ParseCommandLine, KeyArgumentSplitsAtItsFirstBackslashAndRemovesOuterQuotes) {
    const GrammarCase cases[] = {
        {{"HKCU"}, {kView, kAbsent, false, "HKCU", kAbsent, -1, kAbsent, kAbsent}},
        {{"HKCU\\"}, {kView, kAbsent, false, "HKCU", "", -1, kAbsent, kAbsent}},
        {{"HKCU\\A\\B\\C"}, {kView, kAbsent, false, "HKCU", "A\\B\\C", 3, kAbsent, kAbsent}},
        {{"HKCU\\A\\"}, {kView, kAbsent, false, "HKCU", "A\\", 1, kAbsent, kAbsent}},
        {{"HKCU\\\\A"}, {kView, kAbsent, false, "HKCU", "\\A", 0, kAbsent, kAbsent}},
        {{"HKCU\\\\A\\B"}, {kView, kAbsent, false, "HKCU", "\\A\\B", 2, kAbsent, kAbsent}},
        {{"\\A"}, {kView, kAbsent, false, "", "A", -1, kAbsent, kAbsent}},
        {{""}, {kView, kAbsent, false, "", kAbsent, -1, kAbsent, kAbsent}},
        {{"\""}, {kView, kAbsent, false, "", kAbsent, -1, kAbsent, kAbsent}},
        {{"\"HKCU\\S\""}, {kView, kAbsent, false, "HKCU", "S", -1, kAbsent, kAbsent}},
        {{"HKCU\\S\""}, {kView, kAbsent, false, "HKCU", "S", -1, kAbsent, kAbsent}},
        {{"\"HKCU\\S"}, {kView, kAbsent, false, "HKCU", "S", -1, kAbsent, kAbsent}},
        {{"HKCU\\\"S\"x"}, {kView, kAbsent, false, "HKCU", "\"S\"x", -1, kAbsent, kAbsent}},
        {{"\"\"HKCU\"\""}, {kView, kAbsent, false, "\"HKCU\"", kAbsent, -1, kAbsent, kAbsent}},
        {{"HK CU=x\\S"}, {kView, kAbsent, false, "HK CU=x", "S", -1, kAbsent, kAbsent}},
        // The stand-in's texts are bytes: the second byte of a double-byte
        // character, such as 表 (95 5C) or ソ (83 5C), is a backslash here.
        {{"HKCU\\X\\\x95\x5c"},
         {kView, kAbsent, false, "HKCU", "X\\\x95\x5c", 3, kAbsent, kAbsent}},
        {{"\x83\x5c\x83\x74"}, {kView, kAbsent, false, "\x83", "\x83\x74", -1, kAbsent, kAbsent}},
    };
    for (const GrammarCase& c : cases) {
        EXPECT_EQ(c.expected, Parse(c.args)) << "key: " << c.args[0];
    }
}

TEST(ParseCommandLine, EditsTheArgumentsInPlace) {
    ArgumentVector arguments({"\"HKCU\\A\\B\"", "N"});
    // Taken before the parse, so that the pointers returned can be measured against the start of
    // the buffer, where the opening quote is at 0, HKCU at 1 to 4 and the first backslash at 5.
    char* key = arguments.argv()[1];
    const CommandLine line = ParseCommandLine(arguments.argc(), arguments.argv());
    // With two char pointers EXPECT_EQ compares addresses, not texts, so a parser that returned
    // copies would fail here.
    EXPECT_EQ(key + 1, line.rootName);
    EXPECT_EQ(key + 6, line.subkeyPath);
    EXPECT_EQ(key + 7, line.splitPoint);
    // The first backslash and the closing quote, at 5 and 9, have become zero bytes, while the
    // backslash at the split point, 7, is still there. Both strings need the explicit length 11,
    // as the zero at 5 would otherwise end them.
    EXPECT_EQ(std::string("\"HKCU\0A\\B\0\0", 11), std::string(key, 11));
    EXPECT_EQ(arguments.argv()[2], line.valueName);
}

// A lone quote leaves an empty text, and three quotes leave one.
TEST(StripQuotes, RemovesAtMostOneQuoteAtEachEnd) {
    EXPECT_EQ(nullptr, StripQuotes(nullptr));
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"\"", ""},       {"\"\"", ""},
        {"a", "a"},       {"\"a\"", "a"},   {"\"a", "a"},
        {"a\"", "a"},     {"a\"b", "a\"b"}, {"\"\"a\"\"", "\"a\""},
        {"\"\"\"", "\""},
    };
    for (const auto& c : cases) {
        std::vector<char> text(c.first.begin(), c.first.end());
        // The characters of a std::string range do not include its terminator, so it is added by
        // hand; the empty text thus still has one byte to read.
        text.push_back('\0');
        EXPECT_EQ(c.second, StripQuotes(text.data())) << "text: " << c.first;
    }
}

}  // namespace
