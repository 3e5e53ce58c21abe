/* sqlite_read: the least a program can do to read one value from the store,
 * for bench/run to show how much of vesk's start-up is SQLite's own: open the
 * store, select one value by key id and folded name with one statement, print
 * its type, close. Linked as vesk is (statically, where vesk is), in C, so that
 * no C++ run time starts.
 *
 *   sqlite_read STORE KEY_ID FOLDED_NAME
 *
 * Exit status: 0 found, 1 not found or a failure (reported). */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fputs("usage: sqlite_read STORE KEY_ID FOLDED_NAME\n", stderr);
        return 1;
    }
    sqlite3* db = NULL;
    sqlite3_stmt* statement = NULL;
    int status = 1;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT type FROM key_values WHERE key_id = ?1 AND folded = ?2", -1,
                           &statement, NULL) == SQLITE_OK &&
        sqlite3_bind_int64(statement, 1, strtoll(argv[2], NULL, 10)) == SQLITE_OK &&
        sqlite3_bind_blob(statement, 2, argv[3], (int)strlen(argv[3]), SQLITE_STATIC) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        printf("%lld\n", (long long)sqlite3_column_int64(statement, 0));
        status = 0;
    } else {
        fprintf(stderr, "sqlite_read: %s\n", db != NULL ? sqlite3_errmsg(db) : "cannot open");
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return status;
}
