// How the stand-in tells that a store has not changed: inside a transaction
// by its version, outside one by its mark.
#pragma once

#include <cstdint>

/// The state of the store as one connection sees it. Equal versions mean that
/// nothing was written in between: PRAGMA data_version moves with the commits
/// of other connections, the own-write count with this connection's.
struct StoreVersion {
    int64_t dataVersion = -1;
    uint64_t ownWrites = 0;

    bool operator==(const StoreVersion& other) const {
        return dataVersion == other.dataVersion && ownWrites == other.ownWrites;
    }
};

/// What a connection can tell about the store without a transaction: the file
/// change counter in the store's header, which a commit of any connection in
/// any process rewrites, and the connection's own-write count. Two equal valid
/// marks taken one after the other mean that nothing was committed in between.
/// A mark is valid only on a writable connection whose store is in
/// rollback-journal mode: anywhere else nothing can be told without a
/// transaction.
struct StoreMark {
    bool valid = false;
    uint32_t changeCounter = 0;
    uint64_t ownWrites = 0;

    /// Whether both marks are valid and equal.
    bool Matches(const StoreMark& other) const {
        return valid && other.valid && ownWrites == other.ownWrites &&
               changeCounter == other.changeCounter;
    }
};
