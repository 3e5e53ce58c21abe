// The prefix engine through the platform's registry functions, over a prefix
// of handwritten files in Wine's form: the roots as Wine has them, links,
// Wine's order and case, UTF-8 in and out, only the file a key lies in read
// or written, files it cannot read exactly, and the wineserver's lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/posix/engine_choice.h"
#include "key_names.h"
#include "platform/win32.h"
#include "platform/posix/failure_detail.h"
#include "scoped_environment.h"
#include "stream_capture.h"
#include "wine_prefix_fixture.h"

namespace {

/// The data of `text` as a file's hex() form: UTF-16LE bytes, lower-case hex.
std::string HexUtf16(const std::string& ascii) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : ascii) {
        for (const unsigned byte : {static_cast<unsigned>(static_cast<unsigned char>(c)), 0u}) {
            hex += hex.empty() ? "" : ",";
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 15];
        }
    }
    return hex;
}

/// `text` and its terminating zero, as the registry keeps a string's data.
std::string Z(const std::string& text) {
    return text + '\0';
}

/// A file's first lines, with its root and #arch.
std::string Header(const std::string& root, const std::string& arch = "win64") {
    return "WINE REGISTRY Version 2\n;; All keys relative to " + root + "\n\n" +
           (arch.empty() ? "" : "#arch=" + arch + "\n");
}

/// One key's section, as Wine writes it, with its lines after the time.
std::string Section(const std::string& path, const std::string& lines) {
    return "\n[" + path + "] 1703078400\n#time=1d9f0c2a5b3c4d0\n" + lines;
}

const std::string kSystem =
    Header("REGISTRY\\\\Machine") + Section("Software\\\\Classes\\\\.txt", "@=\"txtfile\"\n") +
    Section("Software\\\\Classes\\\\Wow6432Node\\\\CLSID", "\"Kind\"=\"32-bit\"\n") +
    Section("Software\\\\Wow6432Node\\\\Classes",
            "#link\n\"SymbolicLinkValue\"=hex(6):" +
                HexUtf16("\\Registry\\Machine\\Software\\Classes\\Wow6432Node") + "\n") +
    Section("System\\\\CurrentControlSet\\\\Hardware Profiles\\\\Current\\\\Software",
            "\"Profile\"=dword:00000001\n");

const std::string kUser =
    Header("REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000") +
    Section("Software\\\\Wine\\\\DllOverrides", "\"d3d11\"=\"native\"\n\"Beta\"=\"builtin\"\n") +
    Section("Software\\\\Wine\\\\Order\\\\b", "") + Section("Software\\\\Wine\\\\Order\\\\A", "") +
    Section("Software\\\\Wine\\\\Order\\\\\\xe9t\\xe9", "\"\\x3a9\"=\"\\x3c9\"\n") +
    Section("Software\\\\Wine\\\\Surrogate", "\"Lone\"=\"\\xd800\"\n");

const std::string kUserDefault = Header("REGISTRY\\\\User\\\\.Default") +
                                 Section("Control Panel\\\\Desktop", "\"Wallpaper\"=\"\"\n");

/// A prefix of the three files in the fixture's folder, chosen as the
/// registry of the run, with Wine's folders in the fixture's own.
class PrefixEngineTest : public WinePrefixTest {
  protected:
    void SetUp() override {
        WinePrefixTest::SetUp();
        Write("system.reg", kSystem);
        Write("user.reg", kUser);
        Write("userdef.reg", kUserDefault);
        environment.Set("VESK_REGISTRY", nullptr);
        environment.Set("WINEPREFIX", prefix.c_str());
        environment.Set("TMPDIR", tmp.c_str());
        CloseRegistryEngine();
    }
    void TearDown() override {
        CloseRegistryEngine();
        WinePrefixTest::TearDown();
    }

    void Write(const std::string& name, const std::string& text) {
        std::ofstream(prefix + "/" + name, std::ios::binary) << text;
    }
    std::string File(const std::string& name) const { return FileBytes(prefix + "/" + name); }

    /// The result of opening `path` below `root`, closing what it opened.
    static LONG Open(HKEY root, const char* path, HKEY* key = nullptr) {
        HKEY opened = nullptr;
        const LONG result = RegOpenKeyA(root, path, &opened);
        if (key != nullptr) {
            *key = opened;
        } else if (result == ERROR_SUCCESS) {
            RegCloseKey(opened);
        }
        return result;
    }
    /// A value's data, or "<code N>".
    static std::string Data(HKEY root, const char* path, const char* name) {
        HKEY key = nullptr;
        LONG result = Open(root, path, &key);
        char data[1024];
        DWORD size = sizeof(data);
        if (result == ERROR_SUCCESS) {
            result =
                RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
            RegCloseKey(key);
        }
        return result == ERROR_SUCCESS ? std::string(data, size)
                                       : "<code " + std::to_string(result) + ">";
    }
    /// The names of the subkeys, or else the values, of a key, by index.
    static std::vector<std::string> Names(HKEY root, const char* path, bool values) {
        HKEY key = nullptr;
        std::vector<std::string> names;
        if (Open(root, path, &key) != ERROR_SUCCESS) {
            return {"<no key>"};
        }
        const LONG end = ReadKeyNames(key, values, names);
        if (end != ERROR_NO_MORE_ITEMS) {
            names.push_back("<code " + std::to_string(end) + ">");
        }
        RegCloseKey(key);
        return names;
    }
    static LONG SetText(HKEY root, const char* path, const char* name, const std::string& text) {
        HKEY key = nullptr;
        LONG result = RegCreateKeyA(root, path, &key);
        if (result == ERROR_SUCCESS) {
            result =
                RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>(text.size() + 1));
            RegCloseKey(key);
        }
        return result;
    }

    ScopedEnvironment environment;
};

TEST_F(PrefixEngineTest, EveryRootIsWhereWineHasIt) {
    EXPECT_EQ(Z("native"), Data(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", "d3d11"));
    EXPECT_EQ(Z("native"),
              Data(HKEY_USERS, "S-1-5-21-0-0-0-1000\\Software\\Wine\\DllOverrides", "d3d11"));
    EXPECT_EQ(Z(""), Data(HKEY_USERS, ".Default\\Control Panel\\Desktop", "Wallpaper"));
    EXPECT_EQ(Z("txtfile"), Data(HKEY_CLASSES_ROOT, ".txt", ""));
    EXPECT_EQ(Z("txtfile"), Data(HKEY_LOCAL_MACHINE, "Software\\Classes\\.txt", ""));
    EXPECT_EQ(std::string("\1\0\0\0", 4), Data(HKEY_CURRENT_CONFIG, "Software", "Profile"));
    EXPECT_EQ((std::vector<std::string>{".Default", "S-1-5-21-0-0-0-1000"}),
              Names(HKEY_USERS, "", false));
    // A link key opens as the key it names; its parent lists it by its own name.
    EXPECT_EQ(Z("32-bit"),
              Data(HKEY_LOCAL_MACHINE, "Software\\Wow6432Node\\Classes\\CLSID", "Kind"));
    EXPECT_EQ((std::vector<std::string>{"Classes"}),
              Names(HKEY_LOCAL_MACHINE, "Software\\Wow6432Node", false));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_LOCAL_MACHINE, "Hardware"));  // volatile: in no file
}

TEST_F(PrefixEngineTest, APathFollowsLinksAnywhereOnItAndCreatesBelowTheirTargets) {
    // A link in user.reg that names a key of system.reg, in the middle of a path.
    Write("user.reg",
          kUser + Section("Software\\\\ToMachine",
                          "#link\n\"SymbolicLinkValue\"=hex(6):" +
                              HexUtf16("\\Registry\\Machine\\Software\\Classes") + "\n"));
    EXPECT_EQ(Z("txtfile"), Data(HKEY_CURRENT_USER, "Software\\ToMachine\\.txt", ""));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_CURRENT_USER, "Software\\ToMachine\\.none"));
    // A create through a link makes every missing level below the key it
    // names, in that key's file.
    const std::string user = File("user.reg");
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Wow6432Node\\Classes\\CLSID\\New\\Deep",
                            &key));
    RegCloseKey(key);
    EXPECT_EQ(ERROR_SUCCESS,
              Open(HKEY_LOCAL_MACHINE, "Software\\Classes\\Wow6432Node\\CLSID\\New\\Deep"));
    EXPECT_NE(
        std::string::npos,
        File("system.reg").find("\n[Software\\\\Classes\\\\Wow6432Node\\\\CLSID\\\\New\\\\Deep] "));
    EXPECT_EQ(std::string::npos,
              File("system.reg").find("[Software\\\\Wow6432Node\\\\Classes\\\\"));
    EXPECT_EQ(user, File("user.reg"));
}

TEST_F(PrefixEngineTest, AChainOfLinksIsFollowedSixteenDeepAndACycleIsMissing) {
    // Link `i` of Software\Links names link `i + 1`; the last names a key.
    const auto chain = [](int links, const std::string& last) {
        std::string text = kUser + Section("Software\\\\Target", "\"Here\"=\"yes\"\n");
        for (int i = 1; i <= links; ++i) {
            const std::string target =
                i == links ? last
                           : "\\Registry\\User\\S-1-5-21-0-0-0-1000\\Software\\Links\\L" +
                                 std::to_string(i + 1);
            text += Section("Software\\\\Links\\\\L" + std::to_string(i),
                            "#link\n\"SymbolicLinkValue\"=hex(6):" + HexUtf16(target) + "\n");
        }
        return text;
    };
    const std::string target = "\\Registry\\User\\S-1-5-21-0-0-0-1000\\Software\\Target";
    const std::string loop = "\\Registry\\User\\S-1-5-21-0-0-0-1000\\Software\\Links\\L1";
    struct ChainCase {
        int links;
        std::string last;   ///< what the last link names
        std::string found;  ///< the data of Here through the first link, or the code
    };
    const ChainCase cases[] = {
        {1, target, Z("yes")},    {16, target, Z("yes")},  // the most links that an open follows
        {17, target, "<code 2>"},                          // one more
        {1, loop, "<code 2>"},                             // a link to itself
        {3, loop, "<code 2>"},                             // three links in a ring
    };
    for (const ChainCase& row : cases) {
        const std::string what = std::to_string(row.links) + " links to " + row.last;
        CloseRegistryEngine();
        const std::string text = chain(row.links, row.last);
        Write("user.reg", text);
        EXPECT_EQ(row.found, Data(HKEY_CURRENT_USER, "Software\\Links\\L1", "Here")) << what;
        // Nothing is made through a link: a create below one that leads
        // nowhere fails, and the file stays as it was.
        HKEY key = nullptr;
        const LONG created = RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Links\\L1\\New", &key);
        if (created == ERROR_SUCCESS) {
            RegCloseKey(key);
        }
        EXPECT_EQ(row.found == Z("yes") ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND, created) << what;
        if (created == ERROR_SUCCESS) {
            EXPECT_NE(std::string::npos, File("user.reg").find("\n[Software\\\\Target\\\\New] "))
                << what;
        } else {
            EXPECT_EQ(text, File("user.reg")) << what;
        }
        // The link itself is still listed by its parent.
        EXPECT_EQ("L1", Names(HKEY_CURRENT_USER, "Software\\Links", false).front()) << what;
    }
}

TEST_F(PrefixEngineTest, NamesMatchAndSortAsWinesDoInUtf8) {
    // Subkeys and values in Wine's order: case-insensitive, Unicode lower case.
    EXPECT_EQ((std::vector<std::string>{"A", "b", "\xc3\xa9t\xc3\xa9"}),
              Names(HKEY_CURRENT_USER, "Software\\Wine\\Order", false));
    EXPECT_EQ((std::vector<std::string>{"Beta", "d3d11"}),
              Names(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", true));
    // é and É, Ω and ω are the same letters in another case.
    EXPECT_EQ(Z("\xcf\x89"),
              Data(HKEY_CURRENT_USER, "Software\\Wine\\Order\\\xc3\x89T\xc3\x89", "\xcf\x89"));
    EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, "SOFTWARE\\WINE\\ORDER\\\xc3\xa9T\xc3\x89"));
}

TEST_F(PrefixEngineTest, NameLimitsCountUtf16UnitsAsTheFilesDo) {
    // é, two bytes of UTF-8 and one UTF-16 unit: the first `count` of them.
    const auto es = [](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) {
            text += "\xc3\xa9";
        }
        return text;
    };
    const std::string keyName = es(200);  // 400 bytes, 200 units
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyA(HKEY_CURRENT_USER, ("Software\\" + keyName).c_str(), &key));
    EXPECT_EQ(ERROR_SUCCESS, SetText(HKEY_CURRENT_USER, ("Software\\" + keyName).c_str(),
                                     es(16383).c_str(), "longest"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              SetText(HKEY_CURRENT_USER, ("Software\\" + keyName).c_str(), es(16384).c_str(), "x"));
    RegCloseKey(key);
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegCreateKeyA(HKEY_CURRENT_USER, ("Software\\" + es(256)).c_str(), &key));
}

TEST_F(PrefixEngineTest, TextUtf8CannotCarryFailsWith1113AndChangesNothing) {
    const std::string before = File("user.reg");
    EXPECT_EQ("<code 1113>", Data(HKEY_CURRENT_USER, "Software\\Wine\\Surrogate", "Lone"));
    EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION,
              SetText(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", "bad\xff", "x"));
    EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION,
              SetText(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", "x", "bad\xc3"));
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION,
              RegCreateKeyA(HKEY_CURRENT_USER, "Software\\New\\bad\xe9", &key));
    EXPECT_EQ(before, File("user.reg"));
}

TEST_F(PrefixEngineTest, AWriteRewritesOnlyItsFileAsWineWritesIt) {
    const std::string system = File("system.reg");
    const std::string userDefault = File("userdef.reg");
    chmod((prefix + "/user.reg").c_str(), 0640);
    ASSERT_EQ(ERROR_SUCCESS,
              SetText(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", "dxgi", "n\xc3\xa9"));
    const std::string user = File("user.reg");
    const size_t section = user.find("[Software\\\\Wine\\\\DllOverrides] ");
    ASSERT_NE(std::string::npos, section);
    const size_t values = user.find('\n', user.find("#time=", section)) + 1;
    EXPECT_EQ("\"Beta\"=\"builtin\"\n\"d3d11\"=\"native\"\n\"dxgi\"=\"n\\xe9\"\n\n",
              user.substr(values, user.find('[', values) - values));
    EXPECT_EQ(0640, ModeOf(prefix + "/user.reg"));
    EXPECT_EQ(system, File("system.reg"));
    EXPECT_EQ(userDefault, File("userdef.reg"));
    // Nothing is left beside the files but what Wine itself keeps there.
    std::vector<std::string> expected = {"system.reg", "user.reg", "userdef.reg"};
    struct stat info;
    if (stat(("/run/user/" + std::to_string(getuid())).c_str(), &info) != 0) {
        expected.push_back("wineserver");  // the name of Wine's folder in the temporary folder
    }
    EXPECT_EQ(expected, FolderEntries(prefix));
    // A new file that a killed write left behind goes with the next write.
    Write(".user.reg.vesk-123456", "cut short");
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", "x", "y"));
    EXPECT_EQ(expected, FolderEntries(prefix));
    CloseRegistryEngine();
    EXPECT_EQ(Z("n\xc3\xa9"), Data(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", "dxgi"));
}

TEST_F(PrefixEngineTest, AValueSetToWhatItHoldsLeavesTheFileAsItIs) {
    // Wine keeps even the key's time then; vesk does not rewrite the file.
    struct stat before;
    ASSERT_EQ(0, stat((prefix + "/user.reg").c_str(), &before));
    EXPECT_EQ(ERROR_SUCCESS,
              SetText(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", "BETA", "builtin"));
    struct stat after;
    ASSERT_EQ(0, stat((prefix + "/user.reg").c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(kUser, File("user.reg"));
    // Another type with the same bytes is a change.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", &key));
    const char text[] = "builtin";
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Beta", 0, REG_EXPAND_SZ,
                                            reinterpret_cast<const BYTE*>(text), sizeof(text)));
    RegCloseKey(key);
    EXPECT_NE(std::string::npos, File("user.reg").find("\"Beta\"=str(2):\"builtin\"\n"));
}

TEST_F(PrefixEngineTest, AReadOfOneFileNeverReadsTheOthers) {
    // system.reg damaged after its header: HKEY_CURRENT_USER does not care.
    Write("system.reg", Header("REGISTRY\\\\Machine") + "\n[Software] 1\n\"broken\n");
    EXPECT_EQ(Z("native"), Data(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", "d3d11"));
    EXPECT_EQ(ERROR_SUCCESS, SetText(HKEY_CURRENT_USER, "Software\\Wine", "x", "y"));
    EXPECT_EQ("<code 1009>", Data(HKEY_LOCAL_MACHINE, "Software", "broken"));
}

TEST_F(PrefixEngineTest, AKeyNameTooLongIsMetWhereThePathReachesIt) {
    const std::string tooLong(257, 'k');
    // An open stops at the missing level above it, as Wine's does.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              Open(HKEY_CURRENT_USER, ("Software\\Missing\\" + tooLong).c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegDeleteKeyA(HKEY_CURRENT_USER, ("Software\\Missing\\" + tooLong).c_str()));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              Open(HKEY_CURRENT_USER, ("Software\\" + tooLong + "\\Missing").c_str()));
    // A create refuses it before it makes any level.
    const std::string before = File("user.reg");
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegCreateKeyA(HKEY_CURRENT_USER, ("Software\\New\\" + tooLong).c_str(), &key));
    EXPECT_EQ(before, File("user.reg"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_CURRENT_USER, "Software\\New"));
}

TEST_F(PrefixEngineTest, WhatItCannotReadExactlyIsRefusedAndNeverWritten) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a value Wine would drop", kUser + Section("Software\\\\Odd", "\"x\"=foo:\"y\"\n")},
        {"a byte order mark", "\xef\xbb\xbf" + kUser},
        {"another #arch than system.reg's",
         Header("REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000", "win32")},
        {"a key line without its ]", kUser + "\n[Software\\\\Odd 1703078400\n"},
    };
    // The files, and the name of Wine's folder that a write makes as Wine does.
    std::vector<std::string> entries = {"system.reg", "user.reg", "userdef.reg"};
    struct stat info;
    if (stat(("/run/user/" + std::to_string(getuid())).c_str(), &info) != 0) {
        entries.push_back("wineserver");
    }
    for (const auto& [what, text] : cases) {
        CloseRegistryEngine();
        Write("user.reg", text);
        EXPECT_EQ(ERROR_BADDB, SetText(HKEY_CURRENT_USER, "Software\\Wine", "x", "y")) << what;
        EXPECT_EQ(text, File("user.reg")) << what;
        // The new file that the write had begun is gone with it.
        EXPECT_EQ(entries, FolderEntries(prefix)) << what;
        char* message = nullptr;
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                       ERROR_BADDB, 0, reinterpret_cast<LPSTR>(&message), 0, nullptr);
        ASSERT_NE(nullptr, message) << what;
        EXPECT_NE(nullptr, std::strstr(message, (prefix + "/user.reg").c_str())) << message;
        LocalFree(message);
    }
}

TEST_F(PrefixEngineTest, ArchAsWineTakesItAndWritesIt) {
    // Measured under Wine 8: a file without #arch loads in any prefix and is
    // saved with the prefix's; one with another #arch is ignored. A system.reg
    // without #arch makes a 32-bit prefix.
    struct ArchCase {
        const char* system;
        const char* user;
        bool taken;
        const char* written;  ///< the #arch line of user.reg after a write
    };
    const ArchCase cases[] = {
        {"win64", "", true, "#arch=win64"}, {"win64", "win32", false, ""},
        {"win32", "", true, "#arch=win32"}, {"", "win32", true, "#arch=win32"},
        {"", "", true, "#arch=win32"},      {"", "win64", false, ""},
        {"win32", "win64", false, ""},
    };
    for (const ArchCase& row : cases) {
        const std::string what = std::string("system ") + row.system + ", user " + row.user;
        CloseRegistryEngine();
        Write("system.reg", Header("REGISTRY\\\\Machine", row.system));
        const std::string user = Header("REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000", row.user) +
                                 Section("Software\\\\Wine", "\"x\"=\"1\"\n");
        Write("user.reg", user);
        const LONG result = SetText(HKEY_CURRENT_USER, "Software\\Wine", "x", "2");
        EXPECT_EQ(row.taken ? ERROR_SUCCESS : ERROR_BADDB, result) << what;
        if (row.taken) {
            EXPECT_NE(
                std::string::npos,
                File("user.reg").find("\n\n" + std::string(row.written) + "\n\n[Software\\\\Wine]"))
                << what << ": " << File("user.reg");
        } else {
            EXPECT_EQ(user, File("user.reg")) << what;
            char* message = nullptr;
            FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                           ERROR_BADDB, 0, reinterpret_cast<LPSTR>(&message), 0, nullptr);
            ASSERT_NE(nullptr, message) << what;
            EXPECT_NE(nullptr, std::strstr(message, (prefix + "/user.reg line 4: #arch=").c_str()))
                << message;
            LocalFree(message);
        }
    }
}

TEST_F(PrefixEngineTest, TheArchOfSystemRegIsTheSameWhicheverFileIsReadFirst) {
    // An #arch after blanks, which the header's reader takes, and a header
    // that Wine would not read: the same whether a call reads user.reg alone
    // first or system.reg too.
    const std::string system =
        "WINE REGISTRY Version 2\n;; All keys relative to "
        "REGISTRY\\\\Machine\n\n  #arch=win64\n" +
        Section("Software", "\"y\"=\"2\"\n");
    const std::string user = Header("REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000", "win64") +
                             Section("Software\\\\Wine", "\"x\"=\"1\"\n");
    for (const bool systemFirst : {false, true}) {
        CloseRegistryEngine();
        Write("system.reg", system);
        Write("user.reg", user);
        if (systemFirst) {
            EXPECT_EQ(Z("2"), Data(HKEY_LOCAL_MACHINE, "Software", "y"));
        }
        EXPECT_EQ(Z("1"), Data(HKEY_CURRENT_USER, "Software\\Wine", "x")) << systemFirst;
    }
    CloseRegistryEngine();
    Write("system.reg", "\xEF\xBB\xBF" + system);
    EXPECT_EQ("<code 1009>", Data(HKEY_CURRENT_USER, "Software\\Wine", "x"));
    EXPECT_EQ(user, File("user.reg"));
}

TEST_F(PrefixEngineTest, KeysOnlyWineWouldMakeAreMade) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyA(HKEY_USERS, "S-1-5-21-0-0-0-1001", &key));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_USERS, "S-1-5-21-0-0-0-1000"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_USERS, ".Default"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Wine\\Order"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Wine\\Order\\A"));
    EXPECT_EQ((std::vector<std::string>{"b", "\xc3\xa9t\xc3\xa9"}),
              Names(HKEY_CURRENT_USER, "Software\\Wine\\Order", false));
    // A new leaf key keeps a section of its own, or it would be lost.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Empty\\Leaf", &key));
    RegCloseKey(key);
    EXPECT_NE(std::string::npos, File("user.reg").find("\n[Software\\\\Empty\\\\Leaf] "));
}

TEST_F(PrefixEngineTest, LinksToTheFilesAreKeptAndHardLinksNotWritten) {
    // user.reg as a link of this user's to a file in a folder of its own.
    const std::string elsewhere = folder + "/elsewhere";
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
    ASSERT_EQ(0, rename((prefix + "/user.reg").c_str(), (elsewhere + "/user.reg").c_str()));
    ASSERT_EQ(0, symlink((elsewhere + "/user.reg").c_str(), (prefix + "/user.reg").c_str()));
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_CURRENT_USER, "Software\\Wine", "linked", "yes"));
    struct stat info;
    ASSERT_EQ(0, lstat((prefix + "/user.reg").c_str(), &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_NE(std::string::npos, FileBytes(elsewhere + "/user.reg").find("\"linked\"=\"yes\""));
    // userdef.reg with a second name: read, but never written.
    ASSERT_EQ(0, link((prefix + "/userdef.reg").c_str(), (folder + "/second").c_str()));
    EXPECT_EQ(Z(""), Data(HKEY_USERS, ".Default\\Control Panel\\Desktop", "Wallpaper"));
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              SetText(HKEY_USERS, ".Default\\Control Panel\\Desktop", "x", "y"));
    EXPECT_EQ(kUserDefault, File("userdef.reg"));
}

TEST_F(PrefixEngineTest, APrefixWineNeverStartedIsNoneAndNothingIsMade) {
    unlink((prefix + "/system.reg").c_str());
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_CURRENT_USER, "Software"));
    char* message = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                   ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<LPSTR>(&message), 0, nullptr);
    ASSERT_NE(nullptr, message);
    EXPECT_NE(nullptr, std::strstr(message, "has no system.reg")) << message;
    LocalFree(message);
    EXPECT_EQ("<missing>", File("system.reg"));
}

TEST_F(PrefixEngineTest, ProtonsFolderOfAGameIsAnsweredWithItsPrefixInPfx) {
    // steamapps/compatdata/APPID holds the game's prefix in pfx.
    const std::string game = folder + "/compatdata/12345";
    ASSERT_EQ(0, mkdir((folder + "/compatdata").c_str(), 0755));
    ASSERT_EQ(0, mkdir(game.c_str(), 0755));
    ASSERT_EQ(0, rename(prefix.c_str(), (game + "/pfx").c_str()));
    environment.Set("WINEPREFIX", game.c_str());
    CloseRegistryEngine();
    ForgetFailureDetail();
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_CURRENT_USER, "Software"));
    EXPECT_EQ("The folder " + game +
                  " has no system.reg, but holds a Wine prefix in pfx, as Proton keeps a game's "
                  "prefix: set WINEPREFIX=" +
                  game + "/pfx.",
              DetailOf(ERROR_FILE_NOT_FOUND));
    environment.Set("WINEPREFIX", (game + "/pfx").c_str());
    CloseRegistryEngine();
    EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, "Software"));
    CloseRegistryEngine();
    ASSERT_EQ(0, rename((game + "/pfx").c_str(), prefix.c_str()));
}

/// A name file and server folder for the prefix, as Wine makes them at its
/// start, and the lock file's path.
std::string MakeWinesFolder(const std::string& prefix, const std::string& tmp,
                            const std::string& server) {
    { std::ofstream(prefix + "/wineserver") << "wine-Started"; }
    chmod((prefix + "/wineserver").c_str(), 0400);
    mkdir((tmp + "/wine-Started").c_str(), 0700);
    mkdir((tmp + "/wine-Started/" + server).c_str(), 0700);
    return tmp + "/wine-Started/" + server + "/lock";
}

TEST_F(PrefixEngineTest, ARegistryFileLinkedIntoAnotherPrefixIsReadButNotWritten) {
    // user.reg a link to the user.reg of another prefix, whose server would save over it.
    const std::string other = folder + "/other-prefix";
    ASSERT_EQ(0, mkdir(other.c_str(), 0700));
    std::ofstream(other + "/system.reg", std::ios::binary) << kSystem;
    ASSERT_EQ(0, rename((prefix + "/user.reg").c_str(), (other + "/user.reg").c_str()));
    ASSERT_EQ(0, symlink((other + "/user.reg").c_str(), (prefix + "/user.reg").c_str()));
    // A wineserver of that prefix, about to end: the read waits for it.
    struct stat otherInfo;
    ASSERT_EQ(0, stat(other.c_str(), &otherInfo));
    const CLockHoldingChild server(MakeWinesFolder(other, tmp, ServerFolderName(otherInfo)),
                                   "wineserver", 1500);
    ASSERT_TRUE(server.Holding());
    {
        const StreamCapture errors(std::cerr);
        EXPECT_EQ(Z("native"), Data(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", "d3d11"));
        EXPECT_EQ("Waiting for the wineserver (pid " + std::to_string(server.Pid()) +
                      ") of the Wine prefix " + other + " to end...\n",
                  errors.Text());
    }
    ForgetFailureDetail();
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetText(HKEY_CURRENT_USER, "Software\\Wine", "x", "y"));
    EXPECT_EQ("The registry file " + prefix + "/user.reg is a link to " + other +
                  "/user.reg, in the Wine prefix " + other +
                  ": a wineserver of that prefix would save over the change, and vesk takes the "
                  "lock of " +
                  prefix + " alone. Set WINEPREFIX=" + other + " to change it there.",
              DetailOf(ERROR_ACCESS_DENIED));
    EXPECT_EQ(kUser, FileBytes(other + "/user.reg"));
}

/// The lock files of the prefix where the engine looks: Debian's Wine's,
/// once a write made it, and upstream's.
std::vector<std::string> EngineLocks(const std::string& tmp, const std::string& name,
                                     const std::string& server) {
    return {tmp + "/" + name + "/" + server + "/lock",
            "/tmp/.wine-" + std::to_string(getuid()) + "/" + server + "/lock"};
}

TEST_F(PrefixEngineTest, AReadMakesNothingAndAWriteHoldsTheLocksOnlyWhileItWorks) {
    const std::string before = File("user.reg");
    struct stat was;
    ASSERT_EQ(0, stat(prefix.c_str(), &was));
    // Reads of every kind: nothing made, not even the name file.
    EXPECT_EQ(Z("native"), Data(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", "d3d11"));
    EXPECT_EQ("<code 2>", Data(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", "none"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_LOCAL_MACHINE, "Software\\Missing"));
    EXPECT_FALSE(Names(HKEY_LOCAL_MACHINE, "Software", false).empty());
    EXPECT_EQ("<missing>", NameInPrefix());
    EXPECT_EQ(0, rmdir(tmp.c_str())) << "nothing made in TMPDIR";
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    struct stat after;
    ASSERT_EQ(0, stat(prefix.c_str(), &after));
    EXPECT_EQ(was.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(was.st_mtim.tv_sec, after.st_mtim.tv_sec);
    struct stat upstream;
    EXPECT_NE(0, stat(EngineLocks(tmp, "", ServerName())[1].c_str(), &upstream));

    // A listing goes on call after call, its output read as slowly as a
    // pager reads it: between two calls, and after a write, nothing is held.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", &key));
    std::vector<std::string> first;
    char name[64];
    DWORD length = sizeof(name);
    ASSERT_EQ(ERROR_SUCCESS,
              RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, SetText(HKEY_CURRENT_USER, "Software\\Wine", "written", "yes"));
    const std::vector<std::string> locks = EngineLocks(tmp, NameInPrefix(), ServerName());
    for (const std::string& free : locks) {
        EXPECT_EQ(0, LockHolderSeenByOthers(free)) << free;
    }
    {
        // A Wine that starts now starts at once, and ends.
        const CLockHoldingChild wine(locks[0], "wineserver", 0);
        EXPECT_TRUE(wine.Holding());
    }
    length = sizeof(name);
    EXPECT_EQ(ERROR_SUCCESS,
              RegEnumValueA(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
    EXPECT_NE(before, File("user.reg"));
}

TEST_F(PrefixEngineTest, WhatAnotherProgramWroteBetweenTwoCallsIsKeptAndHandlesGoOn) {
    HKEY wine = nullptr;
    HKEY order = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, "Software\\Wine", &wine));
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, "Software\\Wine\\Order\\A", &order));
    // Another vesk writes user.reg meanwhile: a value, and a key gone.
    const pid_t other = fork();
    if (other == 0) {
        CloseRegistryEngine();
        const bool done =
            SetText(HKEY_CURRENT_USER, "Software\\Wine", "theirs", "1") == ERROR_SUCCESS &&
            RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Wine\\Order\\A") == ERROR_SUCCESS;
        CloseRegistryEngine();
        _exit(done ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(other, waitpid(other, &status, 0));
    ASSERT_EQ(0, status);
    const std::string mine = "2";
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(wine, "mine", 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(mine.c_str()), 2));
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExA(order, "gone", 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(mine.c_str()), 2));
    RegCloseKey(wine);
    RegCloseKey(order);
    const std::string text = File("user.reg");
    EXPECT_NE(std::string::npos, text.find("\"theirs\"=\"1\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"mine\"=\"2\"")) << text;
    EXPECT_EQ(std::string::npos, text.find("Order\\\\A]")) << text;
    EXPECT_EQ(Z("native"), Data(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", "d3d11"));
}

TEST_F(PrefixEngineTest, AWineserverEndingSoonIsWaitedForAndToldOf) {
    // As after `wine app.exe`: its server stays a moment after the program.
    const CLockHoldingChild wineserver(MakeWinesFolder(prefix, tmp, ServerName()), "wineserver",
                                       1500);
    ASSERT_TRUE(wineserver.Holding());
    const StreamCapture errors(std::cerr);
    EXPECT_EQ(ERROR_SUCCESS, SetText(HKEY_CURRENT_USER, "Software\\Wine", "after", "wine"));
    EXPECT_EQ("Waiting for the wineserver (pid " + std::to_string(wineserver.Pid()) +
                  ") of the Wine prefix " + prefix + " to end...\n",
              errors.Text());
    EXPECT_NE(std::string::npos, File("user.reg").find("\"after\"=\"wine\""));
}

TEST_F(PrefixEngineTest, AWineserverServingThePrefixIsRefusedAfterTheWaitAndNothingRead) {
    const CLockHoldingChild wineserver(MakeWinesFolder(prefix, tmp, ServerName()), "wineserver",
                                       30000);
    ASSERT_TRUE(wineserver.Holding());
    const std::string before = File("user.reg");
    const StreamCapture errors(std::cerr);
    EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, Open(HKEY_CURRENT_USER, "Software"));
    char* message = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                   ERROR_REGISTRY_IO_FAILED, 0, reinterpret_cast<LPSTR>(&message), 0, nullptr);
    ASSERT_NE(nullptr, message);
    const std::string text = message;
    LocalFree(message);
    EXPECT_NE(std::string::npos,
              text.find("the wineserver (pid " + std::to_string(wineserver.Pid()) + ") serves it"))
        << text;
    EXPECT_NE(std::string::npos, text.find("`WINEPREFIX=" + prefix + " wineserver -k`")) << text;
    EXPECT_EQ(before, File("user.reg"));
}

}  // namespace
