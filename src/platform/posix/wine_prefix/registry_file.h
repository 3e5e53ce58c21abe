// One registry file of a Wine prefix (system.reg, user.reg, userdef.reg) as
// a tree of keys: read lazily from the file's text, changed in memory, and
// written back whole by SaveRegistryFile (registry_file_writer.h).
//
// Loading only checks the header and finds where the key lines are. A lookup
// reads the paths of the key lines below where it starts, once for a whole
// path, and as little of each as tells them apart; a listing does the same
// for one key's subkeys; a key's own section (values, class, link) is read
// when it is first asked for. So reading one value of a 3 MB system.reg
// reads its key lines' first bytes and one section. A section is judged
// whole when it is read, but its values are kept in memory only where a
// change or the file's own order needs them: the values of a key that Wine
// wrote (one section, in Wine's order) are read from the text again, one at
// a time, so that a key of any number of values costs the memory of a small
// one. What cannot be read exactly, as Wine's loader would read it, is an
// error wherever it turns up. VisitKeys goes over every key, reading each in
// full and letting go of it once its subtree is done: ReadAll finds every
// such error with it, and SaveRegistryFile writes with it, so that a write
// of a file of any number of keys keeps few of them in memory at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/posix/wine_prefix/file_header.h"
#include "platform/posix/wine_prefix/file_lines.h"
#include "platform/posix/wine_prefix/file_value.h"
#include "platform/posix/wine_prefix/key_line_index.h"

/// A key of a file: a small number that names the same key for the life of
/// the CRegistryFile, even after the key is deleted. kRootKey is the key that
/// the file's paths are relative to.
using FileKeyId = uint32_t;
constexpr FileKeyId kRootKey = 0;

/// The outcome of a call on a CRegistryFile.
enum class FileStatus {
    kDone,
    kNotFound,    ///< no such subkey or value
    kKeyDeleted,  ///< the key was deleted (or the id was never handed out)
    kHasSubkeys,  ///< a key with subkeys cannot be deleted
    kIsRoot,      ///< the root key cannot be deleted
    kUnreadable,  ///< a part of the file cannot be read exactly: see Error()
};

/// A registry file's keys and values. Names are UTF-16 and compare in any
/// case as Wine's do (registry_text.h); times are FILETIME counts; every `now` is
/// the time that a change (or, for Load, the loading) happens at.
class CRegistryFile {
  public:
    /// Takes `text`, which must stay unchanged and in place while this object
    /// reads it (the caller maps the file), checks its header, reads its
    /// #arch and the root line (";; All keys relative to ROOT"), and finds its
    /// key lines. `now` is the root's time and that of key lines without one,
    /// as Wine gives them when it loads. Returns kDone or kUnreadable.
    FileStatus Load(std::string_view text, int64_t now);

    /// Why the file cannot be read, after a kUnreadable; every call after one
    /// answers kUnreadable again.
    const FileError& Error() const { return error_; }

    /// The size of the text that Load took.
    size_t LoadedSize() const { return text_.size(); }

    FileArch Arch() const { return arch_; }
    void SetArch(FileArch arch) { arch_ = arch; }
    /// The number of the #arch line that Load read; 0 when there was none.
    size_t ArchLine() const { return archLine_; }

    /// The text of the root line after "relative to ", as the file spells it
    /// (REGISTRY\\Machine); empty when there is none.
    const std::string& Root() const { return root_; }

    /// Finds the subkey of `parent` named `name` in any case into `child`.
    /// Returns kDone, kNotFound, kKeyDeleted or kUnreadable.
    FileStatus FindSubkey(FileKeyId parent, std::u16string_view name, FileKeyId& child);

    /// Finds the key at `path` (names in any case) below `parent` with one
    /// read of the lines below it: into `key` the deepest key found, into
    /// `found` how many names of `path` led to it. Returns kDone when all
    /// did, kNotFound when one is missing (a link on the way, which has no
    /// subkeys in the file, is where the caller follows it and goes on), or
    /// kKeyDeleted or kUnreadable.
    FileStatus FindDeepestKey(FileKeyId parent, const std::vector<std::u16string_view>& path,
                              FileKeyId& key, size_t& found);

    /// The subkeys of `key` in Wine's order into `subkeys`, valid until the
    /// next change of the file.
    FileStatus Subkeys(FileKeyId key, const std::vector<FileKeyId>*& subkeys);

    /// The name of a key as first created (empty for the root); any id.
    const std::u16string& Name(FileKeyId key) const;
    /// The parent of a key (the root for the root, or an id never handed out).
    FileKeyId Parent(FileKeyId key) const {
        return key < keys_.size() ? keys_[key].parent : kRootKey;
    }

    /// When `key` or its values or subkeys last changed.
    FileStatus Modified(FileKeyId key, int64_t& modified);

    /// How many values `key` has into `count`.
    FileStatus ValueCount(FileKeyId key, size_t& count);

    /// Value `index` of `key` in Wine's order into `value`, valid until the
    /// next call on the file; kNotFound past the last. Values in the text are
    /// read on from the one read last, or that one again; only an index
    /// before it starts again from the first.
    FileStatus ValueAt(FileKeyId key, size_t index, const FileValue*& value);

    /// The value of `key` named `name` in any case into `value`, valid until
    /// the next call on the file. Returns kNotFound when there is none.
    FileStatus FindValue(FileKeyId key, std::u16string_view name, const FileValue*& value);

    /// Appends value `index` of `key` to `out` as Wine writes it (Wine's
    /// order, as ValueAt counts). A value still in the text is copied from
    /// its line a part at a time, `pass` called after each part, so that no
    /// value is held whole. Returns kDone, kNotFound past the last, or
    /// kUnreadable.
    FileStatus AppendValueAt(FileKeyId key, size_t index, std::string& out,
                             const std::function<void()>& pass);

    /// Whether `key` is a symbolic link (#link): its SymbolicLinkValue names
    /// the key it stands for, which the caller opens in its place.
    FileStatus IsLink(FileKeyId key, bool& link);

    /// The class of `key` into `className`, null when it has none.
    FileStatus Class(FileKeyId key, const std::u16string*& className);

    /// Creates the subkey `name` of `parent`, or finds it when it exists in
    /// any case, into `child`; `created` says which. A new key takes `name`'s
    /// case and `now` as its time and its parent's. The caller follows links
    /// and checks names first: this takes a name of any length, and the
    /// caller refuses one longer than kMaxKeyNameLength (name_limits.h).
    FileStatus CreateSubkey(FileKeyId parent, std::u16string_view name, int64_t now,
                            FileKeyId& child, bool& created);

    /// Sets the value `name` of `key`, with `changed` telling whether that
    /// changed the file. A value whose name differs only in case is replaced
    /// and keeps its name; as in Wine, setting a value to the type and data it
    /// has changes nothing, not even the key's time, and keeps no values in
    /// memory that a lookup would not.
    FileStatus SetValue(FileKeyId key, std::u16string_view name, uint32_t type,
                        std::string_view data, int64_t now, bool& changed);

    /// Deletes the value `name` (any case) of `key`; kNotFound when there is none.
    FileStatus DeleteValue(FileKeyId key, std::u16string_view name, int64_t now);

    /// Deletes `key`, which must have no subkeys, with its values; its
    /// parent's time becomes `now`.
    FileStatus DeleteKey(FileKeyId key, int64_t now);

    /// What VisitKeys hands each key to: the key, how deep it lies (the
    /// root 0, its subkeys 1) and its subkeys in Wine's order. Anything but
    /// kDone ends the visit with that answer.
    using KeyVisitor = std::function<FileStatus(FileKeyId key, size_t depth,
                                                const std::vector<FileKeyId>& subkeys)>;

    /// Goes over every key of the file depth first, parent before children,
    /// subkeys in Wine's order, each read in full (its sections, subkeys and
    /// time) before `visit` gets it. The keys that only the visit makes are
    /// let go once their subtree is done, so that the visit costs the memory
    /// of the keys on its way down and their siblings, not that of the file's
    /// keys; an id that it hands out is valid until the visit leaves that key.
    /// Every key made before stays as it was. Returns kDone when every key
    /// was visited, else kUnreadable or what `visit` answered.
    FileStatus VisitKeys(const KeyVisitor& visit);

    /// Reads every part of the file, as VisitKeys does: kDone when the whole
    /// file can be read exactly, else kUnreadable.
    FileStatus ReadAll();

  private:
    /// A value that a key keeps, to be changed: where its line begins in the
    /// text, or (with kHeldValue) which value of held_ it is, for a value
    /// that was changed or merged from several sections. So a key of any
    /// number of values in the text keeps eight bytes for each.
    using KeptValue = uint64_t;
    static constexpr KeptValue kHeldValue = KeptValue{1} << 63;

    /// One key, as much of it as has been read.
    struct Key {
        std::u16string name;
        FileKeyId parent = kRootKey;
        /// The key line that made the key, whose section gives its time.
        uint32_t firstLine = 0;
        /// Once timeKnown.
        int64_t modified = 0;
        /// The key lines at or below it, until it is expanded (the root's: all).
        std::vector<PathRun> rests;
        /// Its own key lines, at their ], in file order, once ownLinesKnown,
        /// until it is both read and expanded.
        std::vector<PathRun> ownLines;
        /// Once expanded, all of them in Wine's order; before, those that
        /// lookups made.
        std::vector<FileKeyId> subkeys;
        /// In Wine's order, once read, unless valuesInText.
        std::vector<KeptValue> values;
        /// With valuesInText, its values are the value lines of its one
        /// section, from valuesStart up to valuesLimit, in Wine's order as
        /// they are: valueCount of them.
        uint32_t valuesStart = 0;
        uint32_t valuesLimit = 0;
        uint32_t valueCount = 0;
        /// Null when it has none: few keys have one.
        std::unique_ptr<std::u16string> className;
        bool deleted = false;
        bool ownLinesKnown = false;
        /// Whether a lookup made it, with all of its `rests`.
        bool madeEarly = false;
        bool expanded = false;
        bool timeKnown = false;
        /// Whether its own sections were read.
        bool read = false;
        bool link = false;
        bool valuesInText = false;
    };

    /// A key on VisitKeys' way down: the next of its subkeys to visit, and,
    /// when the visit expanded it, how many keys there were before, how many
    /// held values once it was read, and for a key made before the visit,
    /// where in the visit's list its state before is kept.
    struct VisitLevel {
        FileKeyId key = kRootKey;
        size_t next = 0;
        bool expandedHere = false;
        size_t keysBefore = 0;
        size_t heldBefore = 0;
        size_t stateBefore = SIZE_MAX;
    };

    /// What a key made before a visit had before the visit expanded it.
    struct UnexpandedKey {
        std::vector<PathRun> rests;
        std::vector<PathRun> ownLines;
        std::vector<FileKeyId> subkeys;
        bool ownLinesKnown = false;
    };

    /// Reads `key` in full for VisitKeys (its subkeys made, its sections and
    /// time read) and adds it to `levels`, keeping in `states` how a key made
    /// before the visit (an id below `madeBefore`) stood. Returns kDone or
    /// kUnreadable.
    FileStatus EnterKey(FileKeyId key, FileKeyId madeBefore, std::vector<VisitLevel>& levels,
                        std::vector<UnexpandedKey>& states);

    /// Takes the last of `levels` off: lets go of the keys and values that
    /// the visit made below it and, for a key made before the visit, puts
    /// it back as it stood.
    void LeaveKey(std::vector<VisitLevel>& levels, std::vector<UnexpandedKey>& states);

    /// The cursor's key when it stands on none.
    static constexpr FileKeyId kNoCursorKey = UINT32_MAX;

    /// Where ValueAt and FindValue are in the text of one key's values: how
    /// many of them it has read, the last one (with its data or not), where
    /// reading it began and where its own line begins, and where the next
    /// begins.
    struct SectionValueCursor {
        FileKeyId key = kNoCursorKey;
        uint32_t read = 0;
        size_t at = 0;
        size_t line = 0;
        size_t next = 0;
        bool withData = false;
        FileValue value;
    };

    /// What Find makes sure of before it hands a key out.
    enum Needs : unsigned {
        kNeedNothing = 0,
        kNeedSections = 1,    ///< its own sections read
        kNeedSubkeys = 2,     ///< its subkeys all made
        kNeedValuesKept = 4,  ///< its values in memory, to be changed (with kNeedSections)
    };

    /// kUnreadable with `error` kept, for this and every later call.
    FileStatus Fail(FileError error);

    /// The key `key`, or null (with `status` set) when it is deleted, unknown
    /// or the file cannot be read; with what `needs` names done.
    Key* Find(FileKeyId key, unsigned needs, FileStatus& status);

    /// Reads the first part of the paths of the key lines at or below `key`
    /// (its own lines found too, if they were not): makes every subkey, with
    /// all of its lines, and sorts them in Wine's order. Returns false when a
    /// line cannot be read.
    bool ExpandSubkeys(FileKeyId key);

    /// Reads the paths of the key lines at or below `key` as far as they
    /// follow `path`: finds the key's own lines, and into `made` the keys of
    /// as many levels of `path` as some line reaches, each made with all of
    /// its lines (those of the last level without its own lines sorted out).
    /// An empty `path` finds the own lines alone. Returns false when a line
    /// cannot be read.
    bool FindPathLines(FileKeyId key, const std::vector<std::u16string_view>& path,
                       std::vector<FileKeyId>& made);

    /// The subkey of `key` named `name` that is known without a pass, or
    /// kRootKey.
    FileKeyId KnownSubkey(const Key& key, std::u16string_view name) const;

    /// Whether any key line goes below `key` (its own lines known).
    bool HasLinesBelow(const Key& key) const;

    /// The first key line in the file that goes below `key`, or UINT32_MAX.
    uint32_t FirstLineBelow(const Key& key) const;

    /// Reads the own sections of `key` (its own lines known).
    bool ReadSections(FileKeyId key);

    /// Value `index` of `key`, whose values are in the text, read with the
    /// cursor, with its data or (kJudged) its name and type alone; null (and
    /// the file failed) when it cannot be read.
    const FileValue* TextValueAt(FileKeyId key, uint32_t index, ValueData data);

    /// Keeps the values of `key` that are in the text as a list, so that
    /// they can change.
    bool KeepValues(FileKeyId key);

    /// Kept value `index` of `key`, with its data or (kJudged) its name and
    /// type alone, valid until the next call; null (and the file failed) when
    /// it cannot be read.
    const FileValue* KeptValueAt(const Key& key, size_t index, ValueData data);

    /// Where among the kept values of `key` the value named `name` is or
    /// would go, with `found` telling which; false when a value cannot be
    /// read.
    bool KeptPlace(const Key& key, std::u16string_view name, size_t& place, bool& found);

    /// Keeps `value` in held_ and gives its entry in a key's values.
    KeptValue Hold(FileValue value);

    /// Works out the time of `key` from the section that made it.
    bool ReadTime(FileKeyId key);

    std::string_view text_;
    int64_t loadTime_ = 0;
    FileArch arch_ = FileArch::kNone;
    size_t archLine_ = 0;
    std::string root_;
    CKeyLineIndex lines_;
    /// The times of the key lines that ReadTime read, by line.
    std::unordered_map<uint32_t, int64_t> lineTimes_;
    std::deque<Key> keys_;  ///< by id; a deque, so that a key stays in place as keys are added
    SectionValueCursor cursor_;
    /// The values that keys keep in memory (KeptValue).
    std::vector<FileValue> held_;
    /// A kept value read from the text (KeptValueAt).
    FileValue keptRead_;
    bool failed_ = false;
    FileError error_;
};
