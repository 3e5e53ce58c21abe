/*
 * Runs one use of a prepared statement: parameters are bound first, Step runs it only if every
 * binding succeeded, and columns are read from the current row.
 */
#include "platform/posix/store/store_statement.h"

CStatement::~CStatement() {
    sqlite3_reset(statement_);
    // A reset alone keeps the bindings, which may point at the caller's bytes.
    sqlite3_clear_bindings(statement_);
}

void CStatement::Bind(int index, int64_t value) {
    const int rc = sqlite3_bind_int64(statement_, index, value);
    // A later success must not hide the first failure.
    if (bindError_ == SQLITE_OK) {
        bindError_ = rc;
    }
}

void CStatement::Bind(int index, const std::string& bytes) {
    Bind(index, Blob{bytes.data(), bytes.size()});
}

void CStatement::Bind(int index, const Blob& blob) {
    // A null pointer would bind NULL, not an empty BLOB.
    const int rc = blob.size == 0 ? sqlite3_bind_zeroblob(statement_, index, 0)
                                  : sqlite3_bind_blob64(statement_, index, blob.bytes, blob.size,
                                                        SQLITE_STATIC);
    if (bindError_ == SQLITE_OK) {
        bindError_ = rc;
    }
}

int CStatement::Step() {
    // Running anyway would treat the unbound parameter as NULL.
    if (bindError_ != SQLITE_OK) {
        return bindError_;
    }
    return sqlite3_step(statement_);
}

std::string CStatement::Bytes(int column) const {
    // The bytes first, then their count: reading them may convert the column.
    const void* data = sqlite3_column_blob(statement_, column);
    const auto size = static_cast<size_t>(sqlite3_column_bytes(statement_, column));
    // NULL and a zero-length BLOB both give a null pointer; only Type tells them apart.
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}
