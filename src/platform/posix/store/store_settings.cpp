#include "platform/posix/store/store_settings.h"

#include <cstdint>

namespace {

/// How long a writer waits for another process's write transaction, or for
/// readers to finish before it commits.
constexpr int kBusyTimeoutMilliseconds = 10000;

/// One of sqlite3_db_config's on/off settings and the value it gets.
struct SwitchSetting {
    int option;
    int value;
};

const SwitchSetting kSwitches[] = {
    {SQLITE_DBCONFIG_DEFENSIVE, 1},
    {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
    {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
    {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
    {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
    {SQLITE_DBCONFIG_DQS_DDL, 0},
    {SQLITE_DBCONFIG_DQS_DML, 0},
};

/// One of sqlite3_limit's limits and its value. The stand-in's own statements
/// and schema are short and flat; anything beyond these is not ours.
struct LimitSetting {
    int limit;
    int value;
};

const LimitSetting kLimits[] = {
    {SQLITE_LIMIT_SQL_LENGTH, 4096},        {SQLITE_LIMIT_EXPR_DEPTH, 32},
    {SQLITE_LIMIT_COMPOUND_SELECT, 2},      {SQLITE_LIMIT_VDBE_OP, 10000},
    {SQLITE_LIMIT_FUNCTION_ARG, 8},         {SQLITE_LIMIT_ATTACHED, 0},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 64}, {SQLITE_LIMIT_VARIABLE_NUMBER, 16},
    {SQLITE_LIMIT_TRIGGER_DEPTH, 1},
};

}  // namespace

int ApplyStoreSettings(sqlite3* db, bool writable) {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
    for (const SwitchSetting& setting : kSwitches) {
        int now = 0;
        const int rc = sqlite3_db_config(db, setting.option, setting.value, &now);
        if (rc != SQLITE_OK) {
            return rc;
        }
    }
    for (const LimitSetting& setting : kLimits) {
        sqlite3_limit(db, setting.limit, setting.value);
    }
    int64_t noMapping = 0;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_MMAP_SIZE, &noMapping);
    // A walk reads each page once: with the default cache of 2 MiB a process
    // listing a big key would grow with the key for nothing. In rollback-journal
    // mode EXTRA also syncs the folder once the journal is gone, so that a
    // committed write never comes back as a hot journal after a power cut.
    return sqlite3_exec(db,
                        writable ? "PRAGMA cache_size = -256; PRAGMA cell_size_check = ON;"
                                   " PRAGMA synchronous = EXTRA"
                                 : "PRAGMA cache_size = -256; PRAGMA cell_size_check = ON",
                        nullptr, nullptr, nullptr);
}
