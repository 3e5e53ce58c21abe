// The stand-in against the platform's behaviour, one row of the table of
// measured results per case, plus the standard tree, write times, the
// predefined keys and the handles.
#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "store_fixture.h"

namespace {

// Adds nothing to StoreTest; it only gives these tests a suite name of their own while they keep
// using the fixture's helpers.
class RegistryFunctionsTest : public StoreTest {};

/// One row of the platform's behaviour: what is done and the code it gives.
struct BehaviourCase {
    // Printed when the row fails, so it has to identify the case on its own.
    const char* row;
    // Held as a callable so that a row's setup and extra checks run when the loop reaches it, not
    // while the table is being built.
    std::function<LONG()> call;
    // The raw Win32 code: 2 is ERROR_FILE_NOT_FOUND, 5 ERROR_ACCESS_DENIED, 6
    // ERROR_INVALID_HANDLE, 87 ERROR_INVALID_PARAMETER, 161 ERROR_BAD_PATHNAME and 259
    // ERROR_NO_MORE_ITEMS.
    LONG expected;
};

// The rows run in array order against one store and share `work` and `out`, so the order matters.
// The row about case-preserving names expects "Mixed" to be the only subkey of `work`; a row that
// leaves a subkey there has to come after it.
TEST_F(RegistryFunctionsTest, FollowsThePlatformTable) {
    const HKEY work = Key(HKEY_CURRENT_USER, "Software\\Behaviour");
    // Shared by reference between the rows and overwritten by many of them, so a row that checks
    // it must do so right after its own call.
    HKEY out = nullptr;
    const BehaviourCase cases[] = {
        {"open with a null parent", [&] { return RegOpenKeyA(nullptr, "Software", &out); }, 6},
        {"create with a null parent", [&] { return RegCreateKeyA(nullptr, "New", &out); }, 6},
        {"open with a null parent and no path gives the null parent back, unchecked",
         [&] {
             // Starts from a live handle, so that the null found afterwards must have been written
             // by the call and cannot be left over from the initial value.
             out = work;
             const LONG result = RegOpenKeyA(nullptr, "", &out);
             EXPECT_EQ(nullptr, out);
             return result;
         },
         0},
        {"create with a null parent and no path", [&] { return RegCreateKeyA(nullptr, "", &out); },
         6},
        {"open a predefined key with a null path gives the key itself",
         [&] {
             const LONG result = RegOpenKeyA(HKEY_LOCAL_MACHINE, nullptr, &out);
             EXPECT_EQ(HKEY_LOCAL_MACHINE, out);
             return result;
         },
         0},
        {"create below a predefined key with an empty path gives the key itself",
         [&] {
             const LONG result = RegCreateKeyA(HKEY_CLASSES_ROOT, "", &out);
             EXPECT_EQ(HKEY_CLASSES_ROOT, out);
             return result;
         },
         0},
        {"open an open key with an empty path gives the same handle",
         [&] {
             const LONG result = RegOpenKeyA(work, "", &out);
             EXPECT_EQ(work, out);
             return result;
         },
         0},
        {"create below an open key with a null path gives a new handle to the same key",
         [&] {
             const LONG result = RegCreateKeyA(work, nullptr, &out);
             EXPECT_NE(work, out);
             // Closing the second handle must not close the first. The write through `work` below
             // proves that it still works, and it adds a value rather than a subkey, so the later
             // listing of subkeys is not disturbed.
             EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(out));
             EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(work, "still open", 0, REG_NONE, nullptr, 0));
             return result;
         },
         0},
        {"open a path that begins with a backslash",
         [&] { return RegOpenKeyA(HKEY_LOCAL_MACHINE, "\\Software", &out); }, 161},
        {"create a path that begins with a backslash, creating nothing",
         [&] {
             const LONG result = RegCreateKeyA(work, "\\Lead", &out);
             // Had the leading backslash merely been skipped, "Lead" would exist now. The result
             // is saved first because this lookup is a second call with a code of its own.
             EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyA(work, "Lead", &out));
             return result;
         },
         161},
        {"delete a path that begins with a backslash", [&] { return RegDeleteKeyA(work, "\\X"); },
         161},
        {"a trailing backslash is accepted",
         [&] { return RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\", &out); }, 0},
        {"two backslashes in a row count as one",
         [&] {
             const LONG result = RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\\\Classes", &out);
             // Writing through this handle and reading through HKEY_CLASSES_ROOT shows that the
             // doubled separator led to the real Software\Classes, not to some key with an empty
             // name in the path.
             SetText(out, "Doubled", "yes");
             EXPECT_EQ("yes", Data(HKEY_CLASSES_ROOT, "Doubled"));
             return result;
         },
         0},
        {"key names are case-insensitive and case-preserving",
         [&] {
             Key(work, "Mixed");
             const LONG result = RegOpenKeyA(work, "mIXED", &out);
             // Asking for the key a third time in yet another case must neither add a second
             // subkey nor change the spelling it was first created with.
             Key(work, "MIXED");
             EXPECT_EQ(std::vector<std::string>{"Mixed"}, Subkeys(work));
             return result;
         },
         0},
        {"writing MM where mm exists replaces mm's data and keeps its name",
         [&] {
             // Three spellings of one name: "mm" creates the value, "MM" overwrites it and "mM"
             // reads it. One name in the first spelling and the newer data must remain.
             const HKEY key = Key(work, "Case");
             SetText(key, "mm", "old");
             SetText(key, "MM", "new");
             EXPECT_EQ(std::vector<std::string>{"mm"}, ValueNames(key));
             EXPECT_EQ("new", Data(key, "mM"));
             return ERROR_SUCCESS;
         },
         0},
        {"creating A\\B\\C creates every missing level",
         [&] {
             const LONG result = RegCreateKeyA(work, "A\\B\\C", &out);
             // Opens the levels one at a time to show that each is a key of its own. The last open
             // leaves `out` at A\B, which is why the listing below holds just "C".
             EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyA(work, "A", &out));
             EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyA(work, "a\\b", &out));
             EXPECT_EQ(std::vector<std::string>{"C"}, Subkeys(out));
             return result;
         },
         0},
        {"deleting a key with subkeys is refused",
         [&] {
             Key(work, "Parent\\Child");
             return RegDeleteKeyA(work, "Parent");
         },
         5},
        {"deleting a key with values only takes the values too",
         [&] {
             SetText(Key(work, "Valued"), "v", "x");
             const LONG result = RegDeleteKeyA(work, "VALUED");
             // Makes the key again under the same name: it must come back empty, so the deletion
             // took the value along and not just the name.
             EXPECT_EQ(std::vector<std::string>{}, ValueNames(Key(work, "Valued")));
             return result;
         },
         0},
        {"deleting with a null name", [&] { return RegDeleteKeyA(work, nullptr); }, 87},
        {"deleting with an empty name deletes the key of the handle",
         [&] {
             const HKEY key = Key(work, "Self");
             const LONG result = RegDeleteKeyA(key, "");
             // Looks from the parent, because the handle used for the deletion now refers to a
             // deleted key and could not tell whether the name is gone.
             EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyA(work, "Self", &out));
             return result;
         },
         0},
        {"deleting with an empty name keeps its rules: subkeys refuse",
         [&] {
             Key(work, "Full\\Inside");
             return RegDeleteKeyA(Key(work, "Full"), "");
         },
         5},
        {"deleting a predefined root key with an empty name",
         [&] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""); }, 5},
        {"an unknown handle as parent",
         [&] { return RegOpenKeyA(reinterpret_cast<HKEY>(uintptr_t{0x4242}), "X", &out); }, 6},
        {"a closed handle as parent",
         [&] {
             const HKEY key = Key(work, "Closed");
             // The value was a valid handle a moment ago; once closed it must be treated like one
             // that was never given out.
             RegCloseKey(key);
             return RegOpenKeyA(key, "X", &out);
         },
         6},
        {"deleting a missing key", [&] { return RegDeleteKeyA(work, "Missing"); }, 2},
        {"deleting a missing value", [&] { return RegDeleteValueA(work, "Missing"); }, 2},
        {"opening a missing key", [&] { return RegOpenKeyA(work, "Missing\\Deeper", &out); }, 2},
        {"closing a predefined key", [&] { return RegCloseKey(HKEY_CURRENT_CONFIG); }, 0},
        {"closing an unknown handle",
         [&] { return RegCloseKey(reinterpret_cast<HKEY>(uintptr_t{0x4243})); }, 6},
        {"closing a null handle", [&] { return RegCloseKey(nullptr); }, 6},
        {"closing a handle twice",
         [&] {
             const HKEY key = Key(work, "Twice");
             EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
             return RegCloseKey(key);
         },
         6},
        {"a key enumeration past the last subkey",
         [&] {
             char name[16];
             // The length is an in-out argument: the buffer's capacity goes in, the length of the
             // name comes out.
             DWORD length = sizeof(name);
             // "Empty" has no subkeys, so index 0 is already one past the end. The next row uses
             // the same key, which has no values either.
             return RegEnumKeyExA(Key(work, "Empty"), 0, name, &length, nullptr, nullptr, nullptr,
                                  nullptr);
         },
         259},
        {"a value enumeration past the last value",
         [&] {
             char name[16];
             DWORD length = sizeof(name);
             return RegEnumValueA(Key(work, "Empty"), 0, name, &length, nullptr, nullptr, nullptr,
                                  nullptr);
         },
         259},
        {"HKEY_PERFORMANCE_DATA is not served",
         [&] { return RegOpenKeyA(HKEY_PERFORMANCE_DATA, "Software", &out); }, 6},
        {"HKEY_DYN_DATA is not served",
         [&] { return RegQueryValueExA(HKEY_DYN_DATA, "", nullptr, nullptr, nullptr, nullptr); },
         6},
    };
    for (const BehaviourCase& c : cases) {
        // EXPECT rather than ASSERT, so that one wrong row does not hide the results of those
        // after it.
        EXPECT_EQ(c.expected, c.call()) << c.row;
    }
}

TEST_F(RegistryFunctionsTest, RefusesTheCallsThatThePlatformFaultsOn) {
    // Wine dereferences these pointers and the process dies; the stand-in
    // answers with an error and changes nothing.
    const HKEY work = Key(HKEY_CURRENT_USER, "Software\\Faults");
    // Gives index 0 a subkey to report. Without it the enumerations below could fail with
    // ERROR_NO_MORE_ITEMS, and the null pointers would not be what is tested.
    Key(work, "Sub");
    char name[16];
    DWORD length = sizeof(name);
    HKEY out = nullptr;
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegEnumKeyExA(work, 0, nullptr, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegEnumKeyExA(work, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyA(work, "New", nullptr));
    // The refusal must come before any change: a key created first and reported as an error
    // afterwards would be found here.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyA(work, "New", &out));
    // It is the combination of null data and a size of 4 that is refused. Null data with size 0 is
    // a valid empty value, as the "still open" write in the table shows.
    EXPECT_EQ(ERROR_NOACCESS, RegSetValueExA(work, "text", 0, REG_SZ, nullptr, 4));
    EXPECT_EQ(std::vector<std::string>{}, ValueNames(work));
}

TEST_F(RegistryFunctionsTest, HandleOfADeletedKeyAnswers1018ToEverythingButItsClose) {
    const HKEY parent = Key(HKEY_LOCAL_MACHINE, "Software\\Doomed");
    const HKEY doomed = Key(parent, "Key");
    // A second handle to the same key, asked for in another case. It must go dead as well,
    // although the deletion names the key through the parent and uses neither handle.
    const HKEY twin = Key(parent, "KEY", false);
    SetText(doomed, "v", "x");
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(parent, "Key"));
    // With the name in use again, a handle that was resolved by its path would reach this new key
    // and most calls below would succeed.
    Key(parent, "Key");  // a new key of the same name is another key

    HKEY out = nullptr;
    char name[16];
    DWORD length = sizeof(name);
    // The deleted state must win over the other outcomes. Opening "Sub", for example, would give
    // ERROR_FILE_NOT_FOUND on a living key, since no such subkey was made.
    const std::function<LONG()> calls[] = {
        [&] { return RegCreateKeyA(doomed, "", &out); },
        [&] { return RegOpenKeyA(doomed, "Sub", &out); },
        [&] { return RegCreateKeyA(doomed, "Sub", &out); },
        [&] { return RegQueryValueExA(doomed, "v", nullptr, nullptr, nullptr, nullptr); },
        [&] { return RegSetValueExA(doomed, "v", 0, REG_NONE, nullptr, 0); },
        [&] { return RegEnumKeyExA(doomed, 0, name, &length, nullptr, nullptr, nullptr, nullptr); },
        [&] { return RegEnumValueA(doomed, 0, name, &length, nullptr, nullptr, nullptr, nullptr); },
        [&] { return RegDeleteKeyA(doomed, ""); },
        [&] { return RegDeleteValueA(doomed, "v"); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(ERROR_KEY_DELETED, call());
    }
    // The twin asks for the unnamed value, which was never set, and must still get
    // ERROR_KEY_DELETED rather than "not found".
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(twin, "", nullptr, nullptr, nullptr, nullptr));
    // A handle outlives its key and still has to be closed. The first close releases it, so the
    // second finds an unknown handle.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(doomed));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(doomed));
}

TEST_F(RegistryFunctionsTest, NewStoreHoldsTheStandardTree) {
    // The subkey of HKEY_USERS is named after the effective user, so the expected name comes from
    // the password database. The result is null when the user has no entry there, and it points to
    // storage owned by the C library, which must not be freed.
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(nullptr, user);
    EXPECT_EQ((std::vector<std::string>{"Software", "System"}), Subkeys(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(std::vector<std::string>{"Classes"},
              Subkeys(Key(HKEY_LOCAL_MACHINE, "Software", false)));
    EXPECT_EQ(
        std::vector<std::string>{"Current"},
        Subkeys(Key(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Hardware Profiles", false)));
    EXPECT_EQ(std::vector<std::string>{user->pw_name}, Subkeys(HKEY_USERS));
    EXPECT_EQ(std::vector<std::string>{"Software"}, Subkeys(HKEY_CURRENT_USER));
    EXPECT_EQ(std::vector<std::string>{}, Subkeys(HKEY_CLASSES_ROOT));
    EXPECT_EQ(std::vector<std::string>{}, Subkeys(HKEY_CURRENT_CONFIG));
}

/// The time now as a FILETIME count, whole seconds only, from the C library's
/// clock: 100 ns steps since 1601-01-01, 11644473600 s before the Unix epoch.
uint64_t FileTimeOfSecond(time_t seconds) {
    // Widened to 64 bits before the arithmetic, as the product does not fit in 32. The Unix epoch
    // itself, 0, gives 116444736000000000, and each further second adds 10000000.
    return (static_cast<uint64_t>(seconds) + 11644473600u) * 10000000u;
}

/// The write time that RegEnumKeyExA gives the subkey at index 0 of `key`.
uint64_t FirstSubkeyWriteTime(HKEY key) {
    char name[256];
    DWORD length = sizeof(name);
    // If the enumeration fails, the time stays 0, which is below every bound the test compares it
    // with, so the caller's checks fail too.
    FILETIME written = {0, 0};
    EXPECT_EQ(ERROR_SUCCESS,
              RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, &written));
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 4294967298.
    return (uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
}

TEST_F(RegistryFunctionsTest, SubkeysCarryTheTimeTheyWereLastWritten) {
    const HKEY parent = Key(HKEY_LOCAL_MACHINE, "Software\\Times");
    // Taken before the child exists and cut down to a whole second, so it can never be later than
    // the creation time.
    const time_t before = std::time(nullptr);
    // The only subkey of `parent`, which is why index 0 always means this one.
    const HKEY child = Key(parent, "Child");
    const uint64_t created = FirstSubkeyWriteTime(parent);
    EXPECT_LE(FileTimeOfSecond(before), created);
    // One second is added because std::time drops the fraction: a key created at 10.7 s is later
    // than the 10 read here but earlier than 11.
    EXPECT_LT(created, FileTimeOfSecond(std::time(nullptr) + 1));
    // A value written to the key, and a subkey made below it, move the time on.
    SetText(child, "v", "x");
    const uint64_t valueWritten = FirstSubkeyWriteTime(parent);
    // Strictly later, although the writes follow each other at once: the store's times must be
    // fine enough, or be pushed on, to tell two writes apart.
    EXPECT_LT(created, valueWritten);
    Key(child, "Grandchild");
    EXPECT_LT(valueWritten, FirstSubkeyWriteTime(parent));
}

TEST_F(RegistryFunctionsTest, PredefinedKeysOpenKeysInsideTheOtherTwo) {
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(nullptr, user);
    // A predefined key together with the root and path that lead to the same key the long way.
    struct Alias {
        HKEY key;
        HKEY root;
        std::string path;
    };
    const Alias aliases[] = {
        {HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, "Software\\Classes"},
        {HKEY_CURRENT_CONFIG, HKEY_LOCAL_MACHINE,
         "System\\CurrentControlSet\\Hardware Profiles\\Current"},
        {HKEY_CURRENT_USER, HKEY_USERS, user->pw_name},
    };
    for (const Alias& alias : aliases) {
        const HKEY inside = Key(alias.root, alias.path.c_str(), false);
        // Written by one route and read by the other, then the reverse with a subkey below, so
        // that neither side can be a mere copy of the other.
        SetText(alias.key, "Through", "the short name");
        EXPECT_EQ("the short name", Data(inside, "Through")) << alias.path;
        SetText(Key(inside, "Sub"), "Back", "the long name");
        EXPECT_EQ("the long name", Data(Key(alias.key, "sub", false), "Back")) << alias.path;
        // The key behind a predefined key is one itself: it cannot be deleted.
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(inside, "Sub"));
        // "Sub" had to go first: a key with subkeys is refused with the same code, which would
        // hide whether the key itself is protected. The three calls then try the deletion by path,
        // through an ordinary handle and through the predefined key.
        EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(alias.root, alias.path.c_str()));
        EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(inside, ""));
        EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(alias.key, ""));
    }
}

TEST_F(RegistryFunctionsTest, OpenHandlesAreSmallDistinctValues) {
    // Small: below the module handle too, which is never a key's.
    const uintptr_t module = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
    std::vector<HKEY> handles;
    handles.reserve(4);
    for (int i = 0; i < 4; ++i) {
        // The same key four times over: every open must give a handle value of its own.
        handles.push_back(Key(HKEY_LOCAL_MACHINE, "Software", false));
    }
    for (size_t i = 0; i < handles.size(); ++i) {
        const uintptr_t value = reinterpret_cast<uintptr_t>(handles[i]);
        EXPECT_NE(0u, value);
        // The predefined handles start at 0x80000000, so staying below it keeps an opened key from
        // being mistaken for one of them.
        EXPECT_LT(value, 0x80000000u);
        EXPECT_LT(value, module);
        // Compares each handle with those before it, so every pair is checked once: six
        // comparisons for four handles.
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(handles[j], handles[i]);
        }
    }
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(handles[0]));
    // A closed value is not given out again by the next open, so a stale copy of it cannot quietly
    // reach another key.
    EXPECT_NE(handles[0], Key(HKEY_LOCAL_MACHINE, "Software", false));
}

}  // namespace
