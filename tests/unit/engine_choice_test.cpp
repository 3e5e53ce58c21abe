// The engine of the run as the environment chooses it: which variable wins,
// an empty variable taken for an unset one, the choice kept until the engine
// is closed, and a value name counted as the chosen engine counts it.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/posix/engine_choice.h"
#include "platform/win32.h"
#include "scoped_environment.h"
#include "test_folders.h"
#include "wine_prefix_fixture.h"

namespace {

/// Where a write of the run went.
enum class Registry { kNamedStore, kPrivateStore, kPrefix };

/// The name of the value that tells where a write went.
constexpr const char* kProbe = "ChoiceProbe";

/// A prefix of three files in the fixture's folder, a store path in it that
/// VESK_REGISTRY may name, and the private store's folder (XDG_DATA_HOME), with
/// no registry chosen yet.
class EngineChoiceTest : public WinePrefixTest {
  protected:
    void SetUp() override {
        WinePrefixTest::SetUp();
        Write("system.reg", "REGISTRY\\\\Machine", "Software");
        Write("user.reg", "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000", "Software");
        Write("userdef.reg", "REGISTRY\\\\User\\\\.Default", "Control Panel");
        namedStore = folder + "/named.db";
        privateStore = folder + "/data/vesk/registry.db";
        environment.Set("XDG_DATA_HOME", (folder + "/data").c_str());
        environment.Set("TMPDIR", tmp.c_str());
        Choose(nullptr, nullptr);
    }
    void TearDown() override {
        CloseRegistryEngine();
        WinePrefixTest::TearDown();
    }

    /// Writes the prefix's file `name`, its keys relative to `root`, with the
    /// one key `key`.
    void Write(const std::string& name, const std::string& root, const std::string& key) {
        std::ofstream(prefix + "/" + name, std::ios::binary)
            << "WINE REGISTRY Version 2\n;; All keys relative to " << root << "\n\n#arch=win64\n\n["
            << key << "] 1703078400\n#time=1d9f0c2a5b3c4d0\n";
    }

    /// Sets VESK_REGISTRY and WINEPREFIX (null: unset; "store" and "prefix"
    /// stand for this test's), closing the engine so that the next call
    /// chooses anew.
    void Choose(const char* registry, const char* winePrefix) {
        CloseRegistryEngine();
        SetNamed("VESK_REGISTRY", registry, "store", namedStore);
        SetNamed("WINEPREFIX", winePrefix, "prefix", prefix);
    }

    /// Writes the value `name` below HKEY_CURRENT_USER. Returns the call's code.
    static LONG Probe(const std::string& name) {
        HKEY key = nullptr;
        LONG result = RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Vesk Choice", &key);
        if (result == ERROR_SUCCESS) {
            const BYTE data[] = "x";
            result = RegSetValueExA(key, name.c_str(), 0, REG_SZ, data, sizeof(data));
            RegCloseKey(key);
        }
        return result;
    }

    /// Where the value `name` went, as the files show it; every registry that
    /// holds it, one letter each (n, p, w), "" for none.
    std::string HoldersOf(const std::string& name) const {
        std::string holders;
        const struct {
            char letter;
            std::string path;
        } files[] = {{'n', namedStore}, {'p', privateStore}, {'w', prefix + "/user.reg"}};
        for (const auto& file : files) {
            if (FileBytes(file.path).find(name) != std::string::npos) {
                holders += file.letter;
            }
        }
        return holders;
    }

    std::string namedStore;
    std::string privateStore;

  private:
    /// Sets `variable` to `value`, where `stand` stands for `path`.
    void SetNamed(const char* variable, const char* value, const char* stand,
                  const std::string& path) {
        environment.Set(variable,
                        value != nullptr && std::string(value) == stand ? path.c_str() : value);
    }

    ScopedEnvironment environment;
};

TEST_F(EngineChoiceTest, TheFirstVariableSetAndNotEmptyChoosesTheRegistry) {
    const struct {
        const char* registry;
        const char* winePrefix;
        const char*
            holders;  ///< n: the store VESK_REGISTRY names; p: the private store; w: the prefix
    } cases[] = {
        {nullptr, nullptr, "p"},
        {"store", nullptr, "n"},
        {nullptr, "prefix", "w"},
        {"store", "prefix", "n"},
        {"", "prefix", "w"},
        {nullptr, "", "p"},
        {"", "", "p"},
    };
    int number = 0;
    for (const auto& c : cases) {
        Choose(c.registry, c.winePrefix);
        const std::string name = kProbe + std::to_string(++number);
        ASSERT_EQ(ERROR_SUCCESS, Probe(name)) << number;
        CloseRegistryEngine();
        EXPECT_EQ(c.holders, HoldersOf(name)) << number;
    }
}

TEST_F(EngineChoiceTest, TheChoiceIsKeptUntilTheEngineIsClosed) {
    Choose(nullptr, "prefix");
    ASSERT_EQ(ERROR_SUCCESS, Probe("First"));
    // The environment changes under a run that has chosen: the run keeps the prefix.
    setenv("VESK_REGISTRY", namedStore.c_str(), 1);
    ASSERT_EQ(ERROR_SUCCESS, Probe("Second"));
    CloseRegistryEngine();
    EXPECT_EQ("w", HoldersOf("First"));
    EXPECT_EQ("w", HoldersOf("Second"));
    // Closed, it chooses again, and now the store wins.
    ASSERT_EQ(ERROR_SUCCESS, Probe("Third"));
    CloseRegistryEngine();
    EXPECT_EQ("n", HoldersOf("Third"));
    // A choice whose engine failed to open is kept too, with the place it
    // names: the next call fails again rather than take another registry.
    const std::string notAStore = folder + "/not-a-store";
    ASSERT_EQ(0, mkdir(notAStore.c_str(), 0700));
    Choose(nullptr, "prefix");
    setenv("VESK_REGISTRY", notAStore.c_str(), 1);
    EXPECT_EQ(ERROR_BADDB, Probe("Fourth"));
    unsetenv("VESK_REGISTRY");
    EXPECT_EQ(ERROR_BADDB, Probe("Fourth"));
    CloseRegistryEngine();
    EXPECT_EQ("", HoldersOf("Fourth"));
}

TEST_F(EngineChoiceTest, AValueNameIsCountedAsTheChosenEngineKeepsIt) {
    // 16383 characters of two bytes each: the longest name in UTF-16 units,
    // twice the longest in bytes.
    std::string name;
    for (int i = 0; i < 16383; ++i) {
        name += "\xc3\xa9";
    }
    for (const char* winePrefix : {"prefix", static_cast<const char*>(nullptr)}) {
        Choose(nullptr, winePrefix);
        const LONG expected = winePrefix != nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
        EXPECT_EQ(expected, Probe(name)) << (winePrefix != nullptr ? "prefix" : "store");
        // One unit more is too long wherever it is counted.
        EXPECT_EQ(ERROR_INVALID_PARAMETER, Probe(name + "e"));
    }
}

}  // namespace
