/*
 * Runs the shared cases and compares each outcome with code page 932's.
 */
#include "multibyte_text_cases.h"

#include <gtest/gtest.h>

namespace {

TEST(MultibyteText, GoesByCharacterUnderCodePage932) {
    for (const MultibyteCase& c : kMultibyteCases) {
        EXPECT_EQ(c.inCodePage932, MultibyteOutcome(c)) << c.what;
    }
}

}  // namespace
