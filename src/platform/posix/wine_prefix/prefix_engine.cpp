// The prefix engine in five sections: its files and ids, transactions, keys
// and links, values, and walks.
#include "platform/posix/wine_prefix/prefix_engine.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/posix/failure_detail.h"
#include "platform/posix/file_time.h"
#include "platform/posix/name_limits.h"
#include "platform/posix/text_values.h"
#include "platform/posix/wide_arguments.h"
#include "platform/posix/wine_prefix/registry_file_writer.h"
#include "platform/posix/wine_prefix/registry_text.h"

// ---- Files and ids ------------------------------------------------------------------

namespace {

/// The prefix's files, in the order of CPrefixEngine::files_: what each holds
/// and where it lies below HKEY_USERS.
struct FileRow {
    const char* name;
    const char* root;      ///< the root line as Wine writes it
    const char* hiveName;  ///< its key below HKEY_USERS; null for HKEY_LOCAL_MACHINE's
};
const FileRow kFileRows[3] = {
    {"system.reg", "REGISTRY\\\\Machine", nullptr},
    {"user.reg", "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000", "S-1-5-21-0-0-0-1000"},
    {"userdef.reg", "REGISTRY\\\\User\\\\.Default", ".Default"},
};
constexpr size_t kSystemFile = 0;

/// Ids: the file's key in the low 32 bits, the file's index plus one in the
/// next 8, and from bit 40 on how many times the file was read again before
/// the id was handed out; HKEY_USERS, which no file holds, has an id of its own.
constexpr int64_t kUsersId = int64_t{4} << 32;

/// The index of the file that `id` names a key of (3 and more for none).
size_t FileOfId(int64_t id) {
    return static_cast<size_t>(((id >> 32) & 0xff) - 1);
}

/// The reading of its file that `id` was handed out in.
uint32_t ReadingOfId(int64_t id) {
    return static_cast<uint32_t>(id >> 40);
}

/// The key that `id` names in its file's reading ReadingOfId.
FileKeyId KeyOfId(int64_t id) {
    return static_cast<FileKeyId>(id & 0xffffffff);
}

/// Whether the folders that `a` and `b` describe are the same.
bool SameFolder(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Refuses a write of the registry file `name` of `prefix` that is a link
/// to `place` in another Wine prefix (a folder with a system.reg), whose
/// wineserver would save over the change: vesk holds the prefix's locks
/// alone. Returns 0 otherwise.
LONG RefuseLinkIntoAnotherPrefix(const PrefixFolder& prefix, const char* name,
                                 const FilePlace& place) {
    struct stat system;
    if (SameFolder(place.folderInfo, prefix.info) ||
        fstatat(place.folderFd.Get(), "system.reg", &system, 0) != 0) {
        return ERROR_SUCCESS;
    }
    return FailWith(ERROR_ACCESS_DENIED,
                    "The registry file " + prefix.path + "/" + name + " is a link to " +
                        place.Path() + ", in the Wine prefix " + place.folder +
                        ": a wineserver of that prefix would save over the change, and vesk "
                        "takes the lock of " +
                        prefix.path + " alone. Set WINEPREFIX=" + place.folder +
                        " to change it there.");
}

/// How many links one open follows at most.
constexpr int kMaxLinkDepth = 16;

/// How much of system.reg tells its #arch.
constexpr size_t kHeaderBytes = 512;

/// The architecture of a prefix whose system.reg has the #arch `arch`: a
/// system.reg without one is a 32-bit prefix's.
FileArch PrefixArch(FileArch arch) {
    return arch == FileArch::kNone ? FileArch::kWin32 : arch;
}

}  // namespace

LONG CPrefixEngine::Open(const std::string& prefix) {
    if (open_) {
        return ERROR_SUCCESS;
    }
    const LONG result = OpenPrefixFolder(prefix, prefix_);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    for (size_t i = 0; i < 3; ++i) {
        files_[i] = File();
        files_[i].name = kFileRows[i].name;
        files_[i].root = kFileRows[i].root;
        files_[i].hiveName = kFileRows[i].hiveName;
    }
    archKnown_ = false;
    open_ = true;
    return ERROR_SUCCESS;
}

void CPrefixEngine::Close() {
    lock_.Release();
    lookedForServer_ = false;
    for (File& file : files_) {
        file = File();
    }
    prefix_ = PrefixFolder();
    open_ = false;
    inTransaction_ = false;
    writing_ = false;
}

size_t CPrefixEngine::NameLength(std::string_view name) const {
    std::u16string wide;
    return AppendUtf16(name, wide) ? wide.size() : name.size();
}

int64_t CPrefixEngine::IdOf(size_t index, FileKeyId key) const {
    return (static_cast<int64_t>(files_[index].reading) << 40) |
           (static_cast<int64_t>(index + 1) << 32) | key;
}

void CPrefixEngine::HandOut(int64_t id) {
    const size_t index = FileOfId(id);
    if (index < 3 && KeyOfId(id) != kRootKey) {
        std::vector<int64_t>& handedOut = files_[index].handedOut;
        if (std::find(handedOut.begin(), handedOut.end(), id) == handedOut.end()) {
            handedOut.push_back(id);
        }
    }
}

int64_t CPrefixEngine::TopKeyId(TopKey top) const {
    return top == TopKey::kMachine ? IdOf(kSystemFile, kRootKey) : kUsersId;
}

bool CPrefixEngine::CouldBeBelow(TopKey top, int64_t id) const {
    const bool inSystem = FileOfId(id) == kSystemFile;
    return top == TopKey::kMachine ? inSystem : !inSystem;
}

LONG CPrefixEngine::Answer(File& file, FileStatus status) {
    if (file.file.bytes.Changed()) {
        file.broken = true;
        return FailWith(ERROR_REGISTRY_IO_FAILED, "The registry file " + file.file.place.Path() +
                                                      " was cut short by another program while "
                                                      "vesk read it: run vesk again.");
    }
    switch (status) {
        case FileStatus::kDone:
            return ERROR_SUCCESS;
        case FileStatus::kNotFound:
            return ERROR_FILE_NOT_FOUND;
        case FileStatus::kKeyDeleted:
            return ERROR_KEY_DELETED;
        case FileStatus::kHasSubkeys:
        case FileStatus::kIsRoot:
            return ERROR_ACCESS_DENIED;
        case FileStatus::kUnreadable:
            break;
    }
    const FileError& error = file.tree.Error();
    return FailWith(ERROR_BADDB,
                    "The registry file " + file.file.place.Path() +
                        (error.line == 0 ? "" : " line " + std::to_string(error.line)) + ": " +
                        error.what +
                        ". vesk reads only what Wine reads exactly, and writes "
                        "nothing it did not understand.");
}

LONG CPrefixEngine::Load(size_t index, File*& out) {
    File& file = files_[index];
    out = &file;
    if (file.broken) {
        return FailWith(ERROR_REGISTRY_IO_FAILED, "The registry file " + file.file.place.Path() +
                                                      " could not take a change: run vesk again.");
    }
    if (file.loaded) {
        return ERROR_SUCCESS;
    }
    if (index != kSystemFile && !archKnown_) {
        // Every file of a prefix is of system.reg's architecture: read its
        // header alone, in whole lines.
        std::string start;
        const LONG result =
            ReadPrefixFileStart(prefix_, kFileRows[kSystemFile].name, kHeaderBytes, start);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        if (start.size() == kHeaderBytes) {
            start.resize(start.rfind('\n') + 1);
        }
        FileHeader header;
        FileError error;
        if (ReadFileHeader(start, header, error)) {
            archOfSystem_ = PrefixArch(header.arch);
            archKnown_ = true;
        } else {
            // Read all of system.reg, which says what is wrong with it.
            File* system = nullptr;
            const LONG loaded = Load(kSystemFile, system);
            if (loaded != ERROR_SUCCESS) {
                return loaded;
            }
        }
    }
    // A wineserver serving the prefix holds what it read in memory, and
    // saves over the files: a read looks for one once in a run (a server that
    // starts later reads the files as they are); a write holds its lock.
    LONG result = ERROR_SUCCESS;
    if (!lock_.Held() && !lookedForServer_) {
        result = AwaitNoWineserver(prefix_.fd.Get(), prefix_.path, prefix_.info,
                                   ServerLockSettingsOfThisProcess());
        lookedForServer_ = result == ERROR_SUCCESS;
    }
    if (result == ERROR_SUCCESS) {
        result = ReadPrefixFile(prefix_, file.name, file.file);
    }
    // A file that is a link into another folder: a server there serves it too.
    const FilePlace& place = file.file.place;
    if (result == ERROR_SUCCESS && !SameFolder(place.folderInfo, prefix_.info)) {
        result = AwaitNoWineserver(place.folderFd.Get(), place.folder, place.folderInfo,
                                   ServerLockSettingsOfThisProcess());
    }
    if (result != ERROR_SUCCESS) {
        file.file = PrefixFile();
        return result;
    }
    if (file.tree.Load(file.file.Text(), FileTimeNow()) != FileStatus::kDone) {
        return Answer(file, FileStatus::kUnreadable);
    }
    const std::string path = file.file.place.Path();
    if (file.tree.Root() != file.root) {
        return FailWith(ERROR_BADDB, "The registry file " + path +
                                         " line 2: its keys are relative to " + file.tree.Root() +
                                         ", not " + file.root + ".");
    }
    // Wine takes a file without #arch in any prefix, and writes the prefix's
    // #arch into it when it saves it; a file whose #arch is not the prefix's
    // it ignores.
    const FileArch arch = file.tree.Arch();
    if (index == kSystemFile) {
        archOfSystem_ = PrefixArch(arch);
        archKnown_ = true;
    }
    if (arch != FileArch::kNone && arch != archOfSystem_) {
        return FailWith(ERROR_BADDB,
                        "The registry file " + path + " line " +
                            std::to_string(file.tree.ArchLine()) + ": #arch=" + ArchName(arch) +
                            ", but system.reg makes this a " + ArchName(archOfSystem_) +
                            " prefix: Wine would ignore the file.");
    }
    file.tree.SetArch(archOfSystem_);
    file.loaded = true;
    return ERROR_SUCCESS;
}

LONG CPrefixEngine::Resolve(int64_t id, File*& file, FileKeyId& key) {
    const size_t index = FileOfId(id);
    if (id == kUsersId || index > 2) {
        return ERROR_KEY_DELETED;
    }
    const LONG result = Load(index, file);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    key = KeyOfId(id);
    if (key != kRootKey && ReadingOfId(id) != file->reading) {
        const auto carried = file->carried.find(id);
        if (carried == file->carried.end()) {
            return ERROR_KEY_DELETED;  // gone from the file another program wrote
        }
        key = carried->second;
    }
    return ERROR_SUCCESS;
}

LONG CPrefixEngine::ReadReplacedFiles() {
    for (size_t index = 0; index < 3; ++index) {
        File& file = files_[index];
        if (!file.loaded || !PrefixFileReplaced(prefix_, file.name, file.file)) {
            continue;
        }
        File old = std::move(file);
        file = File();
        file.name = old.name;
        file.root = old.root;
        file.hiveName = old.hiveName;
        file.reading = old.reading + 1;
        file.handedOut = old.handedOut;
        ++version_;
        archKnown_ = archKnown_ && index != kSystemFile;
        File* loaded = nullptr;
        const LONG result = Load(index, loaded);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        // Each key handed out is found again by its path, or is gone.
        for (const int64_t id : old.handedOut) {
            FileKeyId key = KeyOfId(id);
            if (ReadingOfId(id) != old.reading) {
                const auto carried = old.carried.find(id);
                if (carried == old.carried.end()) {
                    continue;
                }
                key = carried->second;
            }
            int64_t modified = 0;
            if (old.tree.Modified(key, modified) != FileStatus::kDone) {
                continue;
            }
            std::vector<std::u16string_view> path;
            for (FileKeyId at = key; at != kRootKey; at = old.tree.Parent(at)) {
                path.push_back(old.tree.Name(at));
            }
            std::reverse(path.begin(), path.end());
            FileKeyId found = kRootKey;
            size_t levels = 0;
            if (file.tree.FindDeepestKey(kRootKey, path, found, levels) == FileStatus::kDone &&
                levels == path.size()) {
                file.carried[id] = found;
            }
        }
    }
    return ERROR_SUCCESS;
}

// ---- Transactions ---------------------------------------------------------------------

LONG CPrefixEngine::Begin(bool write) {
    if (write) {
        // From here to the end of the transaction no wineserver and no other
        // vesk changes the files: what another one wrote before is read again.
        LONG result = lock_.Take(prefix_.fd.Get(), prefix_.path, prefix_.info,
                                 ServerLockSettingsOfThisProcess());
        if (result == ERROR_SUCCESS) {
            result = ReadReplacedFiles();
        }
        if (result != ERROR_SUCCESS) {
            lock_.Release();
            return result;
        }
    }
    inTransaction_ = true;
    writing_ = write;
    return ERROR_SUCCESS;
}

LONG CPrefixEngine::Commit() {
    LONG result = ERROR_SUCCESS;
    for (File& file : files_) {
        if (!file.changed) {
            continue;
        }
        file.changed = false;
        // The file is read, and judged, as the writer makes the new one's
        // text: a part that cannot be read ends the write, and the new file
        // is thrown away.
        result = RefuseLinkIntoAnotherPrefix(prefix_, file.name, file.file.place);
        if (result == ERROR_SUCCESS) {
            result = ReplacePrefixFile(file.file, [&file, this](const PieceWriter& put) {
                const FileStatus saved = SaveRegistryFile(file.tree, put);
                return saved == FileStatus::kDone && !file.file.bytes.Changed()
                           ? ERROR_SUCCESS
                           : Answer(file,
                                    saved == FileStatus::kDone ? FileStatus::kUnreadable : saved);
            });
        }
        if (result != ERROR_SUCCESS) {
            // What is in memory is not what the file holds: use it no more.
            file.broken = true;
            break;
        }
        ++version_;
    }
    lock_.Release();
    inTransaction_ = false;
    writing_ = false;
    return result;
}

void CPrefixEngine::Rollback() {
    for (File& file : files_) {
        if (file.changed) {
            // Changes stay in memory until a commit writes them: these never will.
            file.changed = false;
            file.broken = true;
        }
    }
    lock_.Release();
    inTransaction_ = false;
    writing_ = false;
}

LONG CPrefixEngine::Version(TreeVersion& version) {
    version.dataVersion = version_;
    version.ownWrites = 0;
    return ERROR_SUCCESS;
}

// ---- Keys and links -------------------------------------------------------------------

LONG CPrefixEngine::CheckKeyExists(int64_t id) {
    if (id == kUsersId) {
        return ERROR_SUCCESS;
    }
    int64_t modified = 0;
    return OnKey(id, false,
                 [&](File& file, FileKeyId key) { return file.tree.Modified(key, modified); });
}

LONG CPrefixEngine::FindKeyPath(int64_t from, const KeyPath& parts, int64_t& id) {
    const LONG result = FollowKeyPath(from, parts, false, 0, id);
    if (result == ERROR_SUCCESS) {
        HandOut(id);
    }
    return result;
}

LONG CPrefixEngine::CreateKeyPath(int64_t from, const KeyPath& parts, int64_t& id) {
    const LONG result = FollowKeyPath(from, parts, true, 0, id);
    if (result == ERROR_SUCCESS) {
        HandOut(id);
    }
    return result;
}

LONG CPrefixEngine::FollowLink(File& file, FileKeyId key, int depth, int64_t& id) {
    const FileValue* target = nullptr;
    LONG result = Answer(file, file.tree.FindValue(key, u"SymbolicLinkValue", target));
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // "\Registry\Machine\..." or "\Registry\User\SID\...", in any case.
    const std::vector<std::u16string> parts = LinkTargetNames(target->data);
    if (parts.size() < 2 || !SameName(parts[0], u"Registry")) {
        return ERROR_FILE_NOT_FOUND;
    }
    size_t next = 2;
    if (SameName(parts[1], u"Machine")) {
        id = IdOf(kSystemFile, kRootKey);
    } else if (SameName(parts[1], u"User")) {
        id = kUsersId;
    } else {
        return ERROR_FILE_NOT_FOUND;
    }
    KeyPath rest;
    for (; next < parts.size(); ++next) {
        std::string part;
        if (!AppendUtf8(parts[next], part)) {
            return ERROR_FILE_NOT_FOUND;
        }
        rest.push_back(part);
    }
    if (depth > kMaxLinkDepth) {
        return ERROR_FILE_NOT_FOUND;
    }
    // A link leads to a key that exists: nothing is made through it.
    result = FollowKeyPath(id, rest, false, depth, id);
    return result == ERROR_SUCCESS || result == ERROR_BADDB ? result : ERROR_FILE_NOT_FOUND;
}

LONG CPrefixEngine::FollowKeyPath(int64_t from, const KeyPath& parts, bool create, int depth,
                                  int64_t& id) {
    // Every name is checked before anything is made. A name that is too
    // long stops an open only where the path reaches it, as on the store and
    // under Wine: below a missing level the key is just missing.
    std::vector<std::u16string> names(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!WideName(parts[i], names[i])) {
            return Untranslatable("key name " + parts[i]);
        }
        if (create && names[i].size() > kMaxKeyNameLength) {
            return ERROR_INVALID_PARAMETER;
        }
    }
    int64_t current = from;
    size_t level = 0;
    while (level < names.size()) {
        if (names[level].size() > kMaxKeyNameLength) {
            return ERROR_INVALID_PARAMETER;  // in UTF-16 units, as the files count
        }
        if (current == kUsersId) {
            size_t found = 3;
            for (size_t i = 1; i < 3; ++i) {
                if (SameName(names[level], Utf16(kFileRows[i].hiveName))) {
                    found = i;
                }
            }
            if (found == 3) {
                return create ? FailWith(ERROR_ACCESS_DENIED,
                                         "No registry file of the Wine prefix " + prefix_.path +
                                             " holds keys directly below HKEY_USERS but "
                                             ".Default and the user's own.")
                              : ERROR_FILE_NOT_FOUND;
            }
            current = IdOf(found, kRootKey);
            ++level;
            continue;
        }
        File* file = nullptr;
        FileKeyId key = kRootKey;
        LONG result = Resolve(current, file, key);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        const size_t fileIndex = FileOfId(current);
        // The names up to the next one that is too long, in one read of the
        // key lines below the key. A link has no keys below it in the file, so
        // the lookup stops at one, and it is followed here.
        size_t stop = level;
        while (stop < names.size() && names[stop].size() <= kMaxKeyNameLength) {
            ++stop;
        }
        const std::vector<std::u16string_view> path(names.begin() + static_cast<ptrdiff_t>(level),
                                                    names.begin() + static_cast<ptrdiff_t>(stop));
        FileKeyId deepest = key;
        size_t found = 0;
        const FileStatus status = file->tree.FindDeepestKey(key, path, deepest, found);
        result = Answer(*file, status == FileStatus::kNotFound ? FileStatus::kDone : status);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        level += found;
        if (found > 0) {
            key = deepest;
            current = IdOf(fileIndex, key);
            bool link = false;
            result = Answer(*file, file->tree.IsLink(key, link));
            if (result == ERROR_SUCCESS && link) {
                result = FollowLink(*file, key, depth + 1, current);
            }
            if (result != ERROR_SUCCESS) {
                return result;
            }
            if (link) {
                continue;  // the rest of the path below the key it stands for
            }
        }
        if (status == FileStatus::kDone) {
            continue;
        }
        // names[level] is not below the key.
        if (!create || !writing_) {
            return Answer(*file, FileStatus::kNotFound);
        }
        FileKeyId child = kRootKey;
        bool created = false;
        result = Answer(*file,
                        file->tree.CreateSubkey(key, names[level], FileTimeNow(), child, created));
        file->changed = file->changed || created;
        if (result != ERROR_SUCCESS) {
            return result;
        }
        current = IdOf(fileIndex, child);
        ++level;
    }
    id = current;
    return ERROR_SUCCESS;
}

LONG CPrefixEngine::DeleteKey(int64_t id) {
    if (id == kUsersId) {
        return ERROR_ACCESS_DENIED;
    }
    return OnKey(id, true, [&](File& file, FileKeyId key) {
        return file.tree.DeleteKey(key, FileTimeNow());
    });
}

// ---- Values ---------------------------------------------------------------------------

namespace {

/// Turns the value `value` of a file into what the 8-bit functions hand out:
/// its name and text in UTF-8, its data when that holds at most `capacity`
/// bytes. Returns 0 or ERROR_NO_UNICODE_TRANSLATION.
LONG NarrowValue(const FileValue& value, int64_t capacity, StoredValue& out) {
    out.name.clear();
    if (!AppendUtf8(value.name, out.name)) {
        return Untranslatable("name of a value");
    }
    out.type = value.type;
    std::string data;
    if (IsTextType(value.type)) {
        if (!AppendUtf8(UnitsOfUtf16Le(value.data), data)) {
            return Untranslatable("text of the value " + out.name);
        }
    } else {
        data = value.data;
    }
    out.size = data.size();
    out.hasData = capacity >= 0 && out.size <= static_cast<uint64_t>(capacity);
    out.data = out.hasData ? std::move(data) : std::string();
    return ERROR_SUCCESS;
}

}  // namespace

LONG CPrefixEngine::ReadValue(int64_t key, const std::string& name, int64_t capacity,
                              StoredValue& value) {
    if (key == kUsersId) {
        return ERROR_FILE_NOT_FOUND;
    }
    std::u16string wide;
    if (!WideName(name, wide)) {
        return Untranslatable("value name " + name);
    }
    const FileValue* found = nullptr;
    const LONG result = OnKey(
        key, false, [&](File& file, FileKeyId id) { return file.tree.FindValue(id, wide, found); });
    return result != ERROR_SUCCESS ? result : NarrowValue(*found, capacity, value);
}

LONG CPrefixEngine::WriteValue(int64_t key, const std::string& name, DWORD type, const BYTE* data,
                               DWORD size) {
    if (key == kUsersId) {
        return FailWith(ERROR_ACCESS_DENIED, "No registry file of the Wine prefix " + prefix_.path +
                                                 " holds HKEY_USERS' own values.");
    }
    std::u16string wide;
    std::string bytes;
    const LONG wideResult = WideWriteArguments(name, type, data, size, wide, bytes);
    if (wideResult != ERROR_SUCCESS) {
        return wideResult;
    }
    // As in Wine, a value set to what it holds changes nothing: the file is
    // left as it is.
    return OnKey(key, false, [&](File& file, FileKeyId id) {
        bool changed = false;
        const FileStatus status = file.tree.SetValue(id, wide, type, bytes, FileTimeNow(), changed);
        file.changed = file.changed || changed;
        return status;
    });
}

LONG CPrefixEngine::RemoveValue(int64_t key, const std::string& name) {
    if (key == kUsersId) {
        return ERROR_FILE_NOT_FOUND;
    }
    std::u16string wide;
    if (!WideName(name, wide)) {
        return Untranslatable("value name " + name);
    }
    return OnKey(key, true, [&](File& file, FileKeyId id) {
        return file.tree.DeleteValue(id, wide, FileTimeNow());
    });
}

// ---- Walks ----------------------------------------------------------------------------

LONG CPrefixEngine::SubkeyAt(std::unique_ptr<CKeyWalks>&, int64_t key, DWORD index,
                             SubkeyEntry& entry) {
    if (key == kUsersId) {
        // .Default sorts before the user's key, as Wine lists them.
        const size_t order[] = {2, 1};
        if (index >= 2) {
            return ERROR_NO_MORE_ITEMS;
        }
        File* file = nullptr;
        const LONG result = Load(order[index], file);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        entry.name = file->hiveName;
        return Answer(*file, file->tree.Modified(kRootKey, entry.written));
    }
    bool found = false;
    bool named = true;
    const LONG result = OnKey(key, false, [&](File& file, FileKeyId id) {
        const std::vector<FileKeyId>* subkeys = nullptr;
        FileStatus status = file.tree.Subkeys(id, subkeys);
        found = status == FileStatus::kDone && index < subkeys->size();
        if (found) {
            const FileKeyId child = (*subkeys)[index];
            entry.name.clear();
            named = AppendUtf8(file.tree.Name(child), entry.name);
            status = file.tree.Modified(child, entry.written);
        }
        return status;
    });
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (!found) {
        return ERROR_NO_MORE_ITEMS;
    }
    return named ? ERROR_SUCCESS : Untranslatable("name of a subkey");
}

LONG CPrefixEngine::ValueAt(std::unique_ptr<CKeyWalks>&, int64_t key, DWORD index, int64_t capacity,
                            StoredValue& value) {
    if (key == kUsersId) {
        return ERROR_NO_MORE_ITEMS;
    }
    const FileValue* found = nullptr;
    bool past = false;  // past the last value
    const LONG result = OnKey(key, false, [&](File& file, FileKeyId id) {
        const FileStatus status = file.tree.ValueAt(id, index, found);
        past = status == FileStatus::kNotFound;
        return past ? FileStatus::kDone : status;
    });
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return past ? ERROR_NO_MORE_ITEMS : NarrowValue(*found, capacity, value);
}
