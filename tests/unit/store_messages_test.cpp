// The stand-in's message table.
#include <cstring>
#include <set>
#include <string>

#include "platform/win32.h"
#include "gtest/gtest.h"

namespace {

/// Asks for the description of `code` the way the tool does.
DWORD Describe(DWORD code, char*& text, DWORD flags = 0x1100) {
    // Cleared first, so that a request that gives nothing leaves null and not the pointer of an
    // earlier call.
    text = nullptr;
    // With the allocating flag the buffer argument is really the address of a pointer, hence the
    // cast; the size 0 then sets no minimum.
    return FormatMessageA(flags, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                          reinterpret_cast<LPSTR>(&text), 0, nullptr);
}

TEST(StoreMessages, EveryCodeOfTheStandInHasItsOwnDescriptionEndingWithALineBreak) {
    std::set<std::string> seen;
    for (DWORD code : {2, 5, 6, 8, 87, 161, 234, 259, 1009, 1016, 1018}) {
        char* text = nullptr;
        const DWORD length = Describe(code, text);
        ASSERT_NE(nullptr, text) << code;
        EXPECT_EQ(std::strlen(text), length) << code;
        // More than one character means that there is some text before the closing line break.
        EXPECT_GT(length, 1u) << code;
        EXPECT_EQ('\n', text[length - 1]) << code;
        EXPECT_EQ(nullptr, std::strchr(text, '\r')) << code;
        EXPECT_TRUE(seen.insert(text).second) << "same text as another code: " << text;
        // The caller owns the allocated text; LocalFree answers null when it has released it.
        EXPECT_EQ(nullptr, LocalFree(text));
    }
}

TEST(StoreMessages, UnknownCodesAndOtherRequestsGetNothing) {
    char* text = nullptr;
    for (DWORD code : {1u, 3u, 4242u, 0xFFFFFFFFu}) {
        EXPECT_EQ(0u, Describe(code, text)) << code;
        EXPECT_EQ(nullptr, text) << code;
    }
    // Without both the allocating and the system flag there is no text either.
    EXPECT_EQ(0u, Describe(2, text, FORMAT_MESSAGE_FROM_SYSTEM));
    // The allocating flag is present here, so it is the lack of the system flag that leaves the
    // request unanswered.
    EXPECT_EQ(0u, Describe(2, text, FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(nullptr, LocalFree(nullptr));
}

}  // namespace
