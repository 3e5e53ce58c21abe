// The stand-in's message table, every code of it, through FormatMessageA.
#include <cstring>
#include <set>
#include <string>

#include "platform/posix/message_table.h"
#include "platform/win32.h"
#include "gtest/gtest.h"

namespace {

/// The flags with which the tool asks for a description.
constexpr DWORD kToolsFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;

/// Asks for the description of `code` the way the tool does, or with `flags`.
DWORD Describe(DWORD code, char*& text, DWORD flags = kToolsFlags) {
    text = nullptr;
    return FormatMessageA(flags, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                          reinterpret_cast<LPSTR>(&text), 0, nullptr);
}

TEST(MessageTable, EveryCodeOfTheTableHasItsOwnDescriptionEndingWithALineBreak) {
    std::set<std::string> seen;
    for (const MessageRow& row : kMessages) {
        const DWORD code = row.code;
        char* text = nullptr;
        const DWORD length = Describe(code, text);
        ASSERT_NE(nullptr, text) << code;
        EXPECT_STREQ(row.text, text) << code;
        EXPECT_EQ(std::strlen(text), length) << code;
        EXPECT_GT(length, 1u) << code;
        EXPECT_EQ('\n', text[length - 1]) << code;
        EXPECT_EQ(nullptr, std::strchr(text, '\r')) << code;
        EXPECT_TRUE(seen.insert(text).second) << "same text as another code: " << text;
        EXPECT_EQ(nullptr, LocalFree(text));
    }
}

TEST(MessageTable, UnknownCodesAndOtherRequestsGetNothing) {
    char* text = nullptr;
    for (DWORD code : {1u, 3u, 4242u, 0xFFFFFFFFu}) {
        EXPECT_EQ(0u, Describe(code, text)) << code;
        EXPECT_EQ(nullptr, text) << code;
    }
    // Without both the allocating and the system flag there is no text either.
    EXPECT_EQ(0u, Describe(ERROR_FILE_NOT_FOUND, text, FORMAT_MESSAGE_FROM_SYSTEM));
    EXPECT_EQ(0u, Describe(ERROR_FILE_NOT_FOUND, text, FORMAT_MESSAGE_ALLOCATE_BUFFER));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(nullptr, LocalFree(nullptr));
}

}  // namespace
