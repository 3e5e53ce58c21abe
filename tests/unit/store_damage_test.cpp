// Stores that vesk did not make as they are: another schema, or rows it could
// never have written. Both are damage (1009), never shown as data.
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/posix/engine_choice.h"
#include "platform/posix/failure_detail.h"
#include "store_fixture.h"

namespace {

class StoreDamageTest : public StoreTest {
  protected:
    /// Makes the store with HKLM\Software\Damaged holding the values a and b
    /// and the subkeys k1 and k2, closes it, and runs `sql` on the file.
    void MakeAndChange(const std::string& sql) {
        // The order matters: a is created before b, and k1 sorts before k2, so index 0 means a or
        // k1 and index 1 means b or k2 until the SQL changes that.
        const HKEY key = Key(HKEY_LOCAL_MACHINE, "Software\\Damaged");
        SetText(key, "a", "first");
        SetText(key, "b", "second");
        Key(key, "k1");
        Key(key, "k2");
        RegCloseKey(key);
        // The engine lets go of the file first, so the change is made through SQLite alone and the
        // next registry call opens the store anew.
        CloseRegistryEngine();
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(store.c_str(), &db));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) << sql;
        sqlite3_close(db);
    }
};

/// Every way of reaching HKLM\Software\Damaged and what is in it, each giving
/// its result.
std::vector<LONG> ReachEverything() {
    // A failed call does not end the walk: its code is recorded and the next call is made. The
    // result holds eight codes, which show that a damaged row spoils only the calls that depend on
    // it.
    std::vector<LONG> results;
    HKEY key = nullptr;
    results.push_back(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Damaged", &key));
    char name[512];
    BYTE data[64];
    for (DWORD index = 0; index < 2; ++index) {
        DWORD length = sizeof(name);
        results.push_back(
            RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr));
        length = sizeof(name);
        DWORD size = sizeof(data);
        results.push_back(RegEnumValueA(key, index, name, &length, nullptr, nullptr, data, &size));
    }
    for (const char* value : {"a", "b"}) {
        DWORD size = sizeof(data);
        results.push_back(RegQueryValueExA(key, value, nullptr, nullptr, data, &size));
    }
    HKEY sub = nullptr;
    results.push_back(RegOpenKeyA(key, "k1", &sub));
    RegCloseKey(sub);
    RegCloseKey(key);
    return results;
}

TEST_F(StoreDamageTest, AStoreWithAnotherSchemaIsAnsweredWith1009AndLeftAsItWas) {
    // The view named keys yields rows without end, so code that read it through before checking
    // the schema would not finish. ANALYZE counts as a change because it adds SQLite's own
    // statistics table.
    const char* const changes[] = {
        "CREATE TABLE extra (x)",
        "CREATE INDEX keys_by_name ON keys (name)",
        "CREATE TRIGGER rewrite AFTER UPDATE ON key_values BEGIN"
        " UPDATE key_values SET data = x'00'; END",
        "CREATE VIEW everything AS SELECT * FROM keys",
        "ALTER TABLE keys RENAME TO real_keys;"
        " CREATE VIEW keys AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n)"
        " SELECT i AS id, i AS parent_id, x'41' AS name, x'41' AS folded, 0 AS written FROM n",
        "ALTER TABLE key_values ADD COLUMN extra",
        "DROP INDEX key_values_in_order",
        "ANALYZE",
        // The schema's text as vesk makes it, but two tables in one b-tree,
        // or an index in the schema's own page.
        "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET rootpage ="
        " (SELECT rootpage FROM sqlite_schema WHERE name = 'keys') WHERE name = 'key_values'",
        "PRAGMA writable_schema = ON;"
        " UPDATE sqlite_schema SET rootpage = 1 WHERE name = 'key_values_in_order'",
    };
    for (const char* change : changes) {
        MakeAndChange(change);
        // The snapshot is taken after the change, so the comparison below covers only what the
        // engine did to the file and the folder.
        const std::string bytes = FileBytes(store);
        const std::vector<std::string> entries = FolderEntries(folder);
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_BADDB, RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software", &key)) << change;
        EXPECT_EQ(ERROR_BADDB, RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_NONE, nullptr, 0))
            << change;
        // Compared inside EXPECT_TRUE so that a mismatch does not print the whole database file.
        EXPECT_TRUE(bytes == FileBytes(store)) << change;
        EXPECT_EQ(entries, FolderEntries(folder)) << change;
        CloseRegistryEngine();
        unlink(store.c_str());
    }
}

// Damage is judged row by row: opening the parent succeeds, and 1009 comes from a call that reads
// the bad row. Lookups go by the folded name, so a row whose folded form changed is missing by
// name but damaged by index. With folded x'4B58', k1 also moves behind k2 (x'4B32'): subkey 0 is
// then k2 and reads well, and subkey 1 is bad.
TEST_F(StoreDamageTest, RowsVeskNeverWritesAreAnsweredWith1009) {
    // One change and the eight codes it must lead to. In SQLite the text 'a' does not equal the
    // blob x'61', so the query for a finds nothing while the walk still meets the row. A bad write
    // time spoils the walk but not the opening of k1.
    struct RowCase {
        std::string sql;
        std::vector<LONG> expected;  ///< as ReachEverything gives them
    };
    constexpr LONG kOk = ERROR_SUCCESS;
    constexpr LONG kBad = ERROR_BADDB;
    // Only the lengths of these two strings are used, each one byte over its limit of 255 or
    // 16383. Two hex digits make a byte, so 512 digits of 4 are 256 bytes of x'44'. That sorts
    // before K1, so the renamed k2 becomes subkey 0 and k1, still readable, moves to index 1.
    const std::string longKey(256, 'K');
    const std::string longValue(16384, 'V');
    // Open, (subkey 0, value 0, subkey 1, value 1), query a, query b, open k1.
    const RowCase cases[] = {
        {"UPDATE key_values SET name = x'610062', folded = x'410042' WHERE name = x'61'",
         {kOk, kOk, kBad, kOk, kOk, ERROR_FILE_NOT_FOUND, kOk, kOk}},
        {"UPDATE key_values SET folded = x'5A' WHERE name = x'62'",
         {kOk, kOk, kOk, kOk, kBad, kOk, ERROR_FILE_NOT_FOUND, kOk}},
        {"UPDATE key_values SET name = 'a', folded = 'A' WHERE name = x'61'",
         {kOk, kOk, kBad, kOk, kOk, ERROR_FILE_NOT_FOUND, kOk, kOk}},
        {"UPDATE key_values SET type = 4294967296 WHERE name = x'62'",
         {kOk, kOk, kOk, kOk, kBad, kOk, kBad, kOk}},
        {"UPDATE key_values SET type = -1 WHERE name = x'62'",
         {kOk, kOk, kOk, kOk, kBad, kOk, kBad, kOk}},
        {"UPDATE key_values SET type = 'one' WHERE name = x'62'",
         {kOk, kOk, kOk, kOk, kBad, kOk, kBad, kOk}},
        {"UPDATE key_values SET type = 1.5 WHERE name = x'62'",
         {kOk, kOk, kOk, kOk, kBad, kOk, kBad, kOk}},
        {"UPDATE key_values SET data = 'second' WHERE name = x'62'",
         {kOk, kOk, kOk, kOk, kBad, kOk, kBad, kOk}},
        {"UPDATE key_values SET name = x'" + std::string(2 * longValue.size(), '5') +
             "', folded = x'" + std::string(2 * longValue.size(), '5') + "' WHERE name = x'62'",
         {kOk, kOk, kOk, kOk, kBad, kOk, ERROR_FILE_NOT_FOUND, kOk}},
        {"UPDATE keys SET name = x'6B003100', folded = x'4B003100' WHERE name = x'6B31'",
         {kOk, kBad, kOk, kOk, kOk, kOk, kOk, ERROR_FILE_NOT_FOUND}},
        {"UPDATE keys SET written = 'yesterday' WHERE name = x'6B31'",
         {kOk, kBad, kOk, kOk, kOk, kOk, kOk, kOk}},
        {"UPDATE keys SET name = x'" + std::string(2 * longKey.size(), '4') + "', folded = x'" +
             std::string(2 * longKey.size(), '4') + "' WHERE name = x'6B32'",
         {kOk, kBad, kOk, kOk, kOk, kOk, kOk, kOk}},
        {"UPDATE keys SET folded = x'4B58' WHERE name = x'6B31'",
         {kOk, kOk, kOk, kBad, kOk, kOk, kOk, ERROR_FILE_NOT_FOUND}},
    };
    for (const RowCase& c : cases) {
        MakeAndChange(c.sql);
        // The SQL is cut because the long value name alone puts over 65,000 hex digits into it.
        EXPECT_EQ(c.expected, ReachEverything()) << c.sql.substr(0, 120);
        CloseRegistryEngine();
        unlink(store.c_str());
    }
}

TEST_F(StoreDamageTest, ARowVeskCouldNeverHaveWrittenIsNamedWithTheStoreAndTheCause) {
    struct DetailCase {
        std::string sql;
        std::function<LONG(HKEY)> reach;
        std::string fault;
    };
    char name[512];
    BYTE data[64];
    DWORD length = 0;
    DWORD size = 0;
    const auto enumKey = [&](DWORD index) {
        // The index is copied, since the returned function outlives this parameter; the buffers
        // are locals of the test and can be held by reference.
        return [&, index](HKEY key) {
            length = sizeof(name);
            return RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        };
    };
    const auto enumValue = [&](HKEY key) {
        length = sizeof(name);
        size = sizeof(data);
        return RegEnumValueA(key, 1, name, &length, nullptr, nullptr, data, &size);
    };
    const auto queryB = [&](HKEY key) {
        size = sizeof(data);
        return RegQueryValueExA(key, "b", nullptr, nullptr, data, &size);
    };
    // Both names also exceed the 512-byte buffer, yet 1009 is expected rather than a complaint
    // about the buffer's size.
    const std::string longKey(size_t{2} * 3000, '4');  // hex digits of 3,000 bytes
    const std::string longValue(size_t{2} * 20000, '5');
    // The index to read follows the folded name: k2 renamed to bytes of x'44' sorts first and is
    // read at 0, while k2 with folded x'4B58' stays behind K1 and is read at 1.
    const DetailCase cases[] = {
        {"UPDATE keys SET name = x'" + longKey + "', folded = x'" + longKey +
             "' WHERE name = x'6B32'",
         enumKey(0), "a key name of more than 255 bytes"},
        {"UPDATE key_values SET name = x'" + longValue + "', folded = x'" + longValue +
             "' WHERE name = x'62'",
         enumValue, "a value name of more than 16383 bytes"},
        {"UPDATE keys SET name = x'6B003100', folded = x'4B003100' WHERE name = x'6B31'",
         enumKey(0), "a key name holding a zero byte"},
        {"UPDATE keys SET folded = x'4B58' WHERE name = x'6B32'", enumKey(1),
         "a key name whose folded form is not its fold"},
        {"UPDATE keys SET written = 'yesterday' WHERE name = x'6B32'", enumKey(1),
         "a key's write time that is not an integer"},
        {"UPDATE key_values SET type = 'one' WHERE name = x'62'", queryB,
         "a value type that is not a number from 0 to 4294967295"},
        {"UPDATE key_values SET data = 'second' WHERE name = x'62'", queryB,
         "value data that is not stored as bytes"},
    };
    for (const DetailCase& c : cases) {
        MakeAndChange(c.sql);
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Damaged", &key));
        EXPECT_EQ(ERROR_BADDB, c.reach(key)) << c.fault;
        // Fetched right after the failing call, before the key is closed. A null is replaced
        // below, as std::string cannot be built from one.
        const char* detail = FailureDetail(ERROR_BADDB);
        EXPECT_EQ("The registry store " + store + " holds " + c.fault +
                      ", which vesk never writes: the store is damaged.",
                  std::string(detail != nullptr ? detail : "<none>"));
        RegCloseKey(key);
        CloseRegistryEngine();
        unlink(store.c_str());
    }
}

}  // namespace
