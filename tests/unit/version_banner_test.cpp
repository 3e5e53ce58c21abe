/*
 * Checks the first line that PrintVersion writes: the program name with the FileVersion text from
 * the module's version information, or with Unknown when that text cannot be had. FirstLine
 * installs four fake platform functions that act out one BannerCase, for the module path, the
 * information's size, its read and the query. Those fakes also log the paths and queries they are
 * given, which the second test examines.
 */
#include "cli/version_banner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "stream_capture.h"

namespace {

const char kQuery[] = "\\StringFileInfo\\0c0904b0\\FileVersion";

/// What the fake's module and version functions hold for one banner.
struct BannerCase {
    const char* what;
    std::string path;   ///< the module's path; empty: it cannot be fetched
    std::string block;  ///< the version information; empty: the file has none
    bool readFails;     ///< GetFileVersionInfoA fails
    int textAt;         ///< where in the block the query finds the text; -1: not found
    std::string expectedVersion;
};

class VersionBannerTest : public ::testing::Test {
  protected:
    void SetUp() override { Fake().Reset(); }

    /// Serves `c` through the fake and returns the banner's first line.
    std::string FirstLine(const BannerCase& c) {
        // The handlers hold `c` by reference and some callers pass a temporary, so they may be
        // called only while FirstLine runs.
        Fake().moduleFileName = [&](HMODULE, LPSTR name, DWORD size) {
            if (c.path.empty()) {
                return DWORD{0};
            }
            // As the platform: a path that does not fit is cut and terminated.
            const size_t copied = std::min<size_t>(c.path.size(), size - 1);
            std::memcpy(name, c.path.data(), copied);
            name[copied] = '\0';
            // A result equal to `size` is the sign of a cut path. With a buffer of 1024, a path of
            // 1024 bytes is already cut: 1023 are copied, the zero takes the last place, and 1024
            // comes back.
            return c.path.size() < size ? static_cast<DWORD>(c.path.size()) : size;
        };
        Fake().versionInfoSize = [&](LPCSTR path) {
            pathsAsked.push_back(path);
            return static_cast<DWORD>(c.block.size());
        };
        Fake().versionInfo = [&](LPCSTR, DWORD length, LPVOID data) {
            EXPECT_EQ(c.block.size(), length);
            std::memcpy(data, c.block.data(), std::min<size_t>(length, c.block.size()));
            // The block is filled even when the read reports failure, so a caller that ignored the
            // result would show 2.5 where Unknown is expected.
            return c.readFails ? BOOL{0} : BOOL{1};
        };
        Fake().versionQuery = [&](LPCVOID block, LPCSTR query, LPVOID* found, PUINT length) {
            queries.push_back(query);
            if (c.textAt < 0) {
                return BOOL{0};
            }
            *found = static_cast<char*>(const_cast<void*>(block)) + c.textAt;
            *length = 3;  // a wrong length, which must not be used
            return BOOL{1};
        };
        StreamCapture out(std::cout);
        PrintVersion(nullptr, "Vesk");
        const std::string text = out.Text();
        // Without a line break, `find` gives npos and the whole text is returned.
        return text.substr(0, text.find('\n'));
    }

    std::vector<std::string> pathsAsked;
    std::vector<std::string> queries;
};

TEST_F(VersionBannerTest, ShowsTheFileVersionTextOrUnknown) {
    const std::string z(1, '\0');
    // As the query reports a wrong length, the text's end must be found by its zero byte inside
    // the block; the row without one expects Unknown. A text of 1023 bytes is shown whole and one
    // of 1024 is refused, not cut. An empty text that was found stays empty and does not become
    // Unknown.
    const BannerCase cases[] = {
        {"the program's own text", "/bin/vesk", "hdr" + z + "1, 0, 0, 2" + z, false, 4,
         "1, 0, 0, 2"},
        {"whatever the text says", "/bin/vesk", "2.5" + z, false, 0, "2.5"},
        {"no module path", "", "2.5" + z, false, 0, "Unknown"},
        {"a path too long for the buffer", std::string(1500, 'p'), "2.5" + z, false, 0, "Unknown"},
        {"no version information", "/bin/vesk", "", false, 0, "Unknown"},
        {"the read fails", "/bin/vesk", "2.5" + z, true, 0, "Unknown"},
        {"no table 0c0904b0", "/bin/vesk", "2.5" + z, false, -1, "Unknown"},
        {"a text running to the end of the block", "/bin/vesk", "hdr" + z + "1, 0", false, 4,
         "Unknown"},
        {"a text of 1023 bytes", "/bin/vesk", std::string(1023, 'v') + z, false, 0,
         std::string(1023, 'v')},
        {"a text of 1024 bytes", "/bin/vesk", std::string(1024, 'v') + z, false, 0, "Unknown"},
        {"an empty text", "/bin/vesk", z, false, 0, ""},
    };
    for (const BannerCase& c : cases) {
        // The framework runs SetUp once per test, so each row resets the fake again for itself.
        SetUp();
        EXPECT_EQ("Vesk Version " + c.expectedVersion, FirstLine(c)) << c.what;
    }
}

TEST_F(VersionBannerTest, AsksForTheOwnPathAndTheOnePairOnly) {
    const std::string z(1, '\0');
    // The query fails here, and still just one may be logged: no other language table is tried.
    FirstLine({"", "/opt/vesk", "2.5" + z, false, -1, ""});
    EXPECT_EQ(std::vector<std::string>{"/opt/vesk"}, pathsAsked);
    EXPECT_EQ(std::vector<std::string>{kQuery}, queries);

    SetUp();
    // SetUp resets the fake but not these logs, so the path from the first call would still be in
    // the list.
    pathsAsked.clear();
    FirstLine({"", std::string(1024, 'p'), "2.5" + z, false, 0, ""});
    EXPECT_TRUE(pathsAsked.empty()) << "a cut path must not be asked about";
}

}  // namespace
