// The keys a run opens on the hive engine: a path below an open key, the
// user's key of HKEY_CURRENT_USER, and HKEY_CLASSES_ROOT, the user's classes
// merged over the machine's.
#include "platform/posix/failure_detail.h"
#include "platform/posix/hive/hive_engine.h"
#include "platform/posix/hive/hive_engine_shared.h"
#include "platform/posix/hive/user_profiles.h"
#include "platform/posix/run_environment.h"
#include "platform/posix/utf16_text.h"

LONG CHiveEngine::CheckKeyExists(int64_t id) {
    KeyRef ref;
    return Resolve(id, ref);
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
