// Changes to a hive's image made as Windows' own registry makes them, and
// their durable write, in two sections: the changes and the commit.
//
// Every change works on the image's pages (copy-on-write, hive_image.h) and
// leaves only what Windows' loader accepts: subkey lists sorted by the
// upper-cased name with their hints or hashes (lf, lh; li and ri where the
// hive has them), index roots where a list outgrows one leaf, the parent's
// counts and longest-name fields, the parent's security cell shared and
// counted, names compressed to Latin-1 where every character fits, data
// inline up to 4 bytes, in a cell, or in big-data segments above 16344 bytes
// (format 1.4 and later), cells taken from free space in the bins or from a
// bin appended at the end, freed cells merged with their free neighbours.
//
// Commit writes what changed since the last Commit or Discard as Windows does,
// so that its cost follows the change and a crash at any moment leaves a hive
// that Windows recovers by itself: the dirty pages as one log entry in LOG1,
// synced; the primary's base block marked dirty, synced; the pages in place,
// synced; the base block marked clean, synced (hive_commit.cpp says more,
// and what a reader that ignores the logs sees in between).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/hive/hive_cells.h"
#include "platform/posix/hive/hive_reader.h"
#include "platform/win32.h"

class CHiveImage;

/// A cell's offset from the start of the hive bins data, as the hive's own
/// fields hold it.
using HiveCell = uint32_t;

/// The files that a commit writes, reached and checked by the engine: the
/// folder that holds the primary and its logs, and the primary itself.
struct HiveFiles {
    int folder = -1;   ///< the open folder of the primary and its logs
    int primary = -1;  ///< the primary file, open for reading and writing
    std::string name;  ///< the primary's name in `folder`, as the folder spells it
    std::string path;  ///< the primary's full path, for messages
};

/// Makes the changes to one hive's image and writes them durably. Each change
/// returns 0 or the platform's code with its detail (failure_detail.h):
/// ERROR_BADDB when what it must read is damaged (nothing is changed then),
/// ERROR_NOT_ENOUGH_MEMORY when the hive would outgrow what its format can
/// address. Cells are those of key nodes (nk) that the image's reader found
/// or that CreateSubkey made. Names are UTF-16, compared without regard to
/// case as Windows compares them; the empty value name is the default value.
/// Times are FILETIME counts; no change sets a key's time but CreateSubkey's
/// own key's: the engine calls TouchKey for the keys it marks as written.
class CHiveWriter {
  public:
    /// The writer of `image`, made once for the image's life, right after it
    /// was opened and its logs replayed: the pages that the image holds
    /// changed then are taken for the replay's, which the first commit writes
    /// (a writer made later, after another's Discard, would take the pages
    /// that Discard put back for replayed ones and write them again).
    explicit CHiveWriter(CHiveImage& image);

    // ---- The changes ----------------------------------------------------------

    /// Makes a key `name` below `parent`, which must not have one of that name
    /// in any case (the engine has looked), with `written` as its time and its
    /// parent's security. Returns 0 with its cell in `child`.
    LONG CreateSubkey(HiveCell parent, std::u16string_view name, int64_t written, HiveCell& child);
    /// Deletes key `key`, which has no subkeys (the engine has checked), with
    /// its values, their data, its class name and its share of the security
    /// cell, and takes it out of its parent's list. The root is refused (5).
    LONG DeleteKey(HiveCell key);
    /// Sets the value `name` of `key`: a value whose name differs only in case
    /// is replaced in its place in the list and keeps its name; otherwise the
    /// value is added at the end of the list.
    LONG SetValue(HiveCell key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size);
    /// Deletes the value `name` (any case) of `key`. Returns 0 or
    /// ERROR_FILE_NOT_FOUND.
    LONG DeleteValue(HiveCell key, std::u16string_view name);
    /// Sets the last write time of `key`.
    LONG TouchKey(HiveCell key, int64_t written);

    // ---- The commit -------------------------------------------------------------

    /// Whether anything changed since the last Commit or Discard.
    bool HasChanges() const;
    /// Writes every change since the last Commit or Discard to `files`
    /// durably (see above), the image then holding the new hive as written.
    /// A hive that the image brought up to date from its logs is first written
    /// up to date in place, as Windows would, so that no log applies over it
    /// again. A hive of format 1.3 or 1.4 is written whole to a new file that
    /// replaces the primary (hive_commit.cpp says why). Returns 0, or the code
    /// of the failure (ERROR_REGISTRY_IO_FAILED, ERROR_ACCESS_DENIED) with its
    /// detail, after which the hive on disk reads as before or as after, and
    /// the image as before (Discard has been done).
    LONG Commit(const HiveFiles& files);
    /// Drops every change since the last Commit or Discard from the image.
    void Discard();

  private:
    /// Reads key `key` for a change, checking it is a key node in use.
    LONG ReadKey(HiveCell key, KeyNode& node) const;
    /// Stores the nk fields at `offset` (a 32-bit field) of key `key`.
    LONG SetKeyField(HiveCell key, size_t offset, uint32_t value);
    /// Raises the 16-bit (low half) or 32-bit longest-length field of `key`
    /// at `offset` to `length` when it is smaller.
    LONG RaiseLongest(HiveCell key, size_t offset, uint32_t length, bool lowHalf);
    /// Adds one reference to the sk cell `security` (`delta` 1) or takes one
    /// away (`delta` -1), unlinking and freeing it when none is left.
    LONG ChangeSecurityReferences(uint32_t security, int delta);
    /// Frees value `value` (its vk and its data).
    LONG FreeValue(HiveCell value);

    CHiveImage& image_;
    CHiveCells cells_;
    CHiveReader reader_;
    /// The pages that the logs' replay had changed when the writer was made:
    /// a commit writes them first, as they were then.
    std::vector<uint32_t> replayed_;
    /// Whether the hive on disk is dirty and the image was brought up to date
    /// from its logs.
    bool recovered_ = false;
};
