// The text shown when the program runs without arguments, over the fake
// platform, which has no version information.
#include "cli/usage.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_platform.h"
#include "stream_capture.h"

namespace {

TEST(Usage, IsTheBannerAndFourLines) {
    Fake().Reset();  // no module path: the banner's version is Unknown
    StreamCapture out(std::cout);
    PrintUsage();
    const std::string text = out.Text();
    const std::string banner = "Vesk Version Unknown\n";
    ASSERT_EQ(banner, text.substr(0, banner.size()));
    const size_t creditEnd = text.find('\n', banner.size());
    ASSERT_NE(std::string::npos, creditEnd);
    const std::string credit = text.substr(banner.size(), creditEnd - banner.size());
    ASSERT_GE(credit.size(), 2u);
    EXPECT_EQ(' ', credit[0]);
    EXPECT_NE(' ', credit[1]);
    EXPECT_EQ(
        "Usage: vesk [command] [key] [value][=new value]\n"
        "  -v   view subkeys and values\n"
        "  -c   create key\n"
        "  -d   delete key/value\n",
        text.substr(creditEnd + 1));
}

}  // namespace
