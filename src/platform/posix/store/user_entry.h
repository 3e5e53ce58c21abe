// The user's entry in the password database: the login name that names the
// user's key and the home folder that holds the store, found without loading
// the name service into the process.
#pragma once

#include <sys/types.h>

#include <string>

/// The name service's configuration and the password file it reads first.
struct UserEntrySources {
    const char* nsswitch;  ///< /etc/nsswitch.conf
    const char* passwd;    ///< /etc/passwd
    const char* getent;    ///< the name service's own command, /usr/bin/getent
};

/// The system's own sources.
extern const UserEntrySources kSystemUserEntrySources;

/// What the stand-in takes from a user's entry.
struct UserEntry {
    std::string name;
    std::string home;
};

/// Finds the entry of `uid` in `sources.passwd`, but only where the name
/// service would take it from there: its passwd line in `sources.nsswitch`
/// names "files" first, and the file has no compat lines (+ or -). Returns
/// false when the file cannot answer; the name service must then.
bool FindUserInPasswdFile(const UserEntrySources& sources, uid_t uid, UserEntry& entry);

/// Asks the name service, through `sources.getent`, for the entry of `uid`:
/// it may serve users from elsewhere than the password file. Returns false
/// when it has none.
bool FindUserInNameService(const UserEntrySources& sources, uid_t uid, UserEntry& entry);

/// The entry of `uid` from the password file when it can answer, else from
/// the name service. Returns false when neither has one.
bool FindUser(const UserEntrySources& sources, uid_t uid, UserEntry& entry);

/// The login name of `uid` (FindUser), else $USER, else the uid in decimal.
std::string LoginNameOf(uid_t uid, const UserEntrySources& sources);
