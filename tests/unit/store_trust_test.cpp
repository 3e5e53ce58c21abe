// Stores that others could change, or that belong to another user: refused
// with a reason that names the folder or file, and left as they were.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/engine_choice.h"
#include "registry/windows_error.h"
#include "store_fixture.h"

namespace {

// Makes registry stores, changes who owns or may write to their files and folders, and checks the
// result code, the error text and the bytes left on disk. The store's path reaches the engine
// through VESK_REGISTRY, so the helpers set the variable and close the engine, and the next
// registry call opens the store at that path. The error text is read straight after the refused
// call, because a later call with the same code would not carry its detail line.
class StoreTrustTest : public StoreTest {
  protected:
    /// Makes a store at `path` through the stand-in, then closes it.
    void MakeStoreAt(const std::string& path) {
        setenv("VESK_REGISTRY", path.c_str(), 1);
        CloseRegistryEngine();
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Kept", &key));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "v", 0, REG_NONE, nullptr, 0));
        RegCloseKey(key);
        // Closed here, so that callers can change modes and owners, and read the bytes, with no
        // engine open on the store.
        CloseRegistryEngine();
    }

    /// The result of opening HKLM\\Software\\Kept on the store at `path`.
    static LONG OpenAt(const std::string& path) {
        setenv("VESK_REGISTRY", path.c_str(), 1);
        CloseRegistryEngine();
        return OpenResult(HKEY_LOCAL_MACHINE, "Software\\Kept");
    }
};

TEST_F(StoreTrustTest, AStoreOthersCouldChangeIsRefusedWith5AndLeftAsItWas) {
    struct TrustCase {
        const char* what;
        std::function<std::string()> make;  ///< makes the store, gives its path
        std::string detail;                 ///< the line after the description
        // Giving a folder to another user takes root; the row is passed over otherwise.
        bool needsRoot;
    };
    const std::string shared = folder + "/shared";
    const std::string sharedStore = shared + "/registry.db";
    // Each case makes its store in a private folder, then opens it up.
    const auto made = [&](const std::function<void()>& change) {
        // `change` is copied, since the caller's function object is gone before make runs; the two
        // paths outlive the table and are held by reference.
        return [this, &sharedStore, &shared, change] {
            mkdir(shared.c_str(), 0700);
            MakeStoreAt(sharedStore);
            change();
            return std::string(sharedStore);
        };
    };
    const TrustCase cases[] = {
        {"a folder all may write", made([&] { chmod(shared.c_str(), 0777); }),
         "The registry store's folder " + shared + " can be written by other users.", false},
        {"a sticky folder all may write, as /tmp", made([&] { chmod(shared.c_str(), 01777); }),
         "The registry store's folder " + shared + " can be written by other users.", false},
        {"a folder its group may write", made([&] { chmod(shared.c_str(), 0770); }),
         "The registry store's folder " + shared + " can be written by other users.", false},
        {"a folder of another user", made([&] { chown(shared.c_str(), kOtherUser, kOtherUser); }),
         "The registry store's folder " + shared + " belongs to another user.", true},
        {"a store all may write", made([&] { chmod(sharedStore.c_str(), 0666); }),
         "The registry store " + sharedStore + " can be written by other users.", false},
        {"a store its group may write", made([&] { chmod(sharedStore.c_str(), 0620); }),
         "The registry store " + sharedStore + " can be written by other users.", false},
        {"a store with a second name",
         made([&] { link(sharedStore.c_str(), (folder + "/second.db").c_str()); }),
         "The registry store " + sharedStore + " has more than one name.", false},
        {"a folder above that others may write",
         [&] {
             // The store's own folder stays 0700 and only the one above it is opened up, so a
             // check of the nearest folder alone would let this store pass.
             const std::string inner = shared + "/inner";
             mkdir(shared.c_str(), 0700);
             mkdir(inner.c_str(), 0700);
             MakeStoreAt(inner + "/registry.db");
             chmod(shared.c_str(), 0777);
             return inner + "/registry.db";
         },
         "The folder " + shared + " above the registry store can be changed by other users.",
         false},
    };
    for (const TrustCase& c : cases) {
        if (c.needsRoot && !RunningAsRoot()) {
            continue;
        }
        const std::string path = c.make();
        // Taken before the first open, to show whether the refused open or the refused write
        // touches the store or adds a file.
        const std::string bytes = FileBytes(path);
        const std::vector<std::string> entries = FolderEntries(shared);
        EXPECT_EQ(ERROR_ACCESS_DENIED, OpenAt(path)) << c.what;
        EXPECT_EQ("Access to the registry key or to the registry's files was refused.\n" +
                      c.detail + "\n",
                  GetErrorText(ERROR_ACCESS_DENIED))
            << c.what;
        EXPECT_EQ(ERROR_ACCESS_DENIED,
                  RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_NONE, nullptr, 0))
            << c.what;
        EXPECT_TRUE(bytes == FileBytes(path)) << c.what;
        EXPECT_EQ(entries, FolderEntries(shared)) << c.what;
        CloseRegistryEngine();
        // The next row makes `shared` afresh, and second.db lies outside it.
        std::system(("rm -rf '" + shared + "' '" + folder + "/second.db'").c_str());
    }
}

TEST_F(StoreTrustTest, NoStoreIsMadeInAFolderOthersMayWrite) {
    const std::string open = folder + "/open";
    ASSERT_EQ(0, mkdir(open.c_str(), 0700));
    ASSERT_EQ(0, chmod(open.c_str(), 01777));
    EXPECT_EQ(ERROR_ACCESS_DENIED, OpenAt(open + "/try.db"));
    EXPECT_EQ(
        "Access to the registry key or to the registry's files was refused.\n"
        "The registry store's folder " +
            open + " can be written by other users.\n",
        GetErrorText(ERROR_ACCESS_DENIED));
    // Neither try.db nor a helper file may be left behind.
    EXPECT_EQ(std::vector<std::string>{}, FolderEntries(open));
}

TEST_F(StoreTrustTest, ALinkToAStoreIsFollowedAndBothFoldersChecked) {
    const std::string real = folder + "/real";
    const std::string links = folder + "/links";
    ASSERT_EQ(0, mkdir(real.c_str(), 0700));
    ASSERT_EQ(0, mkdir(links.c_str(), 0700));
    MakeStoreAt(real + "/registry.db");
    ASSERT_EQ(0, symlink((real + "/registry.db").c_str(), (links + "/registry.db").c_str()));
    EXPECT_EQ(ERROR_SUCCESS, OpenAt(links + "/registry.db"));
    // The real folder is still 0700, so the refusal can come only from the folder that holds the
    // link, which the text names.
    ASSERT_EQ(0, chmod(links.c_str(), 0777));
    EXPECT_EQ(ERROR_ACCESS_DENIED, OpenAt(links + "/registry.db"));
    EXPECT_EQ(
        "Access to the registry key or to the registry's files was refused.\n"
        "The registry store's folder " +
            links + " can be written by other users.\n",
        GetErrorText(ERROR_ACCESS_DENIED));
}

// Unlike the table's row where only the folder was given away, here the folder and the store have
// the same foreign owner, and reading is allowed.
TEST_F(StoreTrustTest, AnotherUsersStoreServesReadsAndRefusesWritesSayingWhose) {
    if (!RunningAsRoot()) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    const std::string theirs = folder + "/theirs";
    // 0755 lets others read but not write, so ownership is the only thing left to object to.
    ASSERT_EQ(0, mkdir(theirs.c_str(), 0755));
    ASSERT_EQ(0, chown(theirs.c_str(), kOtherUser, kOtherUser));
    const std::string path = theirs + "/registry.db";
    setenv("VESK_REGISTRY", path.c_str(), 1);
    CloseRegistryEngine();
    // Made under the other uid, so the file itself is theirs; a result of 0 means that its mode
    // was set too.
    ASSERT_EQ(0, RunAsOtherUser([this, &path] {
                  MakeStoreAt(path);
                  return chmod(path.c_str(), 0644) == 0 ? 0 : 1;
              }));
    const std::string bytes = FileBytes(path);
    EXPECT_EQ(ERROR_SUCCESS, OpenAt(path));
    // A braced list is evaluated in order, so the text read below belongs to the last refusal,
    // that of RegDeleteKeyA.
    const LONG writes[] = {
        RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_NONE, nullptr, 0),
        RegDeleteValueA(HKEY_LOCAL_MACHINE, "v"),
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Kept"),
    };
    for (LONG result : writes) {
        EXPECT_EQ(ERROR_ACCESS_DENIED, result);
    }
    EXPECT_EQ(
        "Access to the registry key or to the registry's files was refused.\n"
        "The registry store " +
            path + " belongs to another user: only its owner may change it.\n",
        GetErrorText(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(bytes == FileBytes(path));
    EXPECT_EQ(std::vector<std::string>{"registry.db"}, FolderEntries(theirs));
}

TEST_F(StoreTrustTest, ARefusalsDetailGoesWithTheNextCall) {
    const std::string open = folder + "/open";
    ASSERT_EQ(0, mkdir(open.c_str(), 0777));
    // The umask cuts the mode given to mkdir, for example 0777 to 0755 under 022, so chmod sets
    // the write bits.
    ASSERT_EQ(0, chmod(open.c_str(), 0777));
    ASSERT_EQ(ERROR_ACCESS_DENIED, OpenAt(open + "/try.db"));
    // A call that fails with the same code for a reason of its own.
    setenv("VESK_REGISTRY", store.c_str(), 1);
    CloseRegistryEngine();
    // The same code as before, but for the empty key name and not for the folder, so the text must
    // be the description alone.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""));
    EXPECT_EQ("Access to the registry key or to the registry's files was refused.\n",
              GetErrorText(ERROR_ACCESS_DENIED));
}

}  // namespace
