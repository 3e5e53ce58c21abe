/*
 * Checks that a CWindowsError joins its context and the system's description into one message, and
 * that a copy gives the same message. The fake platform, reset before each test, supplies the
 * descriptions and counts calls and live allocations, so the tests also see whether the
 * description's buffer was released.
 */
#include "registry/windows_error.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "fakes/fake_platform.h"

namespace {

class WindowsErrorTest : public ::testing::Test {
  protected:
    void SetUp() override { Fake().Reset(); }
};

TEST_F(WindowsErrorTest, MessageIsTheContextFollowedDirectlyByTheDescription) {
    const CWindowsError error(5, "CReg::Open: ");
    EXPECT_EQ("CReg::Open: The fake denies access.\r\n", error.Message());
    EXPECT_EQ(0x1100u, Fake().lastFormatFlags);
    EXPECT_EQ(0x0400u, Fake().lastFormatLanguage);
    EXPECT_EQ(0, Fake().liveAllocations);
}

TEST_F(WindowsErrorTest, UnknownCodeGivesTheContextAlone) {
    const CWindowsError error(4242, "CReg::Close: ");
    EXPECT_EQ("CReg::Close: ", error.Message());
    EXPECT_EQ("", GetErrorText(4242));
    EXPECT_EQ(0, Fake().Count("LocalFree"));
}

TEST_F(WindowsErrorTest, CopyAndRepeatedMessagesAgree) {
    const CWindowsError error(2, "CReg::DeleteValue: ");
    const CWindowsError copy(error);  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(2u, copy.code);
    EXPECT_EQ(error.context, copy.context);
    EXPECT_EQ("CReg::DeleteValue: The fake cannot find it.\r\n", copy.Message());
    EXPECT_EQ(error.Message(), copy.Message());
    EXPECT_EQ(error.Message(), error.Message());
    EXPECT_EQ("CReg::DeleteValue: ", error.context);
    // The checks above call Message() three times on `error` and twice on `copy`; five calls mean
    // that the text is formatted anew each time and not kept.
    EXPECT_EQ(5, Fake().Count("FormatMessageA"));
    EXPECT_EQ(0, Fake().liveAllocations);
}

static_assert(!std::is_polymorphic<CWindowsError>::value, "no virtual operations");
static_assert(std::is_copy_constructible<CWindowsError>::value, "thrown by value");

}  // namespace
