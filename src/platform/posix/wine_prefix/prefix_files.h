// The files of a Wine prefix that vesk reads and writes, in three sections:
// the prefix's own folder, its registry files read whole (mapped,
// mapped_file.h), and replaced whole, each reached and checked by the trust rule
// (trusted_files.h) as the store's file is.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/files/mapped_file.h"
#include "platform/posix/trusted_files.h"
#include "platform/win32.h"

// ---- The prefix folder ----------------------------------------------------------

/// How the prefix's files name themselves in refusals.
constexpr const char* kPrefixFileWhat = "registry file";

/// The prefix folder, opened and checked: Wine serves a prefix only to the
/// user who owns it, and so does vesk.
struct PrefixFolder {
    std::string path;
    CDescriptor fd;
    struct stat info;
};

/// Opens the prefix folder `path` ($WINEPREFIX), following the path to it as to a
/// file (FollowPathToFile), and checks it: a folder of this user's that nobody else can
/// write, below folders that others cannot change, holding `system.reg`
/// (which Wine makes on its first start; vesk never makes a prefix). Returns
/// 0 with `folder`, or the code of the refusal with its detail.
LONG OpenPrefixFolder(const std::string& path, PrefixFolder& folder);

// ---- Reading a file -------------------------------------------------------------

/// One registry file of the prefix as it was read: its place (the folder
/// that holds it, after any link), its bytes, mapped (a read of one value of
/// system.reg must not cost the copy of 3 MB), and what a rewrite keeps.
struct PrefixFile {
    FilePlace place;
    CMappedFile bytes;
    mode_t mode = 0600;
    bool oneName = true;  ///< false for a file with a second hard link
    struct stat info {};  ///< fstat of the file as it was read

    /// The file's text.
    std::string_view Text() const { return bytes.Text(); }
};

/// Reads the whole registry file `name` of the prefix: through any symbolic
/// link of root's or this user's, a regular file of this user's that nobody
/// else can write, in a folder as the prefix's. Returns 0 with `file`;
/// ERROR_FILE_NOT_FOUND with a detail that says to run Wine once; or another
/// code with its detail.
LONG ReadPrefixFile(const PrefixFolder& prefix, const char* name, PrefixFile& file);

/// Whether the registry file `name` of `prefix` is no longer the one that
/// `file` was read from: another file in its place, or the same one changed
/// (its size or times), or none that can be reached.
bool PrefixFileReplaced(const PrefixFolder& prefix, const char* name, const PrefixFile& file);

/// Reads the first `size` bytes (or fewer: the whole file) of the registry
/// file `name`, through the same checks: enough for its header.
LONG ReadPrefixFileStart(const PrefixFolder& prefix, const char* name, size_t size,
                         std::string& start);

// ---- Replacing a file -----------------------------------------------------------

/// Takes a new file's text a piece at a time, in order.
using PieceWriter = std::function<void(std::string_view piece)>;

/// Makes a new file's text, handing it to `put` a piece at a time. Returns 0,
/// or the code of the failure with its detail (then no file is replaced).
using FileTextMaker = std::function<LONG(const PieceWriter& put)>;

/// Replaces the file that `file` was read from with the text that `make`
/// makes, written as it comes, so that no more than a piece of it is in
/// memory: a new file in
/// the same folder with the old one's mode, synced, renamed over it, and the
/// folder synced, so that at any moment the folder holds the old file or the
/// new one, whole. A symbolic link to the file stays and leads to the new
/// one. A file with a second hard link is refused: replacing it would part
/// the two names, and rewriting it in place could leave it torn. Returns 0
/// or the code of the failure with its detail. A failure before the rename
/// leaves the old file; a failed sync of the folder after it answers a
/// failure with the new file in place, whose name may not survive a crash.
LONG ReplacePrefixFile(const PrefixFile& file, const FileTextMaker& make);
