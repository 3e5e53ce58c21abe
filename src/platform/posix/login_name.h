// The login name that names the user's key, found without the name service
// where /etc/passwd answers as the name service would.
#pragma once

#include <sys/types.h>

#include <string>

/// The name service's configuration and the password file it reads first.
struct LoginNameSources {
    const char* nsswitch;  ///< /etc/nsswitch.conf
    const char* passwd;    ///< /etc/passwd
};

/// The system's own sources.
extern const LoginNameSources kSystemLoginNameSources;

/// Finds the login name of `uid` in `sources.passwd`, but only where the name
/// service would take it from there: its passwd line in `sources.nsswitch`
/// names "files" first, and the file has no compat lines (+ or -). Returns
/// false when the file cannot answer; the name service must then.
bool FindLoginNameInPasswdFile(const LoginNameSources& sources, uid_t uid, std::string& name);

/// The login name of `uid`: from the password file when it can answer, else
/// from the name service (which may serve users from elsewhere), else $USER,
/// else the uid in decimal.
std::string LoginNameOf(uid_t uid, const LoginNameSources& sources);
