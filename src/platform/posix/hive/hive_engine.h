// The hive files of an offline Windows installation as the engine of a run:
// the registry of a Windows volume mounted under Linux, or of one hive file
// copied out of one, shown as Windows shows it at boot to a 64-bit program.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/hive/hive_mounts.h"
#include "platform/posix/hive/windows_volume.h"
#include "platform/posix/registry_engine.h"

/// The registry of the volume $VESK_WINDOWS (hive_mounts.h says which hive is
/// where). Beside what the files hold it makes the links that Windows makes at
/// boot: HKLM\SYSTEM\CurrentControlSet to the control set that Select's
/// Current names, its Hardware Profiles\Current to the profile that
/// IDConfigDB's CurrentConfig names, and each profile's Software\Classes to
/// its classes hive; each lists after the key's stored subkeys, as Windows
/// lists its volatile keys. HKEY_CLASSES_ROOT is the merged view of the
/// user's classes over the machine's (ClassesRoot). Keys that Windows keeps in
/// memory alone (HARDWARE, the volatile keys) are not there. Names and text
/// are UTF-8 here and UTF-16 in the files; subkeys are listed in the order of
/// the key's subkey list and values in the order of its value list.
class CHiveEngine : public CRegistryEngine {
  public:
    /// Opens the volume or lone hive at `path` unless it is open. Returns 0
    /// or the code of the failure; a failure is not remembered.
    LONG Open(const std::string& path);
    void Close() override;

    /// The length of the UTF-8 name `name` as the hives count it, in UTF-16
    /// units; its length in bytes when it is not valid UTF-8.
    size_t NameLength(std::string_view name) const override;

    bool IsWritable() const override;
    const std::string& WriteRefusal() const override;
    const std::string& UserKeyName() override;
    int64_t TopKeyId(TopKey top) const override;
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

    /// Every answer comes from the mapped hives: no walk reads ahead.
    bool SubkeyReadAhead(CKeyWalks*, int64_t, DWORD, SubkeyEntry&) override { return false; }
    bool ValueReadAhead(CKeyWalks*, int64_t, DWORD, int64_t, StoredValue&) override {
        return false;
    }
    LONG SubkeyAt(std::unique_ptr<CKeyWalks>& walks, int64_t key, DWORD index,
                  SubkeyEntry& entry) override;
    LONG ValueAt(std::unique_ptr<CKeyWalks>& walks, int64_t key, DWORD index, int64_t capacity,
                 StoredValue& value) override;

    /// HKEY_CLASSES_ROOT: the merged view of the current user's classes
    /// (HKCU\Software\Classes) over the machine's (HKLM\SOFTWARE\Classes);
    /// ERROR_FILE_NOT_FOUND when neither is there.
    bool ClassesRoot(int64_t& id, LONG& result) override;

  private:
    /// A key of a mounted hive, or one of the engine's own (a top key, a
    /// merged key of HKEY_CLASSES_ROOT).
    struct KeyRef {
        size_t mount = SIZE_MAX;  ///< SIZE_MAX for the engine's own
        HiveKey cell = hive::kNoCell;
    };
    /// A key of HKEY_CLASSES_ROOT that both the user's and the machine's
    /// classes hold: reads go to the user's, a listing merges both.
    struct MergedKey {
        int64_t user;
        int64_t machine;
    };
    /// The links Windows makes in a SYSTEM hive, found on first use; 0 for
    /// one that is not there.
    struct SystemLinks {
        bool known = false;
        int64_t controlSet = 0;  ///< CurrentControlSet's target
        int64_t profiles = 0;    ///< its Hardware Profiles key
        int64_t current = 0;     ///< Hardware Profiles\Current's target
    };
    /// One link the view makes below a key: its name and its target.
    struct MadeLink {
        const char16_t* name;
        int64_t target;
    };

    /// The id of the key at `cell` of mount `mount`.
    int64_t IdOf(size_t mount, HiveKey cell) const;
    /// The key that `id` names. Returns 0, or ERROR_KEY_DELETED for an id
    /// this engine never handed out.
    LONG Resolve(int64_t id, KeyRef& ref);
    /// Reads key `ref`'s nk.
    LONG Node(const KeyRef& ref, KeyNode& node);
    /// Follows `names` from `from`, through links, `depth` of them followed
    /// already. Returns 0 with `id`, or the failure.
    /// With `create`, makes each missing level (in a write transaction).
    LONG FollowNames(int64_t from, const std::vector<std::u16string>& names, int depth, int64_t& id,
                     bool create = false);
    /// One step along a path: the subkey `name` of `from`, links followed, made
    /// when missing with `create`.
    LONG Step(int64_t from, const std::u16string& name, int depth, int64_t& id,
              bool create = false);
    /// The hive mounted as `name` below a top key.
    LONG MountedRoot(TopKey top, const std::u16string& name, int64_t& id);
    /// The links the view makes below key `id`.
    LONG MadeLinks(int64_t id, std::vector<MadeLink>& links);
    /// The SYSTEM hive's links, for mount `mount`.
    LONG SystemLinksOf(size_t mount, const SystemLinks*& links);
    /// Follows a key stored as a link (its SymbolicLinkValue).
    LONG FollowStoredLink(const KeyRef& ref, const KeyNode& node, int depth, int64_t& id);
    /// The merged key of `user` and `machine`, either 0 when missing: the
    /// other one itself then.
    int64_t Merge(int64_t user, int64_t machine);
    /// The stored subkeys of `id` (not the links the view makes there), in
    /// order, with their names as UTF-16; none for the engine's own keys.
    LONG AllSubkeys(int64_t id, std::vector<std::pair<std::u16string, int64_t>>& subkeys);
    /// The subkeys of a top key (the mounts there), in order.
    LONG TopSubkeys(TopKey top, std::vector<size_t>& mounts);
    /// Finds the profiles and adds their mounts, once.
    LONG FindProfiles();
    /// The DWORD value `name` of the key at `path` below `from`; 0 with
    /// `found` false when either is missing.
    LONG ReadNumber(int64_t from, const std::vector<std::u16string>& path, const char16_t* name,
                    uint32_t& number, bool& found);
    /// The merged view of ClassesRoot.
    LONG ClassesView(int64_t& id);
    /// Says that every write is refused, and why.
    LONG RefuseWrite() const;
    /// The writer of mount `mount`, made on its first write once the hive
    /// may be written (CHiveMounts::Writable); null with the refusal in
    /// `result`.
    CHiveWriter* WriterOf(size_t mount, LONG& result);
    /// The key `id` as a hive's key to change: a merged key's user's key.
    LONG ChangedKey(int64_t id, KeyRef& ref);

    CWindowsVolume volume_;
    CHiveMounts mounts_;
    bool open_ = false;
    bool inTransaction_ = false;
    bool profilesFound_ = false;
    bool userChosen_ = false;
    std::string userKeyName_;  ///< empty when HKEY_CURRENT_USER is refused
    std::string userRefusal_;
    std::vector<MergedKey> merged_;
    std::map<std::pair<int64_t, int64_t>, int64_t> mergedIds_;
    std::map<size_t, SystemLinks> systemLinks_;
    /// The generation of each cell that held a key this process deleted.
    std::map<std::pair<size_t, HiveKey>, int64_t> generations_;
    bool writing_ = false;
    int64_t version_ = 0;  ///< commits of this process
    mutable bool refusalKnown_ = false;
    mutable std::string writeRefusal_;
};
