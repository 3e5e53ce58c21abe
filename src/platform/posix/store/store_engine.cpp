/*
 * Answers the registry engine's calls from one SQLite store file. Open settles the path, makes the
 * store when there is none, and hands the checked file to the one connection that the later calls
 * run on. Key and value calls go on to free functions that take this connection and are meant to
 * run between Begin and Commit or Rollback. Walks tie the two halves together: Begin notes the
 * store's mark, SubkeyAt and ValueAt read under it, and the two ReadAhead calls compare a walk
 * with the mark of the moment.
 */
#include "platform/posix/store/store_engine.h"

#include "platform/posix/failure_detail.h"
#include "platform/posix/store/index_walk.h"
#include "platform/posix/store/key_tree.h"
#include "platform/posix/store/store_file.h"

namespace {

/// The walks of a handle, made on its first walk. Every walk of this process
/// is the store's while the store is its engine.
CStoreWalks& StoreWalks(std::unique_ptr<CKeyWalks>& walks) {
    // The cast below is unchecked, so a non-null `walks` must have been made here.
    if (walks == nullptr) {
        walks = std::make_unique<CStoreWalks>();
    }
    return static_cast<CStoreWalks&>(*walks);
}

}  // namespace

LONG CStoreEngine::Open(const char* named) {
    if (connection_.IsOpen()) {
        return ERROR_SUCCESS;
    }
    ConfigureSqlite();
    std::string path = named != nullptr ? named : "";
    // Only null asks for the search: an empty `named` is passed on as the path.
    if (named == nullptr && !FindStoreLocation(path)) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    // Comes before the creation below, which asks UserKeyName: a name kept from an earlier failed
    // Open would otherwise go into the new store.
    userName_.clear();
    StoreFile file;
    LONG result = OpenStoreFile(path, file);
    // Only a missing file leads to creation; a damaged or refused store is reported and left as it
    // is.
    if (result == ERROR_FILE_NOT_FOUND) {
        ForgetFailureDetail();  // no store yet: that is no failure
        result = CreateStoreFile(path, freshKeys_(UserKeyName()));
        if (result == ERROR_SUCCESS) {
            // CreateStoreFile also succeeds when another process's store got there first, so
            // whichever file is there now goes through the full checks.
            result = OpenStoreFile(path, file);
        }
        if (result == ERROR_FILE_NOT_FOUND) {
            result = ERROR_REGISTRY_IO_FAILED;  // vanished as soon as it was made
        }
    }
    return result == ERROR_SUCCESS ? connection_.OpenStore(file) : result;
}

void CStoreEngine::Close() {
    connection_.Close();
    userName_.clear();
}

const std::string& CStoreEngine::UserKeyName() {
    // Empty stands for not looked up yet. The returned reference changes its content with the next
    // Close or opening.
    if (userName_.empty()) {
        userName_ = CurrentLoginName();
    }
    return userName_;
}

int64_t CStoreEngine::TopKeyId(TopKey top) const {
    return TopKeyRowId(top);
}

LONG CStoreEngine::Begin(bool write) {
    // The mark must not be newer than the rows read under it. If it is noted at change counter 7
    // and another commit makes it 8 before the transaction starts, the later mark differs and the
    // rows are merely read again.
    markAtBegin_ = connection_.Mark();
    return connection_.Begin(write);
}

LONG CStoreEngine::CheckKeyExists(int64_t id) {
    // Without the leading :: the name would find this member, whose parameters do not fit; the
    // same holds for the calls below.
    return ::CheckKeyExists(connection_, id);
}

LONG CStoreEngine::FindKeyPath(int64_t from, const KeyPath& parts, int64_t& id) {
    return ::FindKeyPath(connection_, from, parts, id);
}

LONG CStoreEngine::CreateKeyPath(int64_t from, const KeyPath& parts, int64_t& id) {
    return ::CreateKeyPath(connection_, from, parts, id);
}

LONG CStoreEngine::DeleteKey(int64_t id) {
    return DeleteKeyRow(connection_, id);
}

LONG CStoreEngine::ReadValue(int64_t key, const std::string& name, int64_t capacity,
                             StoredValue& value) {
    return ::ReadValue(connection_, key, name, capacity, value);
}

LONG CStoreEngine::WriteValue(int64_t key, const std::string& name, DWORD type, const BYTE* data,
                              DWORD size) {
    return ::WriteValue(connection_, key, name, type, data, size);
}

LONG CStoreEngine::RemoveValue(int64_t key, const std::string& name) {
    return ::RemoveValue(connection_, key, name);
}

bool CStoreEngine::SubkeyReadAhead(CKeyWalks* walks, int64_t key, DWORD index, SubkeyEntry& entry) {
    // Runs without a transaction, since Mark needs none. On a read-only connection the mark passed
    // is never valid.
    return walks != nullptr && NextReadAhead(static_cast<CStoreWalks*>(walks)->subkeys, key, index,
                                             connection_.Mark(), entry);
}

bool CStoreEngine::ValueReadAhead(CKeyWalks* walks, int64_t key, DWORD index, int64_t capacity,
                                  StoredValue& value) {
    return walks != nullptr && NextReadAhead(static_cast<CStoreWalks*>(walks)->values, key, index,
                                             connection_.Mark(), value, capacity);
}

LONG CStoreEngine::SubkeyAt(std::unique_ptr<CKeyWalks>& walks, int64_t key, DWORD index,
                            SubkeyEntry& entry) {
    TreeVersion version;
    const LONG result = connection_.Version(version);
    // Needs the transaction that Begin opened, as version and mark must both belong to it. When
    // the version cannot be read, no walks are made.
    return result != ERROR_SUCCESS ? result
                                   : EntryAtIndex(connection_, key, index, version, markAtBegin_,
                                                  kNoData, StoreWalks(walks).subkeys, entry);
}

LONG CStoreEngine::ValueAt(std::unique_ptr<CKeyWalks>& walks, int64_t key, DWORD index,
                           int64_t capacity, StoredValue& value) {
    TreeVersion version;
    const LONG result = connection_.Version(version);
    // Unlike subkeys, values carry data, so the caller's capacity goes along where SubkeyAt passes
    // kNoData.
    return result != ERROR_SUCCESS ? result
                                   : EntryAtIndex(connection_, key, index, version, markAtBegin_,
                                                  capacity, StoreWalks(walks).values, value);
}
