// The whole file as Wine saves it: which keys get a section, their order, and
// a file in Wine's own form coming back byte for byte.
#include "platform/posix/wine_prefix/file_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/// Loads `text` and saves it; "" when either fails.
std::string RoundTrip(const std::string& text, int64_t now = 0) {
    CRegistryFile file;
    std::string saved;
    if (file.Load(text, now) != FileStatus::kDone ||
        SaveRegistryFile(file, saved) != FileStatus::kDone) {
        return "";
    }
    return saved;
}

// Every form that Wine writes, in its order: parent before children, the
// sections only of keys with values, a class or a link, or no subkeys.
const std::string kWineFile =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\Machine\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[A] 1700000000\n"
    "#time=1da1747c66d0000\n"
    "@=\"default\"\n"
    "\"\\\\\\\"q\\\"\"=str(2):\"%SystemRoot%\\\\x\"\n"
    "\"b\"=hex:00,ff,10\n"
    "\"d\"=dword:0000002a\n"
    "\"m\"=str(7):\"one\\0two\\0\"\n"
    "\"n\"=hex(0):\n"
    "\"q\"=hex(b):05,00,00,00,00,00,00,00\n"
    "\"Z\"=hex(ffff1003):00,00,00,00,00,00,00,00,00,04,00,00,00,03,00,00,00,00,00,00,\\\n"
    "  00,00,00,00,00,00,00,00,00,00,00,00\n"
    "\"\\xe9\\x3b1\\x44f\\x65e5\\xd83d\\xde00\"=\"\\t\\x00e9a\\1\\0017\"\n"
    "\n"
    "[A\\\\_x\\\\\\[esc\\]\"] 1700000000\n"
    "#time=1da1747c66d0000\n"
    "\"v\"=\"\"\n"
    "\n"
    "[A\\\\ab] 1700000000\n"
    "#time=1da1747c66d0000\n"
    "\n"
    "[A\\\\abc] 1700000000\n"
    "#time=1da1747c66d0000\n"
    "\n"
    "[A\\\\B] 1700000000\n"
    "#time=1da1747c66d0000\n"
    "#class=\"cls\"\n"
    "\n"
    "[A\\\\B\\\\Deep] 1695764677\n"
    "#time=1d9f0c2a5b3c4d0\n"
    "\n"
    "[A\\\\B!] 1700000000\n"
    "#time=1da1747c66d0000\n"
    "#link\n"
    "\"SymbolicLinkValue\"=hex(6):5c,00,52,00,65,00,67,00,69,00,73,00,74,00,72,00,79,\\\n"
    "  00\n";

TEST(FileWriter, WritesAFileInWinesFormBackByteForByte) {
    EXPECT_EQ(kWineFile, RoundTrip(kWineFile));
}

TEST(FileWriter, WritesKeysDepthFirstInWinesOrder) {
    // Given in another order, the keys come out depth first, subkeys sorted in
    // lower case, a name before a longer one that it begins.
    const std::string shuffled =
        "WINE REGISTRY Version 2\n"
        ";; All keys relative to REGISTRY\\\\Machine\n"
        "[A\\\\abc] 1700000000\n"
        "[A\\\\ab] 1700000000\n"
        "[A\\\\_x\\\\\\[esc\\]\\\"] 1700000000\n\"v\"=\"\"\n"
        "[A\\\\B!] 1700000000\n#link\n"
        "\"SymbolicLinkValue\"=hex(6):5c,00,52,00,65,00,67,00,69,00,73,00,74,00,72,00,79,00\n"
        "[A\\\\B] 1700000000\n#class=\"cls\"\n"
        "[A\\\\B\\\\Deep] 1695764677\n#time=1d9f0c2a5b3c4d0\n"
        "[A] 1700000000\n"
        "\"\\xe9\\x3b1\\x44f\\x65e5\\xd83d\\xde00\"=\"\\t\\x00e9a\\1\\0017\"\n"
        "\"Z\"=hex(ffff1003):00,00,00,00,00,00,00,00,00,04,00,00,00,03,00,00,00,00,00,00,00,"
        "00,00,00,00,00,00,00,00,00,00,00\n"
        "\"q\"=hex(b):05,00,00,00,00,00,00,00\n\"n\"=hex(0):\n\"m\"=str(7):\"one\\0two\\0\"\n"
        "\"d\"=dword:2a\n\"b\"=hex:00,FF,10\n\"\\\\\\\"q\\\"\"=str(2):\"%SystemRoot%\\\\x\"\n"
        "@=\"default\"\n"
        "#arch=win64\n";
    EXPECT_EQ("", RoundTrip(shuffled));  // an #arch among the keys
    const std::string fixed = shuffled.substr(0, shuffled.size() - 12);
    std::string expected = kWineFile;
    expected.replace(expected.find("\n#arch=win64\n"), 13, "");
    EXPECT_EQ(expected, RoundTrip(fixed));
}

TEST(FileWriter, WritesTheRootWhenItHasValuesOrNoSubkeys) {
    const std::string header =
        "WINE REGISTRY Version 2\n"
        ";; All keys relative to REGISTRY\\\\User\\\\.Default\n"
        "\n"
        "#arch=win32\n";
    // An empty file: the root alone, at the time of the loading.
    EXPECT_EQ(header + "\n[] 1797778425\n#time=1dd9091e976b76e\n",
              RoundTrip(header, 0x1dd9091e976b76eLL));
    EXPECT_EQ(
        header + "\n[] 1240428288\n#time=000000000\n\"r\"=\"\"\n\n[K] 1\n#time=19db1ded5d71680\n",
        RoundTrip(header + "[K] 1\n[] 1700000000\n\"r\"=\"\"\n"));
}

}  // namespace
