// A temporary folder of a test's own, and what the tests look at in it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

/// Makes a new folder `stem`-XXXXXX (mode 0700) in $TMPDIR when that is an
/// absolute path, else in /tmp. Returns its path, or "" with errno set.
std::string MakeTestFolder(const char* stem);

/// Removes `path` and everything below it, links as links.
void RemoveTree(const std::string& path);

/// The whole content of a file, or "<missing>".
std::string FileBytes(const std::string& path);

/// The names in a folder, sorted, without "." and "..".
std::vector<std::string> FolderEntries(const std::string& folder);

/// The permission bits of `path` (not following a link), or -1 when missing.
int ModeOf(const std::string& path);

/// Another user's uid, for files given away by root.
constexpr uid_t kOtherUser = 65534;

/// Whether this process runs as root, who can give files to another user.
bool RunningAsRoot();
