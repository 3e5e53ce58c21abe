#include "platform/posix/hive/user_profiles.h"

#include "platform/posix/hive/windows_volume.h"

namespace {

/// The names of `path` between its backslashes (and slashes), empty ones left out.
std::vector<std::string> PathNames(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find_first_of("\\/", start), path.size());
        if (end > start) {
            names.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

/// What each variable that a ProfileImagePath begins with stands for, below
/// the volume's root.
struct PathVariable {
    const char* name;
    const char* folder;
};
const PathVariable kPathVariables[] = {
    {"%SystemDrive%", ""},
    {"%SystemRoot%", "Windows"},
    {"%windir%", "Windows"},
};

}  // namespace

bool ProfileFolderOf(const std::string& path, std::vector<std::string>& folder) {
    std::vector<std::string> names = PathNames(path);
    if (names.empty()) {
        return false;
    }
    folder.clear();
    const std::string& first = names[0];
    if (first.size() == 2 && first[1] == ':') {
        // A drive letter: the profiles that Windows keeps on its own volume
        // are all on the system drive, which is the volume here.
    } else {
        bool known = false;
        for (const PathVariable& variable : kPathVariables) {
            if (SameVolumeName(first, variable.name)) {
                known = true;
                if (*variable.folder != '\0') {
                    folder.push_back(variable.folder);
                }
            }
        }
        if (!known) {
            return false;
        }
    }
    folder.insert(folder.end(), names.begin() + 1, names.end());
    return !folder.empty();
}

bool IsServiceSid(const std::string& sid) {
    return SameVolumeName(sid, "S-1-5-18") || SameVolumeName(sid, "S-1-5-19") ||
           SameVolumeName(sid, "S-1-5-20");
}

bool IsTemplateProfileFolder(const std::string& name) {
    static const char* const kTemplates[] = {"Default", "Default User", "All Users",
                                             "Public",  "LocalService", "NetworkService"};
    for (const char* template_name : kTemplates) {
        if (SameVolumeName(name, template_name)) {
            return true;
        }
    }
    return false;
}

namespace {

/// The profiles of people among `profiles`, as a list for a message:
/// "ann (S-1-5-21-...-1001), bob (...)".
std::string ListOf(const std::vector<UserProfile>& profiles) {
    std::string list;
    for (const UserProfile& profile : profiles) {
        if (profile.service) {
            continue;
        }
        list += (list.empty() ? "" : ", ") + profile.FolderName();
        if (!profile.sid.empty()) {
            list += " (" + profile.sid + ")";
        }
    }
    return list;
}

}  // namespace

LONG ChooseUserProfile(const std::vector<UserProfile>& profiles, const char* wanted, size_t& chosen,
                       std::string& refusal) {
    if (wanted != nullptr) {
        for (size_t i = 0; i < profiles.size(); ++i) {
            if (SameVolumeName(profiles[i].FolderName(), wanted) ||
                (!profiles[i].sid.empty() && SameVolumeName(profiles[i].sid, wanted))) {
                chosen = i;
                return ERROR_SUCCESS;
            }
        }
        const std::string list = ListOf(profiles);
        refusal = "VESK_WINDOWS_USER names " + std::string(wanted) +
                  ", but no profile with a hive on the volume has that folder name or SID" +
                  (list.empty() ? std::string(": it has none.") : "; it has " + list + ".");
        return ERROR_FILE_NOT_FOUND;
    }
    size_t people = 0;
    for (size_t i = 0; i < profiles.size(); ++i) {
        if (!profiles[i].service) {
            ++people;
            chosen = i;
        }
    }
    if (people == 1) {
        return ERROR_SUCCESS;
    }
    refusal = people == 0 ? std::string(
                                "HKEY_CURRENT_USER: no profile on the volume has an "
                                "NTUSER.DAT; HKEY_USERS shows what there is.")
                          : "HKEY_CURRENT_USER: the volume has " + std::to_string(people) +
                                " profiles, " + ListOf(profiles) +
                                ": set VESK_WINDOWS_USER to the folder name or SID of one.";
    return ERROR_FILE_NOT_FOUND;
}
