// A file replaced whole: a new file made beside it under a temporary name,
// written and synced, then given the file's name, and the folder synced, so
// that at any moment the folder holds the old file or the new one, whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/posix/files/descriptor.h"

/// How many digits MakeTemporaryFile puts after the stem.
constexpr size_t kTemporaryDigits = 6;

/// Makes a new file, named `stem` and kTemporaryDigits digits, in the open folder
/// `folder`: exclusively, never through a link, open for reading and writing,
/// with `mode` whatever the umask. Returns its descriptor and its `name`, or
/// -1 with errno set.
int MakeTemporaryFile(int folder, const std::string& stem, mode_t mode, std::string& name);

/// Removes what a replacement killed before its rename left in `folder`:
/// regular files of this user's named `stem` and kTemporaryDigits digits, as
/// MakeTemporaryFile names them (so "SYSTEM.LOG1" is no leftover of the stem
/// "SYSTEM."). Only for a
/// caller that holds the lock that every writer of the folder's file takes,
/// so that no other writer is making one of them now.
void RemoveLeftoverFiles(int folder, const std::string& stem);

/// How a new file takes its name: over the file that has it, or only where
/// no file has it yet (the one there is kept, and the new one goes).
enum class Placement { kReplace, kKeepExisting };

/// The step of CNewFile::Install that failed.
enum class InstallStep { kName, kDurable };

/// A new file in an open folder, under a temporary name until it is whole.
/// Unless it has taken its final name, its temporary name is removed when it
/// goes out of scope.
class CNewFile {
  public:
    CNewFile() = default;
    ~CNewFile() { Discard(); }
    CNewFile(const CNewFile&) = delete;
    CNewFile& operator=(const CNewFile&) = delete;

    /// Makes the file in `folder`, which must stay open while this object
    /// lives, named `stem` and a few digits, with `mode` (MakeTemporaryFile).
    /// Returns 0 or errno.
    int Make(int folder, const std::string& stem, mode_t mode);

    /// The file's descriptor; -1 once released.
    int Get() const { return fd_.Get(); }
    /// Hands the descriptor over to the caller (who fills the file through
    /// it, as SQLite does); the temporary name stays this object's.
    int ReleaseDescriptor() { return fd_.Release(); }
    /// The file's temporary name in its folder.
    const std::string& TemporaryName() const { return name_; }

    /// Writes `piece` after what was written before it (the first at the
    /// start), for a writer that makes the file piece by piece. Returns 0 or errno.
    int Append(std::string_view piece);
    /// Syncs what was written. Returns 0 or errno.
    int Sync();
    /// Appends `text` (all of the file, for a file written in one piece) and
    /// syncs the file. Returns 0 or errno.
    int WriteAndSync(std::string_view text);

    /// Gives the file the name `name` in its folder as `placement` says,
    /// removes the temporary name if it still has it, and syncs the folder.
    /// Returns 0 (with kKeepExisting, also when another file had the name
    /// and keeps it), or errno with the step that failed in `failed`.
    int Install(const std::string& name, Placement placement, InstallStep& failed);

    /// Removes the temporary name, if it still has one.
    void Discard();

  private:
    /// Gives the file `name` (Install's first step). Returns 0 or errno.
    int TakeName(const std::string& name, Placement placement);

    int folder_ = -1;
    CDescriptor fd_;
    off_t written_ = 0;  ///< where the next piece goes
    std::string name_;   ///< the temporary name; empty once it is gone
};
