// The store's file: how it is created, and what happens when the file is not
// a store, is damaged, or may not be written.
#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/engine_choice.h"
#include "platform/posix/failure_detail.h"
#include "scoped_environment.h"
#include "store_fixture.h"

namespace {

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the function returns. Existing content is replaced.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class StoreFileTest : public StoreTest {
  protected:
    /// Opens HKLM\Software, the first touch of the store in most tests.
    static LONG Touch() { return OpenResult(HKEY_LOCAL_MACHINE, "Software"); }
};

TEST_F(StoreFileTest, CreatesMissingFoldersPrivatelyWhateverTheUmask) {
    struct CreationCase {
        const char* variable;
        std::string value;
        std::vector<std::string> folders;  ///< made by the store, below the test's folder
        std::string file;
    };
    const CreationCase cases[] = {
        {"XDG_DATA_HOME",
         folder + "/data/deeper",
         {"/data", "/data/deeper", "/data/deeper/vesk"},
         "/data/deeper/vesk/registry.db"},
        {"HOME",
         folder + "/home",
         {"/home/.local", "/home/.local/share", "/home/.local/share/vesk"},
         "/home/.local/share/vesk/registry.db"},
    };
    // One case finds its base folder missing and the other finds it there, so both making a folder
    // and leaving one alone are tested.
    ASSERT_EQ(0, mkdir((folder + "/home").c_str(), 0755));
    for (const CreationCase& c : cases) {
        ScopedEnvironment environment;
        // The path set by SetUp would otherwise decide where the store goes. XDG_DATA_HOME is
        // cleared as well, so that the second case falls through to HOME.
        environment.Set("VESK_REGISTRY", nullptr);
        environment.Set("XDG_DATA_HOME", nullptr);
        environment.Set(c.variable, c.value.c_str());
        CloseRegistryEngine();
        // With a umask of 0 nothing is masked, so 0700 and 0600 can come only from the modes the
        // store asks for itself. The umask belongs to the whole process, hence the restore
        // straight after the touch.
        const mode_t saved = umask(0);
        EXPECT_EQ(ERROR_SUCCESS, Touch());
        umask(saved);
        for (const std::string& made : c.folders) {
            EXPECT_EQ(0700, ModeOf(folder + made)) << made;
        }
        EXPECT_EQ(0600, ModeOf(folder + c.file));
        CloseRegistryEngine();
    }
    EXPECT_EQ(0755, ModeOf(folder + "/home"));  // an existing folder is left as it is
}

TEST_F(StoreFileTest, ProcessesCreatingTheStoreAtOnceShareOne) {
    constexpr int kProcesses = 8;
    // The pipe is a starting gate: nothing is written to it, and a read returns 0 once every copy
    // of the write end is closed. Each child therefore closes its own copy first, and the parent's
    // close after the last fork lets them all go. The test does not touch the store before the
    // forks, so no connection is carried into a child.
    int gate[2];
    ASSERT_EQ(0, pipe(gate));
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            close(gate[1]);
            char byte;
            const bool opened = read(gate[0], &byte, 1) == 0;  // all start when the gate closes
            // Each child writes a name of its own, so a write lost in a store that another child
            // replaced would show as a count below 8.
            const std::string name = "child" + std::to_string(i);
            const LONG result =
                RegSetValueExA(HKEY_CURRENT_USER, name.c_str(), 0, REG_NONE, nullptr, 0);
            _exit(opened && result == ERROR_SUCCESS ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(1u, Subkeys(HKEY_USERS).size());
    EXPECT_EQ(static_cast<size_t>(kProcesses), ValueNames(HKEY_CURRENT_USER).size());
    // No temporary store is left behind, and no side file: only the store.
    EXPECT_EQ((std::vector<std::string>{"registry.db"}), FolderEntries(folder));
}

/// Makes an SQLite database as another program would.
void MakeForeignDatabase(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
    sqlite3_close(db);
}

TEST_F(StoreFileTest, AFileThatIsNotAStoreIsAnsweredWith1009AndLeftAsItWas) {
    struct ForeignCase {
        const char* what;
        std::function<void()> make;
    };
    // SQLite itself takes an empty file for a new database, so the engine has to refuse one on its
    // own account. The text "SQLite format 3" is 15 bytes here, one short of the 16 that the
    // header string takes with its zero.
    const ForeignCase cases[] = {
        {"an SQLite database of another program",
         [&] {
             MakeForeignDatabase(store,
                                 "CREATE TABLE keys (id, name); INSERT INTO keys VALUES (1, 'a')");
         }},
        {"an SQLite database in WAL mode",
         [&] { MakeForeignDatabase(store, "PRAGMA journal_mode = WAL; CREATE TABLE t (x)"); }},
        {"a store of another layout",
         [&] {
             MakeForeignDatabase(store,
                                 "PRAGMA application_id = 1447383883; PRAGMA user_version = 7;"
                                 "CREATE TABLE t (x)");
         }},
        {"a text file", [&] { WriteFile(store, "HKEY_LOCAL_MACHINE\\Software\n"); }},
        {"an empty file", [&] { WriteFile(store, ""); }},
        {"the first bytes of an SQLite header", [&] { WriteFile(store, "SQLite format 3"); }},
    };
    for (const ForeignCase& c : cases) {
        CloseRegistryEngine();
        c.make();
        const std::vector<std::string> entries = FolderEntries(folder);
        const std::string bytes = FileBytes(store);
        EXPECT_EQ(ERROR_BADDB, Touch()) << c.what;
        EXPECT_EQ(ERROR_BADDB, RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_NONE, nullptr, 0))
            << c.what;
        EXPECT_EQ(bytes, FileBytes(store)) << c.what;
        EXPECT_EQ(entries, FolderEntries(folder)) << c.what;
        unlink(store.c_str());
    }
}

TEST_F(StoreFileTest, ADamagedStoreIsAnsweredWith1009) {
    const HKEY key = Key(HKEY_LOCAL_MACHINE, "Software\\Damaged");
    // 50 values of 101 bytes each, the zero included, come to over 5,000 bytes of data, which
    // helps take the file past the 8192 bytes asked for below.
    for (int i = 0; i < 50; ++i) {
        SetText(key, ("v" + std::to_string(i)).c_str(), std::string(100, 'x'));
    }
    CloseRegistryEngine();
    // Keep the header with its marker and spoil every page after the first.
    std::string bytes = FileBytes(store);
    ASSERT_GT(bytes.size(), 8192u);
    for (size_t i = 4096; i < bytes.size(); ++i) {
        // A fixed pattern (0, 7, 14 and so on from offset 4096) damages the file in the same way
        // on each run.
        bytes[i] = static_cast<char>(i * 7);
    }
    WriteFile(store, bytes);
    HKEY out = nullptr;
    EXPECT_EQ(ERROR_BADDB, RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Damaged", &out));
}

TEST_F(StoreFileTest, FailuresOfTheFileSystemComeBackAsCodes) {
    WriteFile(folder + "/plain", "not a folder");
    ASSERT_EQ(0, mkdir((folder + "/locked").c_str(), 0755));
    ASSERT_EQ(0, mkdir((folder + "/folder.db").c_str(), 0755));
    struct FailureCase {
        std::string store;
        LONG expected;
        bool asOtherUser;
    };
    // The first path runs through a plain file, the second names a folder where the file should
    // be, and the third lies in a folder the user may not write to.
    const FailureCase cases[] = {
        {folder + "/plain/registry.db", ERROR_REGISTRY_IO_FAILED, false},
        {folder + "/folder.db", ERROR_BADDB, false},
        {folder + "/locked/registry.db", ERROR_ACCESS_DENIED, true},
    };
    // As root, the third case drops to another user, whom mode 0755 already keeps from writing.
    // Otherwise the user stays the folder's owner and must have the write bit taken away.
    if (!RunningAsRoot()) {
        chmod((folder + "/locked").c_str(), 0555);
    }
    for (const FailureCase& c : cases) {
        ScopedEnvironment environment;
        environment.Set("VESK_REGISTRY", c.store.c_str());
        CloseRegistryEngine();
        if (c.asOtherUser) {
            EXPECT_EQ(c.expected, RunAsOtherUser([&] { return static_cast<int>(Touch()); }))
                << c.store;
        } else {
            EXPECT_EQ(c.expected, Touch()) << c.store;
        }
    }
    chmod((folder + "/locked").c_str(), 0755);
}

TEST_F(StoreFileTest, APathTooLongToUseIsRefusedBeforeAnyFolderIsMade) {
    // Folders of 255 bytes each below the test's folder, and the file's name
    // padded to reach the given length.
    const auto pathOf = [&](size_t length) {
        std::string path = folder;
        // A folder is added only while more than 20 bytes will be left for the file's name. With a
        // test folder of 30 bytes and a length of 4077, 15 rounds give a path of 3870 bytes, and
        // the name takes the remaining 206 after its separator.
        while (path.size() + 1 + 255 + 1 + 20 < length) {
            path += "/" + std::string(255, 'f');
        }
        return path + "/" + std::string(length - path.size() - 1, 'r');
    };
    for (const size_t length : {size_t{4077}, size_t{5145}}) {
        ScopedEnvironment environment;
        const std::string path = pathOf(length);
        ASSERT_EQ(length, path.size());
        environment.Set("VESK_REGISTRY", path.c_str());
        CloseRegistryEngine();
        EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, Touch()) << length;
        const char* detail = FailureDetail(ERROR_REGISTRY_IO_FAILED);
        EXPECT_EQ("The path of the registry store is too long: " + std::to_string(length) +
                      " bytes, where a path may have 4076 at most (" + path.substr(0, 40) + "...).",
                  std::string(detail != nullptr ? detail : "<none>"));
        EXPECT_EQ(std::vector<std::string>{}, FolderEntries(folder)) << length;
    }
    // At the limit (the fresh store's journal beside it then 4095 bytes), the
    // folders and the store are made.
    ScopedEnvironment environment;
    const std::string longest = pathOf(4076);
    environment.Set("VESK_REGISTRY", longest.c_str());
    CloseRegistryEngine();
    EXPECT_EQ(ERROR_SUCCESS, Touch());
    EXPECT_EQ(0600, ModeOf(longest));
}

TEST_F(StoreFileTest, ADescriptorsLinkInProcIsFollowedToWhereTheKernelGoes) {
    // A descriptor on a folder that is then removed: its link reads
    // "... (deleted)", which is no path to follow or make.
    const std::string gone = folder + "/gone";
    ASSERT_EQ(0, mkdir(gone.c_str(), 0700));
    // The open descriptor keeps the folder alive after rmdir, though no path leads to it any more.
    const int removed = open(gone.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(removed, 0);
    ASSERT_EQ(0, rmdir(gone.c_str()));
    const std::string live = folder + "/live";
    ASSERT_EQ(0, mkdir(live.c_str(), 0700));
    const int kept = open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    int ends[2];
    // A pipe's link in /proc reads like pipe:[number], which is no path to a folder either.
    ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
    struct LinkCase {
        int fd;
        LONG expected;
    };
    for (const LinkCase& c :
         {LinkCase{removed, ERROR_REGISTRY_IO_FAILED}, LinkCase{ends[0], ERROR_REGISTRY_IO_FAILED},
          LinkCase{kept, ERROR_SUCCESS}}) {
        ScopedEnvironment environment;
        const std::string path = "/proc/self/fd/" + std::to_string(c.fd) + "/registry.db";
        environment.Set("VESK_REGISTRY", path.c_str());
        CloseRegistryEngine();
        EXPECT_EQ(c.expected, Touch()) << path;
    }
    CloseRegistryEngine();
    // Only live is there, so no folder was made from the text of the deleted one's link.
    EXPECT_EQ(std::vector<std::string>{"live"}, FolderEntries(folder));
    EXPECT_EQ(0600, ModeOf(live + "/registry.db"));
    for (const int fd : {removed, kept, ends[0], ends[1]}) {
        close(fd);
    }
}

TEST_F(StoreFileTest, AStoreThatMayNotBeReadIsAnsweredWith5) {
    ASSERT_EQ(ERROR_SUCCESS, Touch());
    CloseRegistryEngine();
    // A file of root's at 0600 is closed to the other user. An ordinary user stays the owner in
    // the child and needs 0000 to be shut out.
    ASSERT_EQ(0, chmod(store.c_str(), RunningAsRoot() ? 0600 : 0000));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RunAsOtherUser([&] { return static_cast<int>(Touch()); }));
    chmod(store.c_str(), 0600);
}

TEST_F(StoreFileTest, AStoreThatMayOnlyBeReadServesReadsAndRefusesWrites) {
    const HKEY key = Key(HKEY_LOCAL_MACHINE, "Software\\Shared");
    SetText(key, "Kept", "value");
    Key(key, "Sub");
    CloseRegistryEngine();
    // Another user's store, readable by all; as the owner, our own made
    // read-only. Readers need nothing else: no side file lies beside it.
    ASSERT_EQ(0, chmod(store.c_str(), RunningAsRoot() ? 0644 : 0444));
    ASSERT_EQ((std::vector<std::string>{"registry.db"}), FolderEntries(folder));
    // In the child a failed EXPECT would be recorded in the child's memory and lost, so mismatches
    // are counted and returned as the exit status. A failed change of user returns 100 and so
    // fails the test too.
    const int failures = RunAsOtherUser([] {
        int failed = 0;
        const auto check = [&](LONG expected, LONG actual) { failed += expected != actual; };
        HKEY key = nullptr;
        check(ERROR_SUCCESS, RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Shared", &key));
        char data[16] = {};
        DWORD size = sizeof(data);
        check(ERROR_SUCCESS, RegQueryValueExA(key, "Kept", nullptr, nullptr,
                                              reinterpret_cast<BYTE*>(data), &size));
        failed += std::string(data) != "value";
        char name[16];
        DWORD length = sizeof(name);
        check(ERROR_SUCCESS,
              RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
        length = sizeof(name);
        check(ERROR_SUCCESS,
              RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
        HKEY sub = nullptr;
        check(ERROR_SUCCESS, RegCreateKeyA(key, "Sub", &sub));  // it exists: only an open
        check(ERROR_ACCESS_DENIED, RegCreateKeyA(key, "New", &sub));
        check(ERROR_ACCESS_DENIED, RegSetValueExA(key, "Kept", 0, REG_NONE, nullptr, 0));
        check(ERROR_ACCESS_DENIED, RegDeleteValueA(key, "Kept"));
        check(ERROR_ACCESS_DENIED, RegDeleteKeyA(key, "Sub"));
        return failed;
    });
    EXPECT_EQ(0, failures);
    chmod(store.c_str(), 0600);
    // Read as the owner again: the refused calls have left the value as it was.
    EXPECT_EQ("value", Data(Key(HKEY_LOCAL_MACHINE, "Software\\Shared", false), "Kept"));
}

TEST_F(StoreFileTest, AStoreLeftInWalModeIsTurnedBackToARollbackJournalByItsOwner) {
    const HKEY key = Key(HKEY_LOCAL_MACHINE, "Software\\Earlier");
    SetText(key, "Kept", "value");
    CloseRegistryEngine();
    // As an earlier version left it: in WAL mode, with its side files.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(store.c_str(), &db));
    // WAL mode is kept in the file itself, so it outlasts this connection.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr));
    // A write after the switch makes sure that the side files come into being.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "UPDATE keys SET written = written + 1 WHERE id = 1",
                                      nullptr, nullptr, nullptr));
    // SQLite normally deletes both side files when the last connection closes; this setting makes
    // them stay.
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    sqlite3_close(db);
    // Bytes 18 and 19 of an SQLite header are its write and read versions: 2 for WAL, 1 for a
    // rollback journal.
    ASSERT_EQ(2, FileBytes(store)[18]);
    ASSERT_EQ((std::vector<std::string>{"registry.db", "registry.db-shm", "registry.db-wal"}),
              FolderEntries(folder));
    // Only root can act as another user here; otherwise RunAsOtherUser would stay the owner, who
    // is allowed to turn the store back.
    if (RunningAsRoot()) {
        // Another user may not make the move, and reads nothing until the owner has.
        ASSERT_EQ(0, chmod(folder.c_str(), 0755));
        ASSERT_EQ(0, chmod(store.c_str(), 0644));
        // Compared inside the child, because this code, 1016, would be cut to 248 by the 8 bits of
        // an exit status.
        EXPECT_EQ(0, RunAsOtherUser([&] { return Touch() == ERROR_REGISTRY_IO_FAILED ? 0 : 1; }));
        EXPECT_EQ(2, FileBytes(store)[18]);
        EXPECT_EQ(3u, FolderEntries(folder).size());
    }
    // The owner's next use turns it back, nothing lost.
    EXPECT_EQ("value", Data(Key(HKEY_LOCAL_MACHINE, "Software\\Earlier", false), "Kept"));
    CloseRegistryEngine();
    const std::string header = FileBytes(store).substr(0, 20);
    EXPECT_EQ(1, header[18]);
    EXPECT_EQ(1, header[19]);
    EXPECT_EQ((std::vector<std::string>{"registry.db"}), FolderEntries(folder));
    EXPECT_EQ("value", Data(Key(HKEY_LOCAL_MACHINE, "Software\\Earlier", false), "Kept"));
}

TEST_F(StoreFileTest, AStoreThatLacksTheUsersKeyGainsItOnFirstUse) {
    ASSERT_EQ(ERROR_SUCCESS, Touch());
    CloseRegistryEngine();
    // As if the store had been made under another login name.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(store.c_str(), &db));
    // The rename keeps the row one that vesk could have written: the names are blobs, and folded
    // is the upper-case form of name. A wrong fold would be answered as damage instead of leading
    // to a new key.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "UPDATE keys SET name = CAST('Earlier' AS BLOB),"
                                      " folded = CAST('EARLIER' AS BLOB) WHERE parent_id = 2",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(nullptr, user);
    // The first use of HKEY_CURRENT_USER since the rename, and so the call that must add the
    // missing key.
    SetText(HKEY_CURRENT_USER, "Mine", "here");
    EXPECT_EQ((std::vector<std::string>{"Earlier", user->pw_name}), Subkeys(HKEY_USERS));
    // The added key already holds Software, and what was written through HKEY_CURRENT_USER is
    // found under the login name in HKEY_USERS.
    EXPECT_EQ((std::vector<std::string>{"Software"}), Subkeys(HKEY_CURRENT_USER));
    EXPECT_EQ("here", Data(Key(HKEY_USERS, user->pw_name, false), "Mine"));
}

}  // namespace
