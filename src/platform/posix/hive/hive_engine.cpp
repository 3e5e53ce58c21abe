// The hive engine in six sections: ids and the open, writes, the links the
// view makes, keys, values, and walks.
#include "platform/posix/hive/hive_engine.h"

#include <algorithm>
#include <cstdio>

#include "platform/posix/failure_detail.h"
#include "platform/posix/file_time.h"
#include "platform/posix/hive/hive_names.h"
#include "platform/posix/hive/user_profiles.h"
#include "platform/posix/hive/write_guard.h"
#include "platform/posix/run_environment.h"
#include "platform/posix/text_values.h"
#include "platform/posix/utf16_text.h"

// ---- Ids and the open ---------------------------------------------------------------

namespace {

/// Ids: a key's cell in the low 32 bits, its mount's index plus one in the
/// next 16, and above them the cell's generation, which a delete raises, so
/// that the id of a deleted key never names the key that takes its cell. The
/// top keys and the merged keys of HKEY_CLASSES_ROOT have ids below 2^32,
/// which no mount's key has.
constexpr int64_t kMachineId = 1;
constexpr int64_t kUsersId = 2;
constexpr int64_t kFirstMergedId = int64_t{1} << 31;

/// How many links one open follows at most.
constexpr int kMaxLinkDepth = 16;

/// Says that `what` (a name or text) cannot pass between UTF-8 and UTF-16.
LONG Untranslatable(const std::string& what) {
    return FailWith(
        ERROR_NO_UNICODE_TRANSLATION,
        "The " + what + " is not valid UTF-8, or holds a character UTF-8 cannot carry.");
}

/// `units` in UTF-8 for a message, whatever they hold.
std::string ForMessage(std::u16string_view units) {
    std::string text;
    return AppendUtf8(units, text) ? text : std::string("?");
}

}  // namespace

LONG CHiveEngine::Open(const std::string& path) {
    if (open_) {
        return ERROR_SUCCESS;
    }
    const LONG result = volume_.Open(path);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    mounts_.Start(volume_);
    open_ = true;
    return ERROR_SUCCESS;
}

void CHiveEngine::Close() {
    mounts_.Clear();
    volume_ = CWindowsVolume();
    open_ = false;
    inTransaction_ = false;
    profilesFound_ = false;
    userChosen_ = false;
    userKeyName_.clear();
    userRefusal_.clear();
    merged_.clear();
    mergedIds_.clear();
    systemLinks_.clear();
    generations_.clear();
    writing_ = false;
    version_ = 0;
    refusalKnown_ = false;
    writeRefusal_.clear();
}

size_t CHiveEngine::NameLength(std::string_view name) const {
    std::u16string wide;
    return AppendUtf16(name, wide) ? wide.size() : name.size();
}

int64_t CHiveEngine::TopKeyId(TopKey top) const {
    return top == TopKey::kMachine ? kMachineId : kUsersId;
}

bool CHiveEngine::CouldBeBelow(TopKey top, int64_t id) const {
    if (id == kMachineId || id == kUsersId) {
        return id == TopKeyId(top);
    }
    if (id < (int64_t{1} << 32)) {
        return true;  // a merged key: the user's and the machine's
    }
    const size_t mount = static_cast<size_t>(((id >> 32) & 0xffff) - 1);
    return mount >= mounts_.Count() || mounts_.At(mount).top == top;
}

int64_t CHiveEngine::IdOf(size_t mount, HiveKey cell) const {
    const auto generation = generations_.find({mount, cell});
    const int64_t raised = generation == generations_.end() ? 0 : generation->second;
    return (raised << 48) | (static_cast<int64_t>(mount + 1) << 32) | cell;
}

LONG CHiveEngine::Resolve(int64_t id, KeyRef& ref) {
    ref = KeyRef();
    if (id == kMachineId || id == kUsersId || (id >= kFirstMergedId && id < (int64_t{1} << 32))) {
        if (id >= kFirstMergedId && static_cast<size_t>(id - kFirstMergedId) >= merged_.size()) {
            return ERROR_KEY_DELETED;
        }
        return ERROR_SUCCESS;
    }
    const int64_t mount = ((id >> 32) & 0xffff) - 1;
    if (mount < 0 || static_cast<size_t>(mount) >= mounts_.Count()) {
        return ERROR_KEY_DELETED;
    }
    ref.mount = static_cast<size_t>(mount);
    ref.cell = static_cast<HiveKey>(id & 0xffffffff);
    if (IdOf(ref.mount, ref.cell) != id) {
        return ERROR_KEY_DELETED;  // of a generation before its delete
    }
    const LONG result = mounts_.Load(ref.mount);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return mounts_.Real(ref.mount).present ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LONG CHiveEngine::Node(const KeyRef& ref, KeyNode& node) {
    HiveMount& mount = mounts_.Real(ref.mount);
    return CHiveReader(*mount.image).Key(ref.cell, node);
}

// ---- Transactions and writes ----------------------------------------------------------

bool CHiveEngine::IsWritable() const {
    return WriteRefusal().empty();
}

const std::string& CHiveEngine::WriteRefusal() const {
    if (!refusalKnown_) {
        refusalKnown_ = true;
        writeRefusal_ = HibernationRefusal(volume_);
    }
    return writeRefusal_;
}

LONG CHiveEngine::RefuseWrite() const {
    return FailWith(ERROR_ACCESS_DENIED, WriteRefusal());
}

CHiveWriter* CHiveEngine::WriterOf(size_t mount, LONG& result) {
    if (!writing_) {
        result = FailWith(ERROR_ACCESS_DENIED, "A change needs a write transaction.");
        return nullptr;
    }
    result = mounts_.Writable(mount);
    CHiveWriter* writer = result == ERROR_SUCCESS ? mounts_.Real(mount).writer.get() : nullptr;
    if (writer == nullptr && result == ERROR_SUCCESS) {
        result = FailWith(ERROR_ACCESS_DENIED, "The hive has no writer.");
    }
    return writer;
}

LONG CHiveEngine::Begin(bool write) {
    // Whether writes are refused is known from the first transaction on,
    // before anything in it fails: later looks change no failure's detail.
    WriteRefusal();
    if (write && !IsWritable()) {
        return RefuseWrite();
    }
    inTransaction_ = true;
    writing_ = write;
    return ERROR_SUCCESS;
}

LONG CHiveEngine::Commit() {
    const LONG result = writing_ ? mounts_.CommitWriters() : ERROR_SUCCESS;
    if (writing_) {
        ++version_;  // a failed commit may have changed what a handle confirmed
    }
    inTransaction_ = false;
    writing_ = false;
    return result;
}

void CHiveEngine::Rollback() {
    if (writing_) {
        mounts_.DiscardWriters();
        ++version_;
    }
    inTransaction_ = false;
    writing_ = false;
}

LONG CHiveEngine::Version(TreeVersion& version) {
    // Only this process writes the hives while it runs (the lock of each
    // hive it writes, and no other process holding one open for writing).
    version.dataVersion = version_;
    version.ownWrites = 0;
    return ERROR_SUCCESS;
}

LONG CHiveEngine::ChangedKey(int64_t id, KeyRef& ref) {
    LONG result = Resolve(id, ref);
    if (result == ERROR_SUCCESS && ref.mount == SIZE_MAX && id >= kFirstMergedId) {
        // A change through HKEY_CLASSES_ROOT goes where Windows puts it: to
        // the user's key where the user has one.
        result = Resolve(merged_[static_cast<size_t>(id - kFirstMergedId)].user, ref);
    }
    if (result == ERROR_SUCCESS && ref.mount == SIZE_MAX) {
        return FailWith(ERROR_ACCESS_DENIED,
                        "HKEY_LOCAL_MACHINE and HKEY_USERS hold the hives themselves, which no "
                        "hive file holds: vesk changes nothing there but inside a hive.");
    }
    return result;
}

LONG CHiveEngine::CreateKeyPath(int64_t from, const KeyPath& parts, int64_t& id) {
    // Every name is checked before anything is made.
    std::vector<std::u16string> names(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!WideName(parts[i], names[i])) {
            return Untranslatable("key name " + parts[i]);
        }
        if (names[i].size() > kMaxKeyNameLength) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    KeyRef ref;
    const LONG result = Resolve(from, ref);
    return result == ERROR_SUCCESS ? FollowNames(from, names, 0, id, true) : result;
}

LONG CHiveEngine::DeleteKey(int64_t id) {
    KeyRef ref;
    LONG result = ChangedKey(id, ref);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const int64_t key = IdOf(ref.mount, ref.cell);
    HiveMount& mount = mounts_.Real(ref.mount);
    KeyNode node;
    result = Node(ref, node);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    std::vector<MadeLink> links;
    result = MadeLinks(key, links);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (ref.cell == mount.root || node.subkeyCount > 0 || !links.empty()) {
        return ERROR_ACCESS_DENIED;  // a hive's root, or a key with subkeys
    }
    CHiveWriter* writer = WriterOf(ref.mount, result);
    if (writer != nullptr) {
        result = writer->DeleteKey(ref.cell);
    }
    if (writer != nullptr && result == ERROR_SUCCESS) {
        result = writer->TouchKey(node.parent, FileTimeNow());
    }
    if (result == ERROR_SUCCESS) {
        ++generations_[{ref.mount, ref.cell}];
    }
    return result;
}

LONG CHiveEngine::WriteValue(int64_t key, const std::string& name, DWORD type, const BYTE* data,
                             DWORD size) {
    std::u16string wide;
    if (!WideName(name, wide)) {
        return Untranslatable("value name " + name);
    }
    std::string bytes;
    if (!WideValueData(
            IsTextType(type),
            std::string_view(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size),
            bytes)) {
        return Untranslatable("text of the value " + name);
    }
    KeyRef ref;
    LONG result = ChangedKey(key, ref);
    CHiveWriter* writer = result == ERROR_SUCCESS ? WriterOf(ref.mount, result) : nullptr;
    if (writer == nullptr) {
        return result;
    }
    result = writer->SetValue(ref.cell, wide, type, reinterpret_cast<const BYTE*>(bytes.data()),
                              static_cast<DWORD>(bytes.size()));
    return result == ERROR_SUCCESS ? writer->TouchKey(ref.cell, FileTimeNow()) : result;
}

LONG CHiveEngine::RemoveValue(int64_t key, const std::string& name) {
    std::u16string wide;
    if (!WideName(name, wide)) {
        return Untranslatable("value name " + name);
    }
    KeyRef ref;
    LONG result = ChangedKey(key, ref);
    if (result == ERROR_ACCESS_DENIED) {
        ForgetFailureDetail();
        return ERROR_FILE_NOT_FOUND;  // the top keys hold no values
    }
    KeyNode node;
    ValueNode value;
    if (result == ERROR_SUCCESS) {
        result = Node(ref, node);
    }
    if (result == ERROR_SUCCESS) {
        // A missing value is missing whether or not the hive may be written.
        result = CHiveReader(*mounts_.Real(ref.mount).image).FindValue(node, wide, value);
    }
    CHiveWriter* writer = result == ERROR_SUCCESS ? WriterOf(ref.mount, result) : nullptr;
    if (writer == nullptr) {
        return result;
    }
    result = writer->DeleteValue(ref.cell, wide);
    return result == ERROR_SUCCESS ? writer->TouchKey(ref.cell, FileTimeNow()) : result;
}

// ---- The links the view makes ---------------------------------------------------------

LONG CHiveEngine::ReadNumber(int64_t from, const std::vector<std::u16string>& path,
                             const char16_t* name, uint32_t& number, bool& found) {
    found = false;
    int64_t id = 0;
    LONG result = FollowNames(from, path, kMaxLinkDepth, id);
    if (result == ERROR_FILE_NOT_FOUND) {
        ForgetFailureDetail();
        return ERROR_SUCCESS;
    }
    KeyRef ref;
    KeyNode node;
    if (result == ERROR_SUCCESS) {
        result = Resolve(id, ref);
    }
    if (result == ERROR_SUCCESS && ref.mount == SIZE_MAX) {
        return ERROR_SUCCESS;
    }
    if (result == ERROR_SUCCESS) {
        result = Node(ref, node);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const CHiveReader reader(*mounts_.Real(ref.mount).image);
    ValueNode value;
    result = reader.FindValue(node, name, value);
    if (result == ERROR_FILE_NOT_FOUND) {
        ForgetFailureDetail();
        return ERROR_SUCCESS;
    }
    std::string data;
    if (result == ERROR_SUCCESS && value.size == 4) {
        result = reader.ValueData(value, data);
        if (result == ERROR_SUCCESS) {
            number = hive::Le32(reinterpret_cast<const uint8_t*>(data.data()));
            found = true;
        }
    }
    return result;
}

LONG CHiveEngine::SystemLinksOf(size_t mount, const SystemLinks*& out) {
    SystemLinks& links = systemLinks_[mount];
    out = &links;
    if (links.known) {
        return ERROR_SUCCESS;
    }
    // The paths followed below go through no link the view makes: while they run, the
    // hive is taken to have none.
    links.known = true;
    const int64_t root = IdOf(mount, mounts_.Real(mount).root);
    // CurrentControlSet: the control set that Select's Current names.
    uint32_t current = 0;
    bool found = false;
    LONG result = ReadNumber(root, {u"Select"}, u"Current", current, found);
    if (result == ERROR_SUCCESS && found && current <= 999) {
        char name[16];
        std::snprintf(name, sizeof(name), "ControlSet%03u", current);
        int64_t target = 0;
        result = FollowNames(root, {Utf16(name)}, kMaxLinkDepth, target);
        if (result == ERROR_SUCCESS) {
            links.controlSet = target;
        } else if (result == ERROR_FILE_NOT_FOUND) {
            ForgetFailureDetail();
            result = ERROR_SUCCESS;
        }
    }
    // Its Hardware Profiles\Current: the profile that IDConfigDB's
    // CurrentConfig names.
    uint32_t config = 0;
    if (result == ERROR_SUCCESS && links.controlSet != 0) {
        result = ReadNumber(links.controlSet, {u"Control", u"IDConfigDB"}, u"CurrentConfig", config,
                            found);
    }
    if (result == ERROR_SUCCESS && links.controlSet != 0 && found && config <= 9999) {
        int64_t profiles = 0;
        result = FollowNames(links.controlSet, {u"Hardware Profiles"}, kMaxLinkDepth, profiles);
        char name[16];
        std::snprintf(name, sizeof(name), "%04u", config);
        int64_t target = 0;
        if (result == ERROR_SUCCESS) {
            result = FollowNames(profiles, {Utf16(name)}, kMaxLinkDepth, target);
        }
        if (result == ERROR_SUCCESS) {
            links.profiles = profiles;
            links.current = target;
        } else if (result == ERROR_FILE_NOT_FOUND) {
            ForgetFailureDetail();
            result = ERROR_SUCCESS;
        }
    }
    links.known = result == ERROR_SUCCESS;
    return result;
}

LONG CHiveEngine::MadeLinks(int64_t id, std::vector<MadeLink>& links) {
    links.clear();
    KeyRef ref;
    LONG result = Resolve(id, ref);
    if (result != ERROR_SUCCESS || ref.mount == SIZE_MAX) {
        return result;
    }
    HiveMount& mount = mounts_.Real(ref.mount);
    if (mount.role == HiveRole::kSystem) {
        const SystemLinks* system = nullptr;
        result = SystemLinksOf(ref.mount, system);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        if (ref.cell == mount.root && system->controlSet != 0) {
            links.push_back({u"CurrentControlSet", system->controlSet});
        }
        if (id == system->profiles && system->current != 0) {
            links.push_back({u"Current", system->current});
        }
    }
    if (mount.role == HiveRole::kUser && mounts_.At(ref.mount).classes != SIZE_MAX) {
        // Software\Classes of a user's hive is its classes hive.
        const size_t classes = mounts_.At(ref.mount).classes;
        const CHiveReader reader(*mount.image);
        KeyNode root;
        KeyNode software;
        result = reader.Key(mount.root, root);
        if (result == ERROR_SUCCESS) {
            result = reader.FindSubkey(root, u"Software", software);
        }
        if (result == ERROR_FILE_NOT_FOUND) {
            ForgetFailureDetail();
            return ERROR_SUCCESS;
        }
        if (result == ERROR_SUCCESS && software.cell == ref.cell) {
            result = mounts_.Load(classes);
            if (result == ERROR_SUCCESS && mounts_.Real(classes).present) {
                links.push_back({u"Classes", IdOf(classes, mounts_.Real(classes).root)});
            }
        }
    }
    return result;
}

LONG CHiveEngine::FollowStoredLink(const KeyRef& ref, const KeyNode& node, int depth, int64_t& id) {
    const CHiveReader reader(*mounts_.Real(ref.mount).image);
    ValueNode value;
    LONG result = reader.FindValue(node, u"SymbolicLinkValue", value);
    std::string data;
    if (result == ERROR_SUCCESS) {
        result = reader.ValueData(value, data);
    }
    if (result != ERROR_SUCCESS) {
        return result == ERROR_BADDB ? result : ERROR_FILE_NOT_FOUND;
    }
    // "\Registry\Machine\..." or "\Registry\User\...", in any case.
    const std::u16string path = UnitsOfUtf16Le(data);
    std::vector<std::u16string> parts;
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find(u'\\', start), path.size());
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    if (parts.size() < 2 || !SameHiveName(parts[0], u"Registry") || depth > kMaxLinkDepth) {
        return ERROR_FILE_NOT_FOUND;
    }
    int64_t from = 0;
    if (SameHiveName(parts[1], u"Machine")) {
        from = kMachineId;
    } else if (SameHiveName(parts[1], u"User")) {
        from = kUsersId;
    } else {
        return ERROR_FILE_NOT_FOUND;
    }
    const std::vector<std::u16string> rest(parts.begin() + 2, parts.end());
    result = FollowNames(from, rest, depth, id);
    return result == ERROR_SUCCESS || result == ERROR_BADDB ? result : ERROR_FILE_NOT_FOUND;
}

int64_t CHiveEngine::Merge(int64_t user, int64_t machine) {
    if (user == 0 || machine == 0) {
        return user != 0 ? user : machine;
    }
    const auto known = mergedIds_.find({user, machine});
    if (known != mergedIds_.end()) {
        return known->second;
    }
    const int64_t id = kFirstMergedId + static_cast<int64_t>(merged_.size());
    merged_.push_back({user, machine});
    mergedIds_[{user, machine}] = id;
    return id;
}

bool CHiveEngine::ClassesRoot(int64_t& id, LONG& result) {
    result = ClassesView(id);
    return true;
}

LONG CHiveEngine::ClassesView(int64_t& id) {
    int64_t machine = 0;
    LONG result = FollowNames(kMachineId, {u"SOFTWARE", u"Classes"}, 0, machine);
    if (result == ERROR_FILE_NOT_FOUND) {
        ForgetFailureDetail();
        machine = 0;
    } else if (result != ERROR_SUCCESS) {
        return result;
    }
    int64_t user = 0;
    const std::string& userName = UserKeyName();
    if (!userName.empty()) {
        result = FollowNames(kUsersId, {Utf16(userName), u"Software", u"Classes"}, 0, user);
        if (result == ERROR_FILE_NOT_FOUND) {
            ForgetFailureDetail();
            user = 0;
        } else if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    id = Merge(user, machine);
    return id == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

// ---- Keys ---------------------------------------------------------------------------

LONG CHiveEngine::FindProfiles() {
    if (profilesFound_) {
        return ERROR_SUCCESS;
    }
    if (volume_.IsLoneHive()) {
        profilesFound_ = true;
        return ERROR_SUCCESS;
    }
    // ProfileList, where SOFTWARE has one: each SID with the folder that its
    // ProfileImagePath names.
    const size_t software = mounts_.WithRole(HiveRole::kSoftware);
    const size_t defaultHive = mounts_.Find(TopKey::kUsers, u".DEFAULT");
    int64_t list = 0;
    LONG result = FollowNames(
        kMachineId, {u"SOFTWARE", u"Microsoft", u"Windows NT", u"CurrentVersion", u"ProfileList"},
        kMaxLinkDepth, list);
    bool listed = result == ERROR_SUCCESS && software != SIZE_MAX;
    if (result == ERROR_FILE_NOT_FOUND) {
        ForgetFailureDetail();
        result = ERROR_SUCCESS;
    }
    std::vector<std::pair<std::u16string, int64_t>> sids;
    if (listed) {
        result = AllSubkeys(list, sids);
    }
    for (const auto& [sidUnits, sidKey] : sids) {
        if (result != ERROR_SUCCESS) {
            break;
        }
        std::string sid;
        if (!AppendUtf8(sidUnits, sid)) {
            continue;
        }
        if (SameVolumeName(sid, "S-1-5-18")) {
            // The system account's hive is the one mounted as .DEFAULT.
            mounts_.AddAlias("S-1-5-18", defaultHive);
            continue;
        }
        StoredValue path;
        result = ReadValue(sidKey, "ProfileImagePath", 1 << 16, path);
        if (result == ERROR_FILE_NOT_FOUND) {
            ForgetFailureDetail();
            result = ERROR_SUCCESS;
            continue;
        }
        std::vector<std::string> folder;
        if (result == ERROR_SUCCESS && IsTextType(path.type) && path.hasData &&
            ProfileFolderOf(path.data.substr(0, path.data.find('\0')), folder)) {
            mounts_.AddProfile(sid, folder);
        }
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (!listed) {
        // Else the folders that hold an NTUSER.DAT, named by the folder.
        for (const char* top : {"Users", "Documents and Settings"}) {
            VolumeEntry folder;
            LONG opened = volume_.OpenFolder({top}, folder);
            std::vector<std::string> names;
            if (opened == ERROR_SUCCESS) {
                opened = volume_.ListFolders(folder, names);
            }
            if (opened == ERROR_FILE_NOT_FOUND) {
                ForgetFailureDetail();
                continue;
            }
            if (opened != ERROR_SUCCESS) {
                return opened;
            }
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                if (!IsTemplateProfileFolder(name) &&
                    mounts_.Find(TopKey::kUsers, Utf16(name)) == SIZE_MAX) {
                    mounts_.AddProfile(name, {NameOf(folder.path), name});
                }
            }
        }
    }
    profilesFound_ = true;
    return ERROR_SUCCESS;
}

const std::string& CHiveEngine::UserKeyName() {
    if (userChosen_) {
        return userKeyName_;
    }
    userChosen_ = true;
    userKeyName_.clear();
    LONG result = FindProfiles();
    std::vector<UserProfile> profiles;
    std::vector<size_t> indexes;
    for (size_t i = 0; result == ERROR_SUCCESS && i < mounts_.Count(); ++i) {
        HiveMount& mount = mounts_.At(i);
        const bool user =
            mount.role == HiveRole::kUser ||
            (volume_.IsLoneHive() && mount.top == TopKey::kUsers && mount.keyName != ".DEFAULT");
        if (!user || mount.sameAs != SIZE_MAX) {
            continue;
        }
        // A profile whose hive cannot be read is still a profile: its
        // failure is told when it is used.
        if (mounts_.Load(i) == ERROR_SUCCESS && !mount.present) {
            continue;
        }
        ForgetFailureDetail();
        UserProfile profile;
        profile.keyName = mount.keyName;
        profile.sid = mount.role == HiveRole::kUser && mount.keyName.rfind("S-", 0) == 0
                          ? mount.keyName
                          : std::string();
        profile.folder =
            mount.folder.empty() ? std::vector<std::string>{mount.keyName} : mount.folder;
        profile.service = IsServiceSid(profile.sid);
        profiles.push_back(profile);
        indexes.push_back(i);
    }
    if (result != ERROR_SUCCESS) {
        const char* detail = FailureDetail(static_cast<DWORD>(result));
        userRefusal_ = detail != nullptr ? detail : "The profiles could not be read.";
        return userKeyName_;
    }
    size_t chosen = 0;
    if (ChooseUserProfile(profiles, NonEmptyEnvironment("VESK_WINDOWS_USER"), chosen,
                          userRefusal_) == ERROR_SUCCESS) {
        userKeyName_ = profiles[chosen].keyName;
    }
    return userKeyName_;
}

LONG CHiveEngine::CheckKeyExists(int64_t id) {
    KeyRef ref;
    return Resolve(id, ref);
}

LONG CHiveEngine::MountedRoot(TopKey top, const std::u16string& name, int64_t& id) {
    if (top == TopKey::kUsers) {
        if (name.empty()) {
            // HKEY_CURRENT_USER when no profile could be chosen.
            return FailWith(ERROR_FILE_NOT_FOUND, userRefusal_);
        }
        const LONG result = FindProfiles();
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    const size_t index = mounts_.Find(top, name);
    if (index == SIZE_MAX) {
        return ERROR_FILE_NOT_FOUND;
    }
    const LONG result = mounts_.Load(index);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    HiveMount& mount = mounts_.Real(index);
    if (!mount.present) {
        return ERROR_FILE_NOT_FOUND;
    }
    const size_t real = mounts_.At(index).sameAs == SIZE_MAX ? index : mounts_.At(index).sameAs;
    id = IdOf(real, mount.root);
    return ERROR_SUCCESS;
}

LONG CHiveEngine::Step(int64_t from, const std::u16string& name, int depth, int64_t& id,
                       bool create) {
    if (from == kMachineId || from == kUsersId) {
        const LONG result =
            MountedRoot(from == kMachineId ? TopKey::kMachine : TopKey::kUsers, name, id);
        if (result == ERROR_FILE_NOT_FOUND && create && !name.empty()) {
            return FailWith(ERROR_ACCESS_DENIED,
                            "No hive of " + volume_.Root().path + " is mounted there as " +
                                ForMessage(name) +
                                ": below HKEY_LOCAL_MACHINE and HKEY_USERS are the hives alone.");
        }
        return result;
    }
    if (from >= kFirstMergedId && from < (int64_t{1} << 32)) {
        const MergedKey both = merged_[static_cast<size_t>(from - kFirstMergedId)];
        int64_t user = 0;
        int64_t machine = 0;
        LONG result = Step(both.user, name, depth, user);
        if (result == ERROR_FILE_NOT_FOUND) {
            ForgetFailureDetail();
            user = 0;
        } else if (result != ERROR_SUCCESS) {
            return result;
        }
        result = Step(both.machine, name, depth, machine);
        if (result == ERROR_FILE_NOT_FOUND) {
            ForgetFailureDetail();
            machine = 0;
        } else if (result != ERROR_SUCCESS) {
            return result;
        }
        if (user == 0 && machine == 0 && create) {
            // Made where Windows makes a key that HKEY_CLASSES_ROOT gains: in
            // the machine's classes (a value goes to the user's key, when the
            // user has one: ChangedKey).
            return Step(both.machine, name, depth, id, true);
        }
        id = Merge(user, machine);
        return id == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    }
    std::vector<MadeLink> links;
    LONG result = MadeLinks(from, links);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    for (const MadeLink& link : links) {
        if (SameHiveName(link.name, name)) {
            id = link.target;
            return ERROR_SUCCESS;
        }
    }
    KeyRef ref;
    KeyNode node;
    result = Resolve(from, ref);
    if (result == ERROR_SUCCESS) {
        result = Node(ref, node);
    }
    KeyNode child;
    if (result == ERROR_SUCCESS) {
        result = CHiveReader(*mounts_.Real(ref.mount).image).FindSubkey(node, name, child);
    }
    if (result == ERROR_FILE_NOT_FOUND && create) {
        // Made with the name as given, its parent marked as written.
        ForgetFailureDetail();
        const int64_t now = FileTimeNow();
        HiveCell made = hive::kNoCell;
        CHiveWriter* writer = WriterOf(ref.mount, result);
        if (writer == nullptr) {
            return result;
        }
        result = writer->CreateSubkey(ref.cell, name, now, made);
        if (result == ERROR_SUCCESS) {
            result = writer->TouchKey(ref.cell, now);
        }
        id = IdOf(ref.mount, made);
        return result;
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    id = IdOf(ref.mount, child.cell);
    if ((child.flags & hive::kKeySymbolicLink) != 0) {
        ref.cell = child.cell;
        return FollowStoredLink(ref, child, depth + 1, id);
    }
    return ERROR_SUCCESS;
}

LONG CHiveEngine::FollowNames(int64_t from, const std::vector<std::u16string>& names, int depth,
                              int64_t& id, bool create) {
    int64_t current = from;
    for (const std::u16string& name : names) {
        // A name that is too long stops an open only where the path reaches
        // it, as on the other registries: below a missing level the key is
        // just missing.
        if (name.size() > kMaxKeyNameLength) {
            return ERROR_INVALID_PARAMETER;
        }
        const LONG result = Step(current, name, depth, current, create);
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    id = current;
    return ERROR_SUCCESS;
}

LONG CHiveEngine::FindKeyPath(int64_t from, const KeyPath& parts, int64_t& id) {
    std::vector<std::u16string> names(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!WideName(parts[i], names[i])) {
            return Untranslatable("key name " + parts[i]);
        }
    }
    KeyRef ref;
    const LONG result = Resolve(from, ref);
    return result == ERROR_SUCCESS ? FollowNames(from, names, 0, id) : result;
}

// ---- Values -------------------------------------------------------------------------

namespace {

/// Turns the value `node` of `reader`'s hive into what the 8-bit functions
/// hand out: its name and text in UTF-8, its data when that holds at most
/// `capacity` bytes. Returns 0, ERROR_NO_UNICODE_TRANSLATION or ERROR_BADDB.
LONG NarrowValue(const CHiveReader& reader, const ValueNode& node, int64_t capacity,
                 StoredValue& out) {
    out.name.clear();
    LONG result = AppendHiveText(node.name.ToUnits(), out.name);
    if (result != ERROR_SUCCESS) {
        return Untranslatable("name of a value");
    }
    out.type = node.type;
    out.hasData = false;
    out.data.clear();
    if (!IsTextType(node.type)) {
        out.size = node.size;
        if (capacity < 0 || node.size > static_cast<uint64_t>(capacity)) {
            return ERROR_SUCCESS;  // its size alone: the data is not read
        }
        result = reader.ValueData(node, out.data);
        out.hasData = result == ERROR_SUCCESS;
        return result;
    }
    // Text is measured in UTF-8, so it is read and converted first.
    std::string bytes;
    result = reader.ValueData(node, bytes);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    std::string text;
    if (AppendHiveText(UnitsOfUtf16Le(bytes), text) != ERROR_SUCCESS) {
        return Untranslatable("text of the value " + out.name);
    }
    out.size = text.size();
    out.hasData = capacity >= 0 && out.size <= static_cast<uint64_t>(capacity);
    if (out.hasData) {
        out.data = std::move(text);
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG CHiveEngine::ReadValue(int64_t key, const std::string& name, int64_t capacity,
                            StoredValue& value) {
    std::u16string wide;
    if (!WideName(name, wide)) {
        return Untranslatable("value name " + name);
    }
    KeyRef ref;
    LONG result = Resolve(key, ref);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (ref.mount == SIZE_MAX) {
        if (key < kFirstMergedId) {
            return ERROR_FILE_NOT_FOUND;  // the top keys hold no values
        }
        // A merged key's values are its user's key's.
        return ReadValue(merged_[static_cast<size_t>(key - kFirstMergedId)].user, name, capacity,
                         value);
    }
    KeyNode node;
    result = Node(ref, node);
    const CHiveReader reader(*mounts_.Real(ref.mount).image);
    ValueNode found;
    if (result == ERROR_SUCCESS) {
        result = reader.FindValue(node, wide, found);
    }
    return result == ERROR_SUCCESS ? NarrowValue(reader, found, capacity, value) : result;
}

// ---- Walks --------------------------------------------------------------------------

namespace {

/// The walks of a handle on a merged key: its subkeys, merged once.
class CMergedWalks : public CKeyWalks {
  public:
    int64_t key = 0;
    std::vector<SubkeyEntry> subkeys;
};

}  // namespace

LONG CHiveEngine::TopSubkeys(TopKey top, std::vector<size_t>& mounts) {
    mounts.clear();
    if (top == TopKey::kUsers) {
        const LONG result = FindProfiles();
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    for (const size_t index : mounts_.Below(top)) {
        const LONG result = mounts_.Load(index);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        if (mounts_.Real(index).present) {
            mounts.push_back(index);
        }
    }
    return ERROR_SUCCESS;
}

LONG CHiveEngine::AllSubkeys(int64_t id, std::vector<std::pair<std::u16string, int64_t>>& subkeys) {
    subkeys.clear();
    KeyRef ref;
    LONG result = Resolve(id, ref);
    if (result != ERROR_SUCCESS || ref.mount == SIZE_MAX) {
        return result;
    }
    KeyNode node;
    result = Node(ref, node);
    const CHiveReader reader(*mounts_.Real(ref.mount).image);
    for (uint32_t i = 0; result == ERROR_SUCCESS && i < node.subkeyCount; ++i) {
        KeyNode child;
        result = reader.SubkeyAt(node, i, child);
        if (result == ERROR_SUCCESS) {
            subkeys.emplace_back(child.name.ToUnits(), IdOf(ref.mount, child.cell));
        }
    }
    return result == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : result;
}

LONG CHiveEngine::SubkeyAt(std::unique_ptr<CKeyWalks>& walks, int64_t key, DWORD index,
                           SubkeyEntry& entry) {
    KeyRef ref;
    LONG result = Resolve(key, ref);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (key == kMachineId || key == kUsersId) {
        std::vector<size_t> mounts;
        result = TopSubkeys(key == kMachineId ? TopKey::kMachine : TopKey::kUsers, mounts);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        if (index >= mounts.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        HiveMount& mount = mounts_.Real(mounts[index]);
        entry.name = mounts_.At(mounts[index]).keyName;
        KeyNode node;
        result = CHiveReader(*mount.image).Key(mount.root, node);
        entry.written = node.written;
        return result;
    }
    if (ref.mount == SIZE_MAX) {
        // A merged key: both lists, each in order, merged by name; the
        // user's key where both have one.
        auto* merged = dynamic_cast<CMergedWalks*>(walks.get());
        if (merged == nullptr || merged->key != key) {
            auto made = std::make_unique<CMergedWalks>();
            made->key = key;
            const MergedKey both = merged_[static_cast<size_t>(key - kFirstMergedId)];
            std::vector<SubkeyEntry> lists[2];
            for (int side = 0; side < 2; ++side) {
                std::unique_ptr<CKeyWalks> none;
                SubkeyEntry one;
                for (DWORD i = 0;; ++i) {
                    result = SubkeyAt(none, side == 0 ? both.user : both.machine, i, one);
                    if (result != ERROR_SUCCESS) {
                        break;
                    }
                    lists[side].push_back(one);
                }
                if (result != ERROR_NO_MORE_ITEMS) {
                    return result;
                }
            }
            size_t u = 0;
            size_t m = 0;
            while (u < lists[0].size() || m < lists[1].size()) {
                const int order =
                    u == lists[0].size() ? 1
                    : m == lists[1].size()
                        ? -1
                        : CompareHiveNames(Utf16(lists[0][u].name), Utf16(lists[1][m].name));
                if (order <= 0) {
                    made->subkeys.push_back(lists[0][u++]);
                    m += order == 0 ? 1 : 0;
                } else {
                    made->subkeys.push_back(lists[1][m++]);
                }
            }
            walks = std::move(made);
            merged = static_cast<CMergedWalks*>(walks.get());
        }
        if (index >= merged->subkeys.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        entry = merged->subkeys[index];
        return ERROR_SUCCESS;
    }
    KeyNode node;
    result = Node(ref, node);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const CHiveReader reader(*mounts_.Real(ref.mount).image);
    KeyNode child;
    if (index < node.subkeyCount) {
        result = reader.SubkeyAt(node, index, child);
    } else {
        // The links the view makes, after the stored subkeys, but for one
        // that the file holds as a key of its own.
        std::vector<MadeLink> links;
        result = MadeLinks(key, links);
        DWORD next = node.subkeyCount;
        for (const MadeLink& link : links) {
            if (result != ERROR_SUCCESS) {
                break;
            }
            KeyNode stored;
            const LONG there = reader.FindSubkey(node, link.name, stored);
            if (there == ERROR_SUCCESS) {
                continue;
            }
            if (there != ERROR_FILE_NOT_FOUND) {
                return there;
            }
            ForgetFailureDetail();
            if (next++ == index) {
                KeyRef target;
                result = Resolve(link.target, target);
                if (result == ERROR_SUCCESS) {
                    result = Node(target, child);
                }
                if (result != ERROR_SUCCESS) {
                    return result;
                }
                entry.name.clear();
                AppendUtf8(link.name, entry.name);
                entry.written = child.written;
                return ERROR_SUCCESS;
            }
        }
        return result == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : result;
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    entry.name.clear();
    if (AppendHiveText(child.name.ToUnits(), entry.name) != ERROR_SUCCESS) {
        return Untranslatable("name of a subkey");
    }
    entry.written = child.written;
    return ERROR_SUCCESS;
}

LONG CHiveEngine::ValueAt(std::unique_ptr<CKeyWalks>& walks, int64_t key, DWORD index,
                          int64_t capacity, StoredValue& value) {
    KeyRef ref;
    LONG result = Resolve(key, ref);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (ref.mount == SIZE_MAX) {
        if (key < kFirstMergedId) {
            return ERROR_NO_MORE_ITEMS;
        }
        return ValueAt(walks, merged_[static_cast<size_t>(key - kFirstMergedId)].user, index,
                       capacity, value);
    }
    KeyNode node;
    result = Node(ref, node);
    const CHiveReader reader(*mounts_.Real(ref.mount).image);
    ValueNode found;
    if (result == ERROR_SUCCESS) {
        result = reader.ValueAt(node, index, found);
    }
    return result == ERROR_SUCCESS ? NarrowValue(reader, found, capacity, value) : result;
}
