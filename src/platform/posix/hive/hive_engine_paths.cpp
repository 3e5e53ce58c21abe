// Paths through the hive engine's view, one name at a time: the hives
// mounted below the top keys (the profiles found for HKEY_USERS), the links
// the view makes as Windows makes them at boot (CurrentControlSet, Hardware
// Profiles\Current, each profile's Software\Classes), and the keys the hives
// store as links. They live together because each needs the others: a path
// goes through the links and the profiles, which are found by paths.
#include <algorithm>
#include <cstdio>

#include "platform/posix/failure_detail.h"
#include "platform/posix/file_time.h"
#include "platform/posix/hive/hive_engine.h"
#include "platform/posix/hive/hive_engine_shared.h"
#include "platform/posix/hive/hive_names.h"
#include "platform/posix/hive/user_profiles.h"
#include "platform/posix/text_values.h"
#include "platform/posix/utf16_text.h"

namespace {

/// `units` in UTF-8 for a message, whatever they hold.
std::string ForMessage(std::u16string_view units) {
    std::string text;
    return AppendUtf8(units, text) ? text : std::string("?");
}

}  // namespace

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
    const std::vector<std::u16string> parts = LinkTargetNames(data);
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
