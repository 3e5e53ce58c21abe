// The private SQLite store as the engine of a run.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/registry_engine.h"
#include "platform/posix/store/sqlite_connection.h"

/// The registry kept in one store file: found from the environment, created
/// on first use, and opened read-write when this process may write the file,
/// else read-only. A walk reads ahead and answers from that while the store's
/// mark shows no commit since.
class CStoreEngine : public CRegistryEngine {
  public:
    /// The keys that a new store of the user `userName` is made with.
    typedef std::vector<FreshKey> (*FreshKeysOf)(const std::string& userName);

    /// An engine that makes a missing store with the keys `freshKeys` gives.
    explicit CStoreEngine(FreshKeysOf freshKeys) : freshKeys_(freshKeys) {}

    /// Opens the store unless it is open: the one at `named`, or where
    /// FindStoreLocation finds it when that is null. Returns 0 or the code of
    /// the failure; a failure is not remembered, the next call tries again.
    LONG Open(const char* named);
    void Close() override;

    /// The store keeps names as UTF-8 and counts them in bytes.
    size_t NameLength(std::string_view name) const override { return name.size(); }
    /// HKEY_CLASSES_ROOT is HKLM\Software\Classes itself.
    bool ClassesRoot(int64_t&, LONG&) override { return false; }

    bool IsWritable() const override { return connection_.IsWritable(); }
    const std::string& WriteRefusal() const override { return connection_.WriteRefusal(); }
    const std::string& UserKeyName() override;
    int64_t TopKeyId(TopKey top) const override;
    /// Every key of the store lies in one tree: any may be below either top.
    bool CouldBeBelow(TopKey, int64_t) const override { return true; }

    LONG Begin(bool write) override;
    LONG Commit() override { return connection_.Commit(); }
    void Rollback() override { connection_.Rollback(); }
    bool InTransaction() const override { return connection_.InTransaction(); }
    LONG Version(TreeVersion& version) override { return connection_.Version(version); }

    LONG CheckKeyExists(int64_t id) override;
    LONG FindKeyPath(int64_t from, const KeyPath& parts, int64_t& id) override;
    LONG CreateKeyPath(int64_t from, const KeyPath& parts, int64_t& id) override;
    LONG DeleteKey(int64_t id) override;

    LONG ReadValue(int64_t key, const std::string& name, int64_t capacity,
                   StoredValue& value) override;
    LONG WriteValue(int64_t key, const std::string& name, DWORD type, const BYTE* data,
                    DWORD size) override;
    LONG RemoveValue(int64_t key, const std::string& name) override;

    bool SubkeyReadAhead(CKeyWalks* walks, int64_t key, DWORD index, SubkeyEntry& entry) override;
    bool ValueReadAhead(CKeyWalks* walks, int64_t key, DWORD index, int64_t capacity,
                        StoredValue& value) override;
    LONG SubkeyAt(std::unique_ptr<CKeyWalks>& walks, int64_t key, DWORD index,
                  SubkeyEntry& entry) override;
    LONG ValueAt(std::unique_ptr<CKeyWalks>& walks, int64_t key, DWORD index, int64_t capacity,
                 StoredValue& value) override;

  private:
    FreshKeysOf freshKeys_;
    CStoreConnection connection_;
    std::string userName_;   ///< looked up anew for every connection: a process may change its user
    StoreMark markAtBegin_;  ///< the store's mark just before the current transaction
};
