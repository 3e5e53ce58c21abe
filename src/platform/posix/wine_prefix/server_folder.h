// Where a Wine prefix's wineserver folder lies, and opening it: made as the
// Wine that looks there makes it, from the prefix's file `wineserver` and
// the folders on the way, each checked as server_folder.cpp's section Wine's
// folders says. The wineserver keeps its lock (server_lock.h) in it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/posix/trusted_files.h"
#include "platform/win32.h"

// ---- The server folder ----------------------------------------------------------

// Where Debian's build of Wine (8.0, whose server folder depends on the
// run-time folder, TMPDIR and the prefix's file `wineserver`) keeps a
// prefix's wineserver folder, which holds the server's lock and socket:
//   /run/user/UID/wine/server-DEV-INO      when /run/user/UID opens as a folder;
//   TMP/NAME/server-DEV-INO                else, TMP being $TMPDIR (as it is
//                                          set; relative to the prefix, the
//                                          empty one too) or /tmp, and NAME
//                                          read from the prefix's file
//                                          `wineserver`.
// DEV and INO are the prefix folder's device and inode number. Upstream's
// Wine, and Proton's, use /tmp/.wine-UID/server-DEV-INO instead, and never
// look where Debian's does: vesk holds both locks (CServerLock).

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
/// part checked as the section Wine's folders of server_folder.cpp says.
/// Returns 0 with `folder`; ERROR_ACCESS_DENIED or ERROR_REGISTRY_IO_FAILED
/// with its detail (failure_detail.h).
LONG OpenServerFolder(int prefixFd, const std::string& prefixPath, const struct stat& prefixInfo,
                      const ServerFolderPlaces& places, ServerFolder& folder);

/// Opens upstream's (and Proton's) server folder of the prefix that
/// `prefixInfo` describes, `tmp`/.wine-UID/server-DEV-INO, making what is
/// missing as that Wine makes it (each folder 0700) and checking each part
/// as OpenServerFolder does. Returns as OpenServerFolder does.
LONG OpenUpstreamServerFolder(const struct stat& prefixInfo, const ServerFolderPlaces& places,
                              ServerFolder& folder);

/// OpenUpstreamServerFolder in the open temporary folder `tmpFd` (at
/// `tmpShown`, for messages) of a Wine whose user is `uid`: the temporary
/// folder checked as Wine's base folder (CheckBaseFolder), then .wine-UID and
/// server-DEV-INO opened or made in it as upstream's Wine makes them.
LONG OpenUpstreamServerFolderIn(int tmpFd, const std::string& tmpShown,
                                const struct stat& prefixInfo, uid_t uid, ServerFolder& folder);

// ---- For the lock's other files -------------------------------------------------

/// The folder that Wine makes in /run/user/UID.
constexpr char kRunUserFolder[] = "wine";

/// `name` in the folder at `folder`, joined as Wine joins them: with no
/// second slash after one that ends the folder.
std::string JoinAsWine(const std::string& folder, const std::string& name);

/// The folder that upstream's Wine (and Proton's) makes in the temporary folder, for `uid`.
std::string UpstreamFolderName(uid_t uid);

/// Reads, as it is, the name in the prefix's file `wineserver` below
/// `prefixFd`, making nothing: a regular file of this user's naming one
/// folder. Returns false when there is none such.
bool ReadNameAsItIs(int prefixFd, std::string& name);

/// The permission bits of `mode` as four octal digits, such as "0755".
std::string OctalMode(unsigned mode);

/// Checks the open folder `fd` (at `shown`, for messages) in which, or above
/// which, Wine's folders are made, by the trust rule for folders above a file
/// of this user's (trusted_files.h): it must belong to root or this user, and
/// nobody else may write it unless it is sticky, as /tmp is. Returns 0, or
/// ERROR_ACCESS_DENIED or ERROR_REGISTRY_IO_FAILED with its detail
/// (failure_detail.h).
LONG CheckBaseFolder(int fd, const std::string& shown);
