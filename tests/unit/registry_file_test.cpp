// The tree of a registry file: its header, lookups, what the loader takes and
// refuses (each case as Wine 8 was measured to read it), laziness, and the
// changes and their times; and its writer: which keys get a section, their
// order, and a file in Wine's own form coming back byte for byte.
#include "platform/posix/wine_prefix/registry_file_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/posix/wine_prefix/file_header.h"
#include "platform/posix/wine_prefix/file_value.h"
#include "platform/posix/wine_prefix/key_lines.h"
#include "platform/posix/wine_prefix/registry_text.h"

namespace {

// ---- The tree -------------------------------------------------------------------

const std::string kHeader =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n";

/// The time of the loading, and the #time lines of two times used below.
constexpr int64_t kNow = 0x1dd9091e976b76eLL;
const int64_t k1700 = FileTimeOfSeconds(1700000000);  // #time=1da1747c66d0000
constexpr int64_t kTimeA = 0x1d9f0c2a5b3c4d0LL;       // 1695764677 s

class RegistryFileTest : public ::testing::Test {
  protected:
    /// Loads `text`, which the test keeps while the file reads it.
    FileStatus Load(std::string text, int64_t now = kNow) {
        text_ = std::move(text);
        return file_.Load(text_, now);
    }

    /// The key at `path` (parts joined by backslashes), failing the test when
    /// there is none.
    FileKeyId Key(const std::u16string& path) {
        FileKeyId key = kRootKey;
        size_t start = 0;
        while (start < path.size()) {
            const size_t end = std::min(path.find(u'\\', start), path.size());
            FileKeyId child = kRootKey;
            EXPECT_EQ(FileStatus::kDone,
                      file_.FindSubkey(key, path.substr(start, end - start), child))
                << ::testing::PrintToString(path);
            key = child;
            start = end + 1;
        }
        return key;
    }

    /// The names of the subkeys of `key`, in order.
    std::vector<std::u16string> SubkeyNames(FileKeyId key) {
        const std::vector<FileKeyId>* subkeys = nullptr;
        EXPECT_EQ(FileStatus::kDone, file_.Subkeys(key, subkeys));
        std::vector<std::u16string> names;
        for (const FileKeyId subkey : subkeys != nullptr ? *subkeys : std::vector<FileKeyId>()) {
            names.push_back(file_.Name(subkey));
        }
        return names;
    }

    /// The names of the values of `key`, in order.
    std::vector<std::u16string> ValueNames(FileKeyId key) {
        std::vector<std::u16string> names;
        const FileValue* value = nullptr;
        FileStatus status;
        while ((status = file_.ValueAt(key, names.size(), value)) == FileStatus::kDone) {
            names.push_back(value->name);
        }
        EXPECT_EQ(FileStatus::kNotFound, status);
        return names;
    }

    /// The time of `key`.
    int64_t Modified(FileKeyId key) {
        int64_t modified = -1;
        EXPECT_EQ(FileStatus::kDone, file_.Modified(key, modified));
        return modified;
    }

    /// The file as the writer writes it, less the header; "" when it fails.
    std::string Saved() {
        std::string text;
        if (SaveRegistryFile(file_, text) != FileStatus::kDone) {
            return "";
        }
        const size_t keys = text.find("\n[");
        return keys == std::string::npos ? "" : text.substr(keys);
    }

    std::string text_;
    CRegistryFile file_;
};

TEST_F(RegistryFileTest, ReadsTheHeader) {
    ASSERT_EQ(FileStatus::kDone, Load(kHeader + "\n[A] 1\n"));
    EXPECT_EQ(FileArch::kWin64, file_.Arch());
    EXPECT_EQ("REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000", file_.Root());

    // CR LF, other comments, no root line and no #arch are all fine to Wine.
    ASSERT_EQ(FileStatus::kDone,
              Load("WINE REGISTRY Version 2\r\n; a comment\r\n#unknown\r\n\r\n[A] 1\r\n"));
    EXPECT_EQ(FileArch::kNone, file_.Arch());
    EXPECT_EQ("", file_.Root());
    // The root without the carriage returns and blanks at its end, which a
    // file written again would not keep.
    ASSERT_EQ(FileStatus::kDone, Load("WINE REGISTRY Version 2\r\n;; All keys relative to "
                                      "REGISTRY\\\\Machine \r\r\n[A] 1\r\n"));
    EXPECT_EQ("REGISTRY\\\\Machine", file_.Root());

    ASSERT_EQ(FileStatus::kDone, Load("WINE REGISTRY Version 2\n#arch=win32\n#arch=win32\n"));
    EXPECT_EQ(FileArch::kWin32, file_.Arch());
}

TEST_F(RegistryFileTest, RefusesAHeaderThatWineIgnores) {
    const struct {
        std::string text;
        size_t line;
        const char* what;
    } cases[] = {
        {"\xEF\xBB\xBF" + kHeader, 1, "a byte order mark, which makes Wine ignore the file"},
        {"\n" + kHeader, 1, "not a Wine registry file (no \"WINE REGISTRY Version 2\")"},
        {"WINE REGISTRY Version 2 \n", 1,
         "not a Wine registry file (no \"WINE REGISTRY Version 2\")"},
        {"WINE REGISTRY Version 1\n", 1,
         "not a Wine registry file (no \"WINE REGISTRY Version 2\")"},
        {"", 1, "not a Wine registry file (no \"WINE REGISTRY Version 2\")"},
        {"WINE REGISTRY Version 2\n#arch=win64 \n", 2, "an #arch that is neither win32 nor win64"},
        {"WINE REGISTRY Version 2\n#arch=foo\n", 2, "an #arch that is neither win32 nor win64"},
        {"WINE REGISTRY Version 2\n#arch=win32\n#arch=win64\n", 3,
         "a second #arch unlike the first"},
        {"WINE REGISTRY Version 2\n\n\"a\"=\"x\"\n", 3, "a value before the first key"},
        {"WINE REGISTRY Version 2\nfoo\n", 2, "a line that Wine does not read"},
        {std::string("WINE REGISTRY Version 2\n;\0\n", 27), 2, "a NUL byte"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileStatus::kUnreadable, Load(c.text)) << c.text;
        EXPECT_EQ(c.line, file_.Error().line) << c.text;
        EXPECT_EQ(c.what, file_.Error().what) << c.text;
    }
}

TEST_F(RegistryFileTest, FindsKeysAndValuesInAnyCase) {
    ASSERT_EQ(
        FileStatus::kDone,
        Load(kHeader + "\n[Software\\\\Caf\\xe9\\\\\\x3a3\\x3b9\\x3b3\\x3bc\\x3b1] 1700000000\n"
                       "#time=1d9f0c2a5b3c4d0\n"
                       "\"\\x42f\\x431\\x43b\\x43e\\x43a\\x43e\"=\"apple\"\n"
                       "@=dword:00000007\n"
                       "\n[Software\\\\Wine] 1700000000\n"
                       "\"Version\"=\"win10\"\n"));
    const FileKeyId greek = Key(u"SOFTWARE\\caf\u00C9\\\u03C3\u0399\u0393\u039C\u0391");
    EXPECT_EQ(u"\u03A3\u03B9\u03B3\u03BC\u03B1", file_.Name(greek));
    EXPECT_EQ(kTimeA, Modified(greek));
    const FileValue* value = nullptr;
    ASSERT_EQ(FileStatus::kDone,
              file_.FindValue(greek, u"\u044F\u0411\u041B\u041E\u041A\u041E", value));
    EXPECT_EQ(u"\u042F\u0431\u043B\u043E\u043A\u043E", value->name);
    EXPECT_EQ(Utf16LeBytes(std::u16string(u"apple\0", 6)), value->data);
    ASSERT_EQ(FileStatus::kDone, file_.FindValue(greek, u"", value));
    EXPECT_EQ(4u, value->type);
    EXPECT_EQ(FileStatus::kNotFound, file_.FindValue(greek, u"pear", value));
    FileKeyId missing = kRootKey;
    EXPECT_EQ(FileStatus::kNotFound, file_.FindSubkey(Key(u"software"), u"Caf", missing));
    EXPECT_EQ(FileStatus::kNotFound, file_.FindSubkey(Key(u"software"), u"Cafe", missing));
    // A key with no section of its own exists through its subkeys, with the
    // time of the first key line that made it.
    EXPECT_EQ((std::vector<std::u16string>{u"Caf\u00E9", u"Wine"}), SubkeyNames(Key(u"Software")));
    EXPECT_EQ(kTimeA, Modified(Key(u"Software")));
    EXPECT_EQ(k1700, Modified(Key(u"Software\\Wine")));
    EXPECT_EQ(kNow, Modified(kRootKey));
}

TEST_F(RegistryFileTest, FindsAWholePathInOneRead) {
    ASSERT_EQ(FileStatus::kDone,
              Load(kHeader + "\n[A\\\\B\\\\C] 1\n\"v\"=\"1\"\n"
                             "\n[A\\\\Link] 1\n#link\n\"SymbolicLinkValue\"=hex(6):5c,00\n"
                             "\n[A\\\\Other] 1\n"
                             "\n[a\\\\b\\\\E] 1\n"));
    FileKeyId key = kRootKey;
    size_t found = 0;
    ASSERT_EQ(FileStatus::kDone, file_.FindDeepestKey(kRootKey, {u"a", u"B", u"c"}, key, found));
    EXPECT_EQ(3u, found);
    EXPECT_EQ(u"C", file_.Name(key));
    const FileKeyId c = key;
    // Lines that spell a key in another case, and lines in any order, count.
    ASSERT_EQ(FileStatus::kDone, file_.FindDeepestKey(kRootKey, {u"A", u"B", u"e"}, key, found));
    EXPECT_EQ(u"E", file_.Name(key));
    // A link on the way: the lookup stops there, for the caller to follow it.
    EXPECT_EQ(FileStatus::kNotFound,
              file_.FindDeepestKey(kRootKey, {u"A", u"link", u"X"}, key, found));
    EXPECT_EQ(2u, found);
    bool link = false;
    ASSERT_EQ(FileStatus::kDone, file_.IsLink(key, link));
    EXPECT_TRUE(link);
    EXPECT_EQ(FileStatus::kNotFound,
              file_.FindDeepestKey(kRootKey, {u"A", u"Nope", u"C"}, key, found));
    EXPECT_EQ(1u, found);
    EXPECT_EQ(u"A", file_.Name(key));
    // The keys that lookups made keep their ids when the whole key is read.
    EXPECT_EQ((std::vector<std::u16string>{u"B", u"Link", u"Other"}), SubkeyNames(Key(u"A")));
    EXPECT_EQ(c, Key(u"A\\B\\C"));
    EXPECT_EQ((std::vector<std::u16string>{u"C", u"E"}), SubkeyNames(Key(u"A\\B")));
    EXPECT_EQ((std::vector<std::u16string>{u"v"}), ValueNames(c));
}

TEST_F(RegistryFileTest, ListsInWinesOrder) {
    ASSERT_EQ(FileStatus::kDone,
              Load(kHeader + "\n[K\\\\b] 1\n\n[K\\\\_under] 1\n\n[K\\\\A] 1\n"
                             "\n[K\\\\ab] 1\n\n[K\\\\AB2] 1\n\n[K\\\\\\xe9] 1\n\n[K] 1\n"
                             "\"b\"=\"\"\n\"_\"=\"\"\n\"A\"=\"\"\n@=\"\"\n\"ab\"=\"\"\n"));
    EXPECT_EQ((std::vector<std::u16string>{u"_under", u"A", u"ab", u"AB2", u"b", u"\u00E9"}),
              SubkeyNames(Key(u"K")));
    EXPECT_EQ((std::vector<std::u16string>{u"", u"_", u"A", u"ab", u"b"}), ValueNames(Key(u"K")));
}

/// A section of `count` values in Wine's order: v00000, v00001, ..., each a
/// dword of its number, every third two bytes of hex; with `continued`, those
/// run on over a second line, which Wine's loader takes but Wine writes only
/// for longer lists.
std::string BigSection(uint32_t count, bool continued) {
    std::string text = "\n[Big] 1700000000\n#time=1da1747c66d0000\n";
    char line[128];
    for (uint32_t i = 0; i < count; ++i) {
        if (i % 3 == 2) {
            std::snprintf(
                line, sizeof(line),
                continued ? "\"v%05u\"=hex:%02x,\\\n  %02x\n" : "\"v%05u\"=hex:%02x,%02x\n", i,
                i & 0xFF, (i >> 8) & 0xFF);
        } else {
            std::snprintf(line, sizeof(line), "\"v%05u\"=dword:%08x\n", i, i);
        }
        text += line;
    }
    return text;
}

/// The name and data of value `i` of BigSection.
std::u16string BigName(uint32_t i) {
    char name[16];
    std::snprintf(name, sizeof(name), "v%05u", i);
    return Utf16(name);
}
std::string BigData(uint32_t i) {
    if (i % 3 == 2) {
        return {static_cast<char>(i & 0xFF), static_cast<char>((i >> 8) & 0xFF)};
    }
    return {static_cast<char>(i & 0xFF), static_cast<char>((i >> 8) & 0xFF),
            static_cast<char>((i >> 16) & 0xFF), 0};
}

TEST_F(RegistryFileTest, ReadsABigSectionInWinesOrderValueByValue) {
    constexpr uint32_t kCount = 20000;
    ASSERT_EQ(FileStatus::kDone, Load(kHeader + BigSection(kCount, true) + "\n[Next] 1\n"));
    const FileKeyId big = Key(u"big");
    size_t count = 0;
    ASSERT_EQ(FileStatus::kDone, file_.ValueCount(big, count));
    EXPECT_EQ(kCount, count);
    // In order, each value after the one before; then again from the first.
    for (int round = 0; round < 2; ++round) {
        for (uint32_t i = 0; i < kCount; ++i) {
            const FileValue* value = nullptr;
            ASSERT_EQ(FileStatus::kDone, file_.ValueAt(big, i, value)) << i;
            ASSERT_EQ(BigName(i), value->name) << i;
            ASSERT_EQ(BigData(i), value->data) << i;
            ASSERT_EQ(i % 3 == 2 ? 3u : 4u, value->type) << i;
        }
    }
    const FileValue* value = nullptr;
    EXPECT_EQ(FileStatus::kNotFound, file_.ValueAt(big, kCount, value));
    // Any other index: the same value, sought; the same index twice.
    for (const uint32_t i : {12345u, 7u, 7u, 19999u, 0u, 10001u, 10000u}) {
        ASSERT_EQ(FileStatus::kDone, file_.ValueAt(big, i, value)) << i;
        EXPECT_EQ(BigName(i), value->name) << i;
        EXPECT_EQ(BigData(i), value->data) << i;
    }
    // By name in any case, in any order, and names that are not there.
    for (const uint32_t i : {19999u, 0u, 4242u, 4243u, 17u}) {
        std::u16string name = BigName(i);
        name[0] = u'V';
        ASSERT_EQ(FileStatus::kDone, file_.FindValue(big, name, value)) << i;
        EXPECT_EQ(BigName(i), value->name) << i;
        EXPECT_EQ(BigData(i), value->data) << i;
    }
    for (const std::u16string_view missing : {u"", u"u", u"v00001x", u"v20000", u"w"}) {
        EXPECT_EQ(FileStatus::kNotFound, file_.FindValue(big, missing, value))
            << ::testing::PrintToString(missing);
    }
    // A change keeps the values in memory from then on, in Wine's order.
    bool changed = false;
    ASSERT_EQ(FileStatus::kDone,
              file_.SetValue(big, u"v05000a", 4, std::string(4, '\0'), kNow, changed));
    ASSERT_EQ(FileStatus::kDone, file_.DeleteValue(big, u"V00003", kNow));
    ASSERT_EQ(FileStatus::kDone, file_.ValueCount(big, count));
    EXPECT_EQ(kCount, count);
    ASSERT_EQ(FileStatus::kDone, file_.ValueAt(big, 3, value));
    EXPECT_EQ(BigName(4), value->name);
    ASSERT_EQ(FileStatus::kDone, file_.ValueAt(big, 5000, value));
    EXPECT_EQ(u"v05000a", value->name);
    ASSERT_EQ(FileStatus::kDone, file_.ValueAt(big, 5001, value));
    EXPECT_EQ(BigName(5001), value->name);
}

TEST_F(RegistryFileTest, SavesABigSectionAsItWasRead) {
    const std::string sections =
        BigSection(5000, false) + "\n[Next] 1700000000\n#time=1da1747c66d0000\n";
    ASSERT_EQ(FileStatus::kDone, Load(kHeader + sections));
    EXPECT_EQ(sections, Saved());
}

TEST_F(RegistryFileTest, ReadsValuesAmongOtherLinesOfTheirSection) {
    // Comments, # lines and blank lines between the values; #link after them.
    ASSERT_EQ(FileStatus::kDone,
              Load(kHeader + "\n[A] 1\n\"a\"=\"1\"\n; a comment\n\n#class=\"c\"\n"
                             "  \"b\"=hex:01,\\\n  02\n#unknown\n\"c\"=dword:3\n#link\n"
                             "\n; the end\n\n[B] 1\n"));
    const FileKeyId a = Key(u"A");
    EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"c"}), ValueNames(a));
    const FileValue* value = nullptr;
    ASSERT_EQ(FileStatus::kDone, file_.ValueAt(a, 1, value));
    EXPECT_EQ(std::string("\x01\x02"), value->data);
    ASSERT_EQ(FileStatus::kDone, file_.FindValue(a, u"C", value));
    EXPECT_EQ(std::string("\x03\0\0\0", 4), value->data);
    bool link = false;
    ASSERT_EQ(FileStatus::kDone, file_.IsLink(a, link));
    EXPECT_TRUE(link);
}

TEST_F(RegistryFileTest, SortsASectionOutOfWinesOrder) {
    // Written by hand: out of order, a name twice, and a second section.
    ASSERT_EQ(FileStatus::kDone, Load(kHeader + "\n[A] 1\n\"c\"=\"1\"\n\"a\"=\"2\"\n\"B\"=\"3\"\n"
                                                "\n[Z] 1\n\"y\"=\"1\"\n\"Y\"=\"2\"\n\"x\"=\"3\"\n"
                                                "\n[M] 1\n\"b\"=\"1\"\n\n[m] 1\n\"a\"=\"2\"\n"));
    EXPECT_EQ((std::vector<std::u16string>{u"a", u"B", u"c"}), ValueNames(Key(u"A")));
    EXPECT_EQ((std::vector<std::u16string>{u"x", u"y"}), ValueNames(Key(u"Z")));
    EXPECT_EQ((std::vector<std::u16string>{u"a", u"b"}), ValueNames(Key(u"M")));
    const FileValue* value = nullptr;
    ASSERT_EQ(FileStatus::kDone, file_.FindValue(Key(u"Z"), u"Y", value));
    EXPECT_EQ(u"y", value->name);
    EXPECT_EQ(Utf16LeBytes(std::u16string(u"2\0", 2)), value->data);
    ASSERT_EQ(FileStatus::kDone, file_.ValueAt(Key(u"A"), 2, value));
    EXPECT_EQ(u"c", value->name);
    EXPECT_EQ(FileStatus::kNotFound, file_.ValueAt(Key(u"A"), 3, value));
}

/// What the loader takes, and how Wine writes it back (each measured).
struct LoaderCase {
    const char* what;
    std::string sections;  // after the header
    std::string saved;     // the sections as saved
};

const LoaderCase kLoaderCases[] = {
    {"Wine's own form", "\n[A] 1700000000\n#time=1d9f0c2a5b3c4d0\n\"a\"=\"x\"\n",
     "\n[A] 1695764677\n#time=1d9f0c2a5b3c4d0\n\"a\"=\"x\"\n"},
    {"no #time: the seconds", "\n[A] 1700000000\n\"a\"=\"x\"\n",
     "\n[A] 1700000000\n#time=1da1747c66d0000\n\"a\"=\"x\"\n"},
    {"no time at all: the loading's", "\n[A]\n\"a\"=\"x\"\n",
     "\n[A] 1797778425\n#time=1dd9091e976b76e\n\"a\"=\"x\"\n"},
    {"CR LF, blanks, spaces around =",
     "\r\n  [A] 1700000000 \r\n  \"a\" = \"x\"\r\n\t\"b\"\t=\tdword:3\r\n\"c\"= hex:01\r\n",
     "\n[A] 1700000000\n#time=1da1747c66d0000\n\"a\"=\"x\"\n\"b\"=dword:00000003\n\"c\"=hex:01\n"},
    {"str:, short and upper-case hex, spaces in hex lists",
     "\n[A] 1700000000\n\"a\"=str:\"x\"\n\"b\"=dword:ABCDEF01\n\"c\"=hex:1,AB, 02  03\t04 ,\n"
     "\"d\"=hex(B):01\n\"e\"=dword:\n",
     "\n[A] 1700000000\n#time=1da1747c66d0000\n\"a\"=\"x\"\n\"b\"=dword:abcdef01\n"
     "\"c\"=hex:01,ab,02,03,04\n\"d\"=hex(b):01\n\"e\"=dword:00000000\n"},
    {"continued hex",
     "\n[A] 1700000000\n\"a\"=hex:01,\\\n  02,\\\n\\\n03\\\n  04\n\"b\"=hex:05,\\\n\n",
     "\n[A] 1700000000\n#time=1da1747c66d0000\n\"a\"=hex:01,02,03,04\n\"b\"=hex:05\n"},
    {"hex data written in the string forms and as dword",
     "\n[A] 1700000000\n\"a\"=hex(1):41,00,00,00\n\"b\"=hex(7):00,00\n\"c\"=hex(4):01,02,03,04\n",
     "\n[A] 1700000000\n#time=1da1747c66d0000\n\"a\"=\"A\"\n\"b\"=str(7):\"\"\n"
     "\"c\"=dword:04030201\n"},
    {"raw UTF-8, \\x of one to four digits, octal, unknown escapes",
     "\n[A] "
     "1700000000\n\"\xC3\xA9t\xC3\xA9\"=\"\xCE\xB1\xF0\x9F\x98\x80\"\n\"b\"="
     "\"\\x4\\x41\\x041\\x00411\\xg\"\n"
     "\"c\"=\"\\101\\1\\1011\\8\\377\\400\"\n\"d\"=\"\\q\\[\\]\\'\"\n",
     "\n[A] 1700000000\n#time=1da1747c66d0000\n\"b\"=\"\\4AAA1xg\"\n\"c\"=\"A\\1A18\\xff\\x100\"\n"
     "\"d\"=\"q[]'\"\n\"\\xe9t\\xe9\"=\"\\x3b1\\xd83d\\xde00\"\n"},
    {"raw control characters and a carriage return inside a line",
     "\n[A] 1700000000\n\"a\x01\"=\"\x01\x7f\tx\ry\"\n",
     "\n[A] 1700000000\n#time=1da1747c66d0000\n\"a\\1\"=\"\\1\x7f\\tx\\ry\"\n"},
    {"comments, unknown # lines, #class anywhere, trailing blanks",
     "\n[A] 1700000000\n; a comment\n\"a\"=\"x\"  \n#unknown\n#timex=1\n#classy=\"q\"\n"
     "#class=\"c\"  \n#time=1d9f0c2a5b3c4d0  \n\"b\"=\"y\"\n",
     "\n[A] 1695764677\n#time=1d9f0c2a5b3c4d0\n#class=\"c\"\n\"a\"=\"x\"\n\"b\"=\"y\"\n"},
    {"#link, and the last #class", "\n[A] 1700000000\n#link\n#class=\"x\"\n#class=\"\"\n",
     "\n[A] 1700000000\n#time=1da1747c66d0000\n#class=\"\"\n#link\n"},
    {"a repeated value: the first name, the last data",
     "\n[A] 1700000000\n\"a\"=\"x\"\n\"A\"=dword:1\n",
     "\n[A] 1700000000\n#time=1da1747c66d0000\n\"a\"=dword:00000001\n"},
    {"the default value as \"\"", "\n[A] 1700000000\n\"\"=\"x\"\n@=\"y\"\n",
     "\n[A] 1700000000\n#time=1da1747c66d0000\n@=\"y\"\n"},
    {"repeated sections merge, the first gives the time and the name",
     "\n[A] 1600000000\n\"a\"=\"1\"\n\"b\"=\"1\"\n\n[Other] 1700000000\n\n[a] 1700000000\n"
     "#time=1d9f0c2a5b3c4d0\n\"A\"=\"2\"\n\"c\"=\"2\"\n",
     "\n[A] 1600000000\n#time=1d689c921a68000\n\"a\"=\"2\"\n\"b\"=\"1\"\n\"c\"=\"2\"\n"
     "\n[Other] 1700000000\n#time=1da1747c66d0000\n"},
    {"a key first made by a subkey's line takes that line's time",
     "\n[A\\\\B] 1700000000\n#time=1d9f0c2a5b3c4d0\n\n[A] "
     "1600000000\n#time=1d689c921a68000\n\"a\"=\"1\"\n",
     "\n[A] 1695764677\n#time=1d9f0c2a5b3c4d0\n\"a\"=\"1\"\n\n[A\\\\B] "
     "1695764677\n#time=1d9f0c2a5b3c4d0\n"},
    {"the first #time other than 0", "\n[A] 1700000000\n#time=0\n#time=1d9f0c2a5b3c4d1\n#time=1\n",
     "\n[A] 1695764677\n#time=1d9f0c2a5b3c4d1\n"},
    {"a #time of sixteen digits, and seconds that do not fit 32 bits",
     "\n[A] 1\n#time=11d9f0c2a5b3c4d0\n\n[B] 1\n#time=1\n",
     "\n[A] 1023798146\n#time=11d9f0c2a5b3c4d0\n\n[B] 1240428289\n#time=000000001\n"},
    {"empty parts of a path, and escapes that stand for a separator",
     "\n[\\\\A\\\\\\\\B\\\\] 1700000000\n\n[C\\x005cD\\134E] 1700000000\n",
     "\n[A\\\\B] 1700000000\n#time=1da1747c66d0000\n"
     "\n[C\\\\D\\\\E] 1700000000\n#time=1da1747c66d0000\n"},
    {"escapes in key names", "\n[esc\\[\\]\"q\\x00e9\\1\\\"] 1700000000\n",
     "\n[esc\\[\\]\"q\\xe9\\1\"] 1700000000\n#time=1da1747c66d0000\n"},
    {"values of the root", "\n[] 1700000000\n#time=1d9f0c2a5b3c4d0\n\"r\"=\"1\"\n\n[A] 1\n",
     "\n[] 1797778425\n#time=1dd9091e976b76e\n\"r\"=\"1\"\n\n[A] 1\n#time=19db1ded5d71680\n"},
    {"names at Wine's limits",
     "\n[" + std::string(256, 'k') + "] 1\n\"" + std::string(16383, 'v') + "\"=\"\"\n",
     "\n[" + std::string(256, 'k') + "] 1\n#time=19db1ded5d71680\n\"" + std::string(16383, 'v') +
         "\"=\"\"\n"},
};

TEST_F(RegistryFileTest, TakesWhatWinesLoaderTakes) {
    for (const LoaderCase& c : kLoaderCases) {
        ASSERT_EQ(FileStatus::kDone, Load(kHeader + c.sections)) << c.what;
        EXPECT_EQ(c.saved, Saved()) << c.what << ": " << file_.Error().what;
    }
}

/// What the loader refuses: lines that Wine drops, turns into an empty
/// REG_NONE or reads only in part, and the line it names.
struct RefusalCase {
    std::string sections;  // after the header's four lines
    size_t line;
    const char* what;
};

const RefusalCase kRefusalCases[] = {
    {"\n[A 1700000000\n\"a\"=\"x\"\n", 6, "a key line with no closing bracket"},
    {"\n[A]x] 1\n", 6, "text after the key's time"},
    {"\n[A] 1 junk\n", 6, "text after the key's time"},
    {"\n[A] -5\n", 6, "text after the key's time"},
    {"\n[A] 4294967296\n", 6, "a key time beyond 4294967295 seconds"},
    {"\n[" + std::string(257, 'k') + "] 1\n", 6, "a key name longer than 256 characters"},
    {"\n[A\xE9] 1\n", 6, "a key name with bytes that are not UTF-8"},
    {"\n[A] 1\n\"a\"=foo:\"x\"\n", 7, "data in a form that Wine does not read"},
    {"\n[A] 1\n\"a\"=\"x\n", 7, "string data with no closing quote"},
    {"\n[A] 1\n\"a\"=\"x\" junk\n", 7, "text after the closing quote"},
    {"\n[A] 1\n\"a\"\n", 7, "a value name with no = after it"},
    {"\n[A] 1\n\"a\"=dword:1 junk\n", 7, "text after the dword"},
    {"\n[A] 1\n\"a\"=hex:012\n", 7, "a hex byte of more than two digits"},
    {"\n[A] 1\n\"a\"=\"\xE9\"\n", 7, "bytes that are not UTF-8"},
    {"\n[A] 1\n\"" + std::string(16384, 'v') + "\"=\"\"\n", 7,
     "a value name longer than 16,383 characters"},
    {"\n[A] 1\n\"a\"=hex:01,\\\n\n[B] 1\n\"b\"=hex:01,\\\n  ,02\n", 11, "hex data that is not hex"},
    {"\n[A] 1\n\"a\"=hex:01,\\\n[B] 1\n", 8, "hex data that runs into a key line"},
    // The end of the file where a line of hex data says that it goes on, with
    // or without a last line break.
    {"\n[A] 1\n\"a\"=hex:01,02,\\", 7, "hex data continued past the end of the file"},
    {"\n[A] 1\r\n\"a\"=hex:01,02,\\\r\n", 7, "hex data continued past the end of the file"},
    {"\n[A] 1\n\"a\"=hex:01,\\\n  02,\\\n", 8, "hex data continued past the end of the file"},
    {"\n[A] 1\nfoo\n", 7, "a line that Wine does not read"},
    {"\n[A] 1\n=1\n", 7, "a line that Wine does not read"},
    {"\n[A] 1\n#time=zz\n", 7, "a #time that is not one to sixteen hex digits"},
    {"\n[A] 1\n#time=1d9f0c2a5b3c4d0 junk\n", 7, "a #time that is not one to sixteen hex digits"},
    {"\n[A] 1\n#time=11d9f0c2a5b3c4d00\n", 7, "a #time that is not one to sixteen hex digits"},
    {"\n[A] 1\n#time=\n", 7, "a #time that is not one to sixteen hex digits"},
    {"\n[A] 1\n#class=x\n", 7, "a #class that is not in quotes"},
    {"\n[A] 1\n#class=\"x\n", 7, "a #class with no closing quote"},
    {"\n[A] 1\n#class=\"x\" junk\n", 7, "text after the #class"},
    {"\n[A] 1\n#linkfoo\n", 7, "text after #link"},
    {"\n[A] 1\n#arch=win64\n", 7, "an #arch line among the keys"},
    {std::string("\n[A] 1\n\"a\"=\"x\0\"\n", 15), 7, "a NUL byte"},
    {"\n[A] 1\n#link\n\n[A\\\\B] 1\n", 9, "a key below a link key"},
    {"\n[A\\\\B] 1\n\n[A] 1\n#link\n", 6, "a key below a link key"},
};

TEST_F(RegistryFileTest, RefusesWhatWineWouldNotKeepAsWritten) {
    for (const RefusalCase& c : kRefusalCases) {
        ASSERT_EQ(FileStatus::kDone, Load(kHeader + c.sections)) << c.sections;
        EXPECT_EQ(FileStatus::kUnreadable, file_.ReadAll()) << c.sections;
        EXPECT_EQ(c.line, file_.Error().line) << c.sections;
        EXPECT_EQ(c.what, file_.Error().what) << c.sections;
        std::string text = "untouched";
        EXPECT_EQ(FileStatus::kUnreadable, SaveRegistryFile(file_, text));
        EXPECT_EQ("untouched", text);
    }
}

TEST_F(RegistryFileTest, ReadsOnlyWhatALookupNeeds) {
    // Broken lines away from the key that is read.
    ASSERT_EQ(FileStatus::kDone, Load(kHeader + "\n[Broken] 1\n\"a\"=foo:\"x\"\n"
                                                "\n[Good\\\\Key] 1700000000\n\"v\"=dword:00000002\n"
                                                "\n[Good\\\\Other] 1\n#time=zz\n"
                                                "\n[Other\\\\Zebra 1\n"));
    const FileKeyId key = Key(u"Good\\Key");
    EXPECT_EQ((std::vector<std::u16string>{u"v"}), ValueNames(key));
    EXPECT_EQ(k1700, Modified(key));
    // The time of a key whose section is not read takes what it can.
    EXPECT_EQ(FileTimeOfSeconds(1), Modified(Key(u"Good\\Other")));
    EXPECT_EQ((std::vector<std::u16string>{u"Broken", u"Good", u"Other"}), SubkeyNames(kRootKey));

    // Reading a broken part fails, naming its line, and so does every call after.
    const FileValue* value = nullptr;
    EXPECT_EQ(FileStatus::kUnreadable, file_.ValueAt(Key(u"Broken"), 0, value));
    EXPECT_EQ(7u, file_.Error().line);
    EXPECT_EQ(FileStatus::kUnreadable, file_.ValueAt(key, 0, value));
    FileKeyId child = kRootKey;
    EXPECT_EQ(FileStatus::kUnreadable, file_.FindSubkey(kRootKey, u"Good", child));
    EXPECT_EQ(7u, file_.Error().line);
}

TEST_F(RegistryFileTest, ReadAllFindsEveryBrokenPart) {
    ASSERT_EQ(FileStatus::kDone, Load(kHeader + "\n[Good] 1\n\n[Other\\\\Zebra 1\n"));
    FileKeyId other = kRootKey;
    ASSERT_EQ(FileStatus::kDone, file_.FindSubkey(kRootKey, u"Other", other));
    EXPECT_EQ(FileStatus::kUnreadable, file_.ReadAll());
    EXPECT_EQ(8u, file_.Error().line);
    EXPECT_EQ("a key line with no closing bracket", file_.Error().what);
}

/// Times of changes, after the loading.
constexpr int64_t kLater = kNow + 10000000;
constexpr int64_t kLatest = kNow + 20000000;

TEST_F(RegistryFileTest, CreatesKeysAsWineDoes) {
    ASSERT_EQ(FileStatus::kDone, Load(kHeader + "\n[A] 1700000000\n\"v\"=\"1\"\n"));
    const FileKeyId a = Key(u"A");
    FileKeyId sub = kRootKey;
    bool created = false;
    ASSERT_EQ(FileStatus::kDone, file_.CreateSubkey(a, u"Sub\u00C9", kLater, sub, created));
    EXPECT_TRUE(created);
    EXPECT_EQ(u"Sub\u00C9", file_.Name(sub));
    EXPECT_EQ(kLater, Modified(sub));
    EXPECT_EQ(kLater, Modified(a));       // a new subkey changes its parent's time
    EXPECT_EQ(kNow, Modified(kRootKey));  // but not the time of its parent

    // The same name in another case is the same key, and changes nothing.
    FileKeyId again = kRootKey;
    ASSERT_EQ(FileStatus::kDone, file_.CreateSubkey(a, u"SUB\u00E9", kLatest, again, created));
    EXPECT_FALSE(created);
    EXPECT_EQ(sub, again);
    EXPECT_EQ(kLater, Modified(a));
    EXPECT_EQ(sub, Key(u"a\\sub\u00E9"));

    // An empty leaf has a section of its own, or the key would be lost.
    EXPECT_EQ(
        "\n[A] 1797778426\n#time=1dd9091ea0f4dee\n\"v\"=\"1\"\n"
        "\n[A\\\\Sub\\xc9] 1797778426\n#time=1dd9091ea0f4dee\n",
        Saved());
}

TEST_F(RegistryFileTest, SetsValuesAsWineDoes) {
    ASSERT_EQ(FileStatus::kDone, Load(kHeader + "\n[A] 1700000000\n\"mm\"=\"1\"\n"));
    const FileKeyId a = Key(u"A");
    const std::string one = Utf16LeBytes(std::u16string(u"1\0", 2));
    // The same type and data again: nothing changes, not even the time.
    bool changed = true;
    ASSERT_EQ(FileStatus::kDone, file_.SetValue(a, u"MM", 1, one, kLater, changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(k1700, Modified(a));
    // Other data under a name in another case: the old name stays.
    ASSERT_EQ(FileStatus::kDone,
              file_.SetValue(a, u"MM", 4, std::string("\x02\0\0\0", 4), kLater, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(kLater, Modified(a));
    const FileValue* value = nullptr;
    ASSERT_EQ(FileStatus::kDone, file_.FindValue(a, u"mM", value));
    EXPECT_EQ(u"mm", value->name);
    EXPECT_EQ(4u, value->type);
    // New values go in Wine's order.
    ASSERT_EQ(FileStatus::kDone, file_.SetValue(a, u"", 1, one, kLatest, changed));
    ASSERT_EQ(FileStatus::kDone, file_.SetValue(a, u"Zed", 3, "", kLatest, changed));
    ASSERT_EQ(FileStatus::kDone, file_.SetValue(a, u"_x", 0, "", kLatest, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ((std::vector<std::u16string>{u"", u"_x", u"mm", u"Zed"}), ValueNames(a));
    EXPECT_EQ(kLatest, Modified(a));
    EXPECT_EQ(
        "\n[A] 1797778427\n#time=1dd9091eaa7e46e\n@=\"1\"\n\"_x\"=hex(0):\n"
        "\"mm\"=dword:00000002\n\"Zed\"=hex:\n",
        Saved());
}

TEST_F(RegistryFileTest, DeletesValuesAsWineDoes) {
    ASSERT_EQ(FileStatus::kDone,
              Load(kHeader + "\n[A] 1700000000\n\"a\"=\"1\"\n\n[A\\\\B] 1700000000\n"));
    const FileKeyId a = Key(u"A");
    EXPECT_EQ(FileStatus::kNotFound, file_.DeleteValue(a, u"b", kLater));
    EXPECT_EQ(k1700, Modified(a));
    ASSERT_EQ(FileStatus::kDone, file_.DeleteValue(a, u"A", kLater));
    EXPECT_EQ(kLater, Modified(a));
    EXPECT_EQ(std::vector<std::u16string>(), ValueNames(a));
    // A key with subkeys and no values has no section of its own.
    EXPECT_EQ("\n[A\\\\B] 1700000000\n#time=1da1747c66d0000\n", Saved());
}

TEST_F(RegistryFileTest, DeletesKeysAsWineDoes) {
    ASSERT_EQ(FileStatus::kDone,
              Load(kHeader + "\n[A\\\\B] 1700000000\n\"v\"=\"1\"\n\n[A\\\\B\\\\C] 1700000000\n"));
    const FileKeyId a = Key(u"A");
    const FileKeyId b = Key(u"A\\B");
    const FileKeyId c = Key(u"A\\B\\C");
    EXPECT_EQ(FileStatus::kHasSubkeys, file_.DeleteKey(b, kLater));
    EXPECT_EQ(FileStatus::kIsRoot, file_.DeleteKey(kRootKey, kLater));
    ASSERT_EQ(FileStatus::kDone, file_.DeleteKey(c, kLater));
    EXPECT_EQ(kLater, Modified(b));  // the parent's time
    EXPECT_EQ(k1700, Modified(a));
    EXPECT_EQ(std::vector<std::u16string>(), SubkeyNames(b));
    // Every call on the deleted key says so.
    const FileValue* value = nullptr;
    const std::vector<FileKeyId>* subkeys = nullptr;
    int64_t modified = 0;
    FileKeyId child = kRootKey;
    bool created = false;
    EXPECT_EQ(FileStatus::kKeyDeleted, file_.ValueAt(c, 0, value));
    EXPECT_EQ(FileStatus::kKeyDeleted, file_.Subkeys(c, subkeys));
    EXPECT_EQ(FileStatus::kKeyDeleted, file_.Modified(c, modified));
    EXPECT_EQ(FileStatus::kKeyDeleted, file_.CreateSubkey(c, u"x", kLater, child, created));
    bool changed = false;
    EXPECT_EQ(FileStatus::kKeyDeleted, file_.SetValue(c, u"x", 1, "", kLater, changed));
    EXPECT_EQ(FileStatus::kKeyDeleted, file_.DeleteKey(c, kLater));
    EXPECT_EQ(FileStatus::kKeyDeleted, file_.ValueAt(12345, 0, value));
    EXPECT_EQ(FileStatus::kNotFound, file_.FindSubkey(b, u"C", child));
    // Deleted with its values; B is a leaf now; made again, C is a new key.
    ASSERT_EQ(FileStatus::kDone, file_.DeleteKey(b, kLatest));
    EXPECT_EQ(kLatest, Modified(a));
    ASSERT_EQ(FileStatus::kDone, file_.CreateSubkey(a, u"b", kLatest, child, created));
    EXPECT_TRUE(created);
    EXPECT_NE(b, child);
    EXPECT_EQ(std::vector<std::u16string>(), ValueNames(child));
    EXPECT_EQ("\n[A\\\\b] 1797778427\n#time=1dd9091eaa7e46e\n", Saved());
}

TEST_F(RegistryFileTest, KeepsAKeyOfAnyDepth) {
    // Wine loads, serves and saves a key 100,000 levels deep; a call per
    // level, in the reader or the writer, would run out of stack long before.
    constexpr size_t kLevels = 100000;
    std::string path = "k";
    std::vector<std::u16string> names(kLevels, u"K");
    for (size_t level = 1; level < kLevels; ++level) {
        path += "\\\\k";
    }
    const std::string section = "\n[" + path + "] 1700000000\n#time=1da1747c66d0000\n";
    ASSERT_EQ(FileStatus::kDone, Load(kHeader + section + "\"v\"=\"deep\"\n"));
    const std::vector<std::u16string_view> views(names.begin(), names.end());
    FileKeyId deepest = kRootKey;
    size_t found = 0;
    ASSERT_EQ(FileStatus::kDone, file_.FindDeepestKey(kRootKey, views, deepest, found));
    EXPECT_EQ(kLevels, found);
    EXPECT_EQ(std::vector<std::u16string>{u"v"}, ValueNames(deepest));
    // A change at the bottom, and every level written back in one section.
    bool changed = false;
    ASSERT_EQ(FileStatus::kDone,
              file_.SetValue(deepest, u"w", kTypeString, Utf16LeBytes(std::u16string(u"x\0", 2)),
                             k1700, changed));
    EXPECT_TRUE(Saved() == section + "\"v\"=\"deep\"\n\"w\"=\"x\"\n");
}

/// The same changes on any tree: a value in a key that no lookup made
/// before, a key made beside one and another deleted.
void ChangeAfterASave(CRegistryFile& file, FileKeyId& made) {
    FileKeyId f = kRootKey;
    FileKeyId h = kRootKey;
    FileKeyId b = kRootKey;
    FileKeyId d = kRootKey;
    size_t found = 0;
    bool changed = false;
    bool created = false;
    ASSERT_EQ(FileStatus::kDone, file.FindSubkey(kRootKey, u"f", f));
    ASSERT_EQ(FileStatus::kDone, file.FindSubkey(f, u"H", h));
    ASSERT_EQ(FileStatus::kDone,
              file.SetValue(h, u"h", kTypeString, Utf16LeBytes(std::u16string(u"2\0", 2)), kLater,
                            changed));
    ASSERT_EQ(FileStatus::kDone, file.FindDeepestKey(kRootKey, {u"A", u"B"}, b, found));
    ASSERT_EQ(FileStatus::kDone, file.CreateSubkey(b, u"X", kLater, made, created));
    ASSERT_EQ(FileStatus::kDone, file.FindSubkey(b, u"D", d));
    ASSERT_EQ(FileStatus::kDone, file.DeleteKey(d, kLater));
}

TEST_F(RegistryFileTest, KnowsItsKeysAfterASaveAsBefore) {
    // A save goes over every key and lets go of those it made: what lookups
    // made before stays, ids and all, and the rest is read again from the
    // text when it is asked for, as a fresh load of the saved text reads it.
    const std::string sections =
        "\n[A\\\\B\\\\C] 1700000000\n\"c\"=\"1\"\n"
        "\n[A\\\\B\\\\D] 1700000000\n\"d\"=\"1\"\n"
        "\n[A\\\\E] 1700000000\n\"e1\"=\"1\"\n"
        "\n[F\\\\G] 1700000000\n\"g\"=\"1\"\n"
        "\n[A\\\\E] 1700000000\n\"e0\"=\"0\"\n"
        "\n[F\\\\H] 1700000000\n\"h\"=\"1\"\n";
    ASSERT_EQ(FileStatus::kDone, Load(kHeader + sections));
    const FileKeyId c = Key(u"A\\B\\C");
    const FileKeyId e = Key(u"A\\E");
    const FileValue* value = nullptr;
    ASSERT_EQ(FileStatus::kDone, file_.ValueAt(c, 0, value));
    const std::string first = Saved();
    ASSERT_NE("", first);

    EXPECT_EQ(c, Key(u"A\\B\\C"));
    EXPECT_EQ(e, Key(u"a\\e"));
    EXPECT_EQ((std::vector<std::u16string>{u"e0", u"e1"}), ValueNames(e));
    EXPECT_EQ((std::vector<std::u16string>{u"c"}), ValueNames(c));
    EXPECT_EQ((std::vector<std::u16string>{u"A", u"F"}), SubkeyNames(kRootKey));
    EXPECT_EQ((std::vector<std::u16string>{u"C", u"D"}), SubkeyNames(Key(u"A\\B")));
    FileKeyId made = kRootKey;
    ChangeAfterASave(file_, made);
    EXPECT_EQ((std::vector<std::u16string>{u"C", u"X"}), SubkeyNames(Key(u"A\\B")));
    const std::string second = Saved();

    CRegistryFile fresh;
    std::string freshText = kHeader + first;
    ASSERT_EQ(FileStatus::kDone, fresh.Load(freshText, kNow));
    std::string saved;
    ASSERT_EQ(FileStatus::kDone, SaveRegistryFile(fresh, saved));
    EXPECT_EQ(freshText, saved);
    FileKeyId freshMade = kRootKey;
    ChangeAfterASave(fresh, freshMade);
    ASSERT_EQ(FileStatus::kDone, SaveRegistryFile(fresh, saved));
    EXPECT_EQ(kHeader + second, saved);
    EXPECT_NE(std::string::npos, second.find("[A\\\\B\\\\X]"));
    EXPECT_EQ(std::string::npos, second.find("[A\\\\B\\\\D]"));
}

// ---- The writer -----------------------------------------------------------------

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
