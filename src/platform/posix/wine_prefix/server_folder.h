// Where the Wine installed here (Debian's Wine 8) keeps a prefix's wineserver
// folder, which holds the server's lock and socket:
//   /run/user/UID/wine/server-DEV-INO      when /run/user/UID opens as a folder;
//   TMP/NAME/server-DEV-INO                else, TMP being $TMPDIR (as it is
//                                          set; relative to the prefix, the
//                                          empty one too) or /tmp, and NAME
//                                          read from the prefix's file
//                                          `wineserver`.
// DEV and INO are the prefix folder's device and inode number. (Upstream's
// Wine, and Proton's, use /tmp/.wine-UID/server-DEV-INO instead; this one never
// looks there, and vesk only looks for a server there, server_lock.h.)
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/posix/trusted_files.h"
#include "platform/win32.h"

/// Where Wine looks for the folder: from the process's environment, or a
/// private folder of a test's.
struct ServerFolderPlaces {
    std::string runUser = "/run/user";  ///< holds a run-time folder for each user
    uid_t uid = 0;                      ///< whose run-time folder: the real user's, as Wine's
    bool tmpdirSet = false;             ///< whether TMPDIR is set, even to nothing
    std::string tmpdir;                 ///< TMPDIR, when set
    std::string defaultTmp = "/tmp";    ///< the temporary folder when TMPDIR is not set
};

/// The places of this process: /run/user, its real user, its TMPDIR.
ServerFolderPlaces ServerFolderPlacesOfThisProcess();

/// The server folder's name for the prefix folder that `prefixInfo` describes:
/// `server-DEV-INO`, both in lower-case hex without leading zeros.
std::string ServerFolderName(const struct stat& prefixInfo);

/// An open server folder.
struct ServerFolder {
    CDescriptor fd;
    std::string path;  ///< for messages
};

/// Opens the server folder of the prefix folder `prefixFd` (at `prefixPath`,
/// as `prefixInfo` describes it) where Wine looks for it from `places`,
/// making whatever is missing on the way as Wine makes it (each folder 0700;
/// the file `wineserver` and its folder as FindServerName makes them), each
/// part checked as folder_trust.h says. Returns 0 with `folder`;
/// ERROR_ACCESS_DENIED or ERROR_REGISTRY_IO_FAILED with its detail (failure_detail.h).
LONG OpenServerFolder(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo,
                      const ServerFolderPlaces& places, ServerFolder& folder);
