// One use of a prepared statement of the store.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

/// Bytes that a statement takes as a BLOB: `size` of them at `bytes`.
struct Blob {
    const void* bytes;
    uint64_t size;
};

/// Binds a prepared statement's parameters, steps through its rows and reads
/// their columns; resets the statement and clears its bindings when it goes out
/// of scope, so that the connection can use it again. Text never becomes part
/// of a statement: names and data are bound, always as BLOBs, so SQLite never
/// converts them. Bound bytes must outlive the last Step.
class CStatement {
  public:
    explicit CStatement(sqlite3_stmt* statement) : statement_(statement) {}
    ~CStatement();
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    void Bind(int index, int64_t value);
    void Bind(int index, const std::string& bytes);
    void Bind(int index, const Blob& blob);

    /// SQLITE_ROW, SQLITE_DONE, or the error of a binding or of the step.
    int Step();

    /// The column's value, for reading several of its facts at the cost of
    /// one call (sqlite3_value_type, _bytes, _blob, ...).
    sqlite3_value* Value(int column) const { return sqlite3_column_value(statement_, column); }
    /// The column's storage class: SQLITE_INTEGER, SQLITE_BLOB, SQLITE_NULL, ...
    int Type(int column) const { return sqlite3_column_type(statement_, column); }
    int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }
    /// The column's bytes as a BLOB, an empty text for a zero-length one.
    std::string Bytes(int column) const;

  private:
    sqlite3_stmt* statement_;
    int bindError_ = SQLITE_OK;  ///< the first failed binding, reported by Step
};

/// A binder for statements that take no parameters.
inline void NoParameters(CStatement&) {}

/// A binder that sets parameters 1, 2, ... of a statement to `params`, in
/// order. It holds them by reference: pass it straight to the call that runs
/// the statement.
template <typename... Params>
auto Parameters(const Params&... params) {
    return [&params...](CStatement& statement) {
        int index = 0;
        (statement.Bind(++index, params), ...);
    };
}

/// A reader for statements whose row is not looked at.
inline void IgnoreRow(CStatement&) {}
