// A Wine prefix's own registry files as the engine of a run: the registry of
// Wine and Proton, read and written where Wine keeps it.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/posix/registry_engine.h"
#include "platform/posix/wine_prefix/prefix_files.h"
#include "platform/posix/wine_prefix/registry_file.h"
#include "platform/posix/wine_prefix/server_lock.h"

/// The registry of the prefix $WINEPREFIX: HKEY_LOCAL_MACHINE in system.reg;
/// HKEY_USERS holding .Default (userdef.reg) and the user's key (user.reg),
/// which HKEY_CURRENT_USER is. A file is read once no wineserver serves the
/// prefix; a write transaction holds the locks that a wineserver holds
/// (server_lock.h) from its start to its end, and nothing is held between
/// calls, so that neither a Wine nor another vesk waits on this one's
/// output. Each file is read when a call first needs it, and only as much as
/// the call needs, and read again by a write when another program replaced
/// it meanwhile, the keys of open handles found again by their paths; a
/// write rewrites that file alone, whole, when the call commits. Names and
/// string data are UTF-8 here and UTF-16 in the files.
class CPrefixEngine : public CRegistryEngine {
  public:
    /// Opens the prefix unless it is open: finds and checks it. Returns 0 or
    /// the code of the failure; a failure is not remembered, the next call
    /// tries again.
    LONG Open(const std::string& prefix);
    void Close() override;

    /// The length of the UTF-8 name `name` as the files count it, in UTF-16
    /// units; its length in bytes when it is not valid UTF-8.
    size_t NameLength(std::string_view name) const override;
    /// HKEY_CLASSES_ROOT is HKLM\Software\Classes itself, as in Wine.
    bool ClassesRoot(int64_t&, LONG&) override { return false; }

    bool IsWritable() const override { return true; }
    const std::string& WriteRefusal() const override { return noRefusal_; }
    const std::string& UserKeyName() override { return userKeyName_; }
    int64_t TopKeyId(TopKey top) const override;
    /// HKEY_LOCAL_MACHINE's keys are in system.reg, HKEY_USERS' in the others.
    bool CouldBeBelow(TopKey top, int64_t id) const override;

    LONG Begin(bool write) override;
    LONG Commit() override;
    void Rollback() override;
    bool InTransaction() const override { return inTransaction_; }
    LONG Version(TreeVersion& version) override;

    LONG CheckKeyExists(int64_t id) override;
    LONG FindKeyPath(int64_t from, const KeyPath& parts, int64_t& id) override;
    LONG CreateKeyPath(int64_t from, const KeyPath& parts, int64_t& id) override;
    LONG DeleteKey(int64_t id) override;

    LONG ReadValue(int64_t key, const std::string& name, int64_t capacity,
                   StoredValue& value) override;
    LONG WriteValue(int64_t key, const std::string& name, DWORD type, const BYTE* data,
                    DWORD size) override;
    LONG RemoveValue(int64_t key, const std::string& name) override;

    /// Every answer is in memory: no walk reads ahead.
    bool SubkeyReadAhead(CKeyWalks*, int64_t, DWORD, SubkeyEntry&) override { return false; }
    bool ValueReadAhead(CKeyWalks*, int64_t, DWORD, int64_t, StoredValue&) override {
        return false;
    }
    LONG SubkeyAt(std::unique_ptr<CKeyWalks>& walks, int64_t key, DWORD index,
                  SubkeyEntry& entry) override;
    LONG ValueAt(std::unique_ptr<CKeyWalks>& walks, int64_t key, DWORD index, int64_t capacity,
                 StoredValue& value) override;

    /// One of the prefix's registry files, read on first use.
    struct File {
        const char* name;      ///< system.reg, user.reg, userdef.reg
        const char* root;      ///< what its root line says its keys are relative to
        const char* hiveName;  ///< its key's name below HKEY_USERS; null for system.reg
        bool loaded = false;
        PrefixFile file;
        CRegistryFile tree;
        bool changed = false;  ///< changed in the current write transaction
        bool broken = false;   ///< what is in memory may no longer match the file
        uint32_t reading = 0;  ///< how many times the file was read again, part of its ids
        /// The ids of keys handed out while it was read before, by their keys now.
        std::unordered_map<int64_t, FileKeyId> carried;
        /// Every id of a key of the file handed out, this reading's and earlier ones'.
        std::vector<int64_t> handedOut;
    };

  private:
    /// The file `index` of kFileRows, read and loaded once no wineserver
    /// serves the prefix. Returns 0 or the failure.
    LONG Load(size_t index, File*& file);
    /// Reads again each file that another program replaced since it was
    /// read, carrying the ids handed out to the same keys. Returns 0 or the
    /// failure.
    LONG ReadReplacedFiles();
    /// The id of `key` of the file `index` as it is read now.
    int64_t IdOf(size_t index, FileKeyId key) const;
    /// Keeps `id`, handed out to a caller, to be carried into a new reading.
    void HandOut(int64_t id);
    /// Finds the file and key that `id` names. Returns 0, ERROR_KEY_DELETED
    /// for an id no file hands out, or the failure of reading the file.
    LONG Resolve(int64_t id, File*& file, FileKeyId& key);
    /// Follows the path `parts` from `from`, creating what is missing when
    /// `create`, following links, `depth` of them followed already. Returns
    /// 0 with `id`, or the failure.
    LONG FollowKeyPath(int64_t from, const KeyPath& parts, bool create, int depth, int64_t& id);
    /// The key that the link key `key` of `file` stands for.
    LONG FollowLink(File& file, FileKeyId key, int depth, int64_t& id);
    /// The platform's code for a file's answer, with its detail.
    LONG Answer(File& file, FileStatus status);
    /// Runs `act(file, key)`, a call of a file's tree, on the key that `id`
    /// names, and answers with its outcome; with `changes`, what it did is
    /// the file's change, for the commit to write.
    template <typename Act>
    LONG OnKey(int64_t id, bool changes, Act act);

    PrefixFolder prefix_;
    CServerLock lock_;
    bool lookedForServer_ = false;  ///< whether a read found no wineserver serving the prefix
    bool open_ = false;
    File files_[3] = {};
    bool inTransaction_ = false;
    bool writing_ = false;
    int64_t version_ = 0;
    FileArch archOfSystem_ = FileArch::kWin32;  ///< the prefix's: system.reg's, win32 when none
    bool archKnown_ = false;
    const std::string userKeyName_ = "S-1-5-21-0-0-0-1000";
    const std::string noRefusal_;
};

template <typename Act>
LONG CPrefixEngine::OnKey(int64_t id, bool changes, Act act) {
    File* file = nullptr;
    FileKeyId key = kRootKey;
    LONG result = Resolve(id, file, key);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    result = Answer(*file, act(*file, key));
    file->changed = file->changed || (changes && result == ERROR_SUCCESS);
    return result;
}
