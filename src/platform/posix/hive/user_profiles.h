// The users' profiles of an offline Windows installation, and which one is
// HKEY_CURRENT_USER: from SOFTWARE's ProfileList where that hive has one,
// else from the folders that hold an NTUSER.DAT.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

/// One profile with a hive: where its folder lies and what HKEY_USERS calls it.
struct UserProfile {
    std::string keyName;              ///< its key below HKEY_USERS: the SID, else the folder's name
    std::string sid;                  ///< empty where no ProfileList names it
    std::vector<std::string> folder;  ///< its folder's names below the volume's root
    bool service = false;  ///< a service account's: SYSTEM, LOCAL SERVICE, NETWORK SERVICE

    /// The name of its folder (the last part), "" for none.
    std::string FolderName() const { return folder.empty() ? std::string() : folder.back(); }
};

/// The folder names below the volume's root of the profile folder that the
/// ProfileImagePath `path` names ("C:\Users\ann", "%SystemDrive%\Users\ann",
/// "%SystemRoot%\ServiceProfiles\LocalService"), or false for a path that
/// does not lie on the system's own volume as Windows expands it.
bool ProfileFolderOf(const std::string& path, std::vector<std::string>& folder);

/// Whether `sid` is a service account's (S-1-5-18, S-1-5-19, S-1-5-20), whose
/// hive is never the one a person means by HKEY_CURRENT_USER.
bool IsServiceSid(const std::string& sid);

/// Folders under Users (or Documents and Settings) that are no person's
/// profile even when they hold an NTUSER.DAT: the template, and the links of
/// older names.
bool IsTemplateProfileFolder(const std::string& name);

/// Chooses HKEY_CURRENT_USER's profile among `profiles`: the one that `wanted`
/// (VESK_WINDOWS_USER, null when unset) names by its folder's name or its SID,
/// in any case; with none named, the only profile of a person. Returns 0 with
/// its index in `chosen`, or ERROR_FILE_NOT_FOUND with the reason in `refusal`,
/// naming the profiles there are and what to set.
LONG ChooseUserProfile(const std::vector<UserProfile>& profiles, const char* wanted, size_t& chosen,
                       std::string& refusal);
