// CHiveWriter's commit: how the changes reach the files, in four sections:
//   File chores      whole writes, syncs, the file made longer first
//   The logs         LOG1 and LOG2 found, opened, and read for their newest
//                    sequence number
//   Through the log  the protocol of Windows 8.1 and later
//   Whole file       the hive written whole to a new file that replaces it
//
// Through the log (hives of format 1.5 and later, unless only logs of the old
// kind lie beside them, and older hives beside a log of the new kind, which
// shows that their Windows reads such logs): the pages
// changed since the last commit go as one log entry of sequence number n into
// LOG1, after the log's base block (LOG2, when it holds anything, is emptied
// first, so that no entry of its own can follow ours in a replay); LOG1 is
// synced. The primary's base block is marked dirty (sequence numbers n + 1
// and n, the entry's number being the first that a replay applies) and
// synced; the pages are written in place, the file synced; the base block is
// marked clean (both n + 1, the new bins size and time, its checksum) and
// synced. n is one more than every sequence number in the base block and in
// either log, so that no older entry can ever be replayed over the hive. The
// cost follows the change: the pages changed, two small writes of the base
// block, and four syncs.
//
// A kill at any moment leaves either a clean old hive (before the dirty
// mark), or a dirty hive whose log holds all of the change (Windows, and
// vesk's own reader, replay it at the next load and see the new hive), or the
// clean new hive. A reader that ignores the logs (hivex, reglookup) sees the
// old hive up to the dirty mark and the new one after the clean mark; killed
// between the two, it sees the pages that were written in place by then over
// the old ones, which may not be a consistent hive, until Windows' next boot
// or vesk's next write brings it up to date from the log. That window is as
// long as writing the changed pages takes.
//
// A dirty hive that the image brought up to date from its logs is first made
// clean as Windows would: the replayed pages in place, synced, then the base
// block clean, synced; a kill in between leaves the same dirty hive and logs,
// which replay to the same result. Then the commit goes on as above.
//
// Whole file (older hives with no log of the new kind beside them, and any
// hive beside logs of the old kind alone: Windows before 8.1 reads only logs
// of the old kind, and such a log shows that Windows): the hive, clean and up to date,
// is written to a new file in the same folder, synced, given the primary's
// owner, mode and extended attributes (ntfs-3g keeps a file's Windows security
// and attributes there), renamed over the primary, and the folder synced.
// Every reader sees the old file or the new one; it costs a copy of the hive.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/failure_detail.h"
#include "platform/posix/file_time.h"
#include "platform/posix/files/descriptor.h"
#include "platform/posix/files/file_checks.h"
#include "platform/posix/files/file_paths.h"
#include "platform/posix/files/file_replacement.h"
#include "platform/posix/files/folder_sync.h"
#include "platform/posix/files/whole_file_io.h"
#include "platform/posix/hive/hive_format.h"
#include "platform/posix/hive/hive_image.h"
#include "platform/posix/hive/hive_log_entry.h"
#include "platform/posix/hive/hive_logs.h"
#include "platform/posix/hive/hive_writer.h"

using namespace hive;

namespace {

// ---- File chores ----------------------------------------------------------------

/// Writes all of `size` bytes at `offset` of `fd`. Returns 0 or the failure,
/// its detail naming `path`.
LONG WriteAll(int fd, const void* bytes, size_t size, uint64_t offset, const std::string& path) {
    if (int error = WriteAt(fd, bytes, size, static_cast<off_t>(offset))) {
        return FailWithErrno(error, "The file " + path + " could not be written");
    }
    return ERROR_SUCCESS;
}

/// Reads up to `size` bytes at `offset` of `fd` into `out`, setting `got`.
LONG ReadSome(int fd, void* out, size_t size, uint64_t offset, const std::string& path,
              size_t& got) {
    if (int error = ReadAt(fd, out, size, static_cast<off_t>(offset), got)) {
        return FailWithErrno(error, "The file " + path + " could not be read");
    }
    return ERROR_SUCCESS;
}

LONG Sync(int fd, const std::string& path) {
    if (fsync(fd) != 0) {
        return FailWithErrno(errno, "The file " + path + " could not be synced");
    }
    return ERROR_SUCCESS;
}

/// Makes sure that `fd` has room for `length` bytes before anything of the
/// hive depends on it, so that a full disk stops the write before it starts:
/// the blocks are reserved, or else written as zeros. What lies past the
/// hive's bins size is no part of the hive for any reader.
LONG MakeRoom(int fd, uint64_t length, const std::string& path) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return FailWithErrno(errno, "The file " + path + " could not be examined");
    }
    auto size = static_cast<uint64_t>(info.st_size);
    if (size >= length) {
        return ERROR_SUCCESS;
    }
    int error = posix_fallocate(fd, static_cast<off_t>(size), static_cast<off_t>(length - size));
    if (error == 0) {
        return ERROR_SUCCESS;
    }
    if (error != EOPNOTSUPP && error != EINVAL) {
        return FailWithErrno(error, "The file " + path + " could not be made longer");
    }
    std::vector<uint8_t> zeros(kPageSize);
    for (uint64_t at = size; at < length; at += zeros.size()) {
        auto part = static_cast<size_t>(std::min<uint64_t>(zeros.size(), length - at));
        if (LONG status = WriteAll(fd, zeros.data(), part, at, path)) {
            return status;
        }
    }
    return ERROR_SUCCESS;
}

/// A copy of base block `base` with both sequence numbers (`sequence1`,
/// `sequence2`) and its checksum.
std::vector<uint8_t> BaseWith(const uint8_t* base, uint32_t sequence1, uint32_t sequence2) {
    std::vector<uint8_t> block(base, base + kBaseBlockSize);
    PutLe32(block.data() + kBaseSequence1, sequence1);
    PutLe32(block.data() + kBaseSequence2, sequence2);
    PutLe32(block.data() + kBaseChecksum, BaseBlockChecksum(block.data()));
    return block;
}

// ---- The logs -------------------------------------------------------------------

/// One of the hive's two logs: its name in the folder (empty while there is
/// none), its descriptor once opened, and what it was found to hold.
struct LogFile {
    std::string name;
    std::string path;
    CDescriptor fd;
    uint64_t size = 0;
    bool newKind = false;  ///< its base block is a log's of the new kind
    bool oldKind = false;  ///< its base block is a log's of the old kind
};

/// Opens the existing log `log` for writing, checked as a file beside a hive
/// owned by `owner`: a regular file with one name and the same owner, that
/// nobody else can write where its file system keeps Unix modes.
LONG OpenLog(int folder, uid_t owner, LogFile& log) {
    log.fd.Reset(openat(folder, log.name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!log.fd.IsOpen()) {
        return FailWithErrno(errno, "The hive's log " + log.path + " could not be opened");
    }
    struct stat info {};
    if (fstat(log.fd.Get(), &info) != 0) {
        return FailWithErrno(errno, "The hive's log " + log.path + " could not be examined");
    }
    const FileRule rule{false, owner, true};
    const bool modesSayNothing =
        FaultOfFile(info, rule) == FileFault::kWritableByOthers && !KeepsUnixModes(log.fd.Get());
    if (!modesSayNothing) {
        if (LONG status = CheckFile(log.path, info, rule, "hive's log")) {
            return status;
        }
    }
    log.size = static_cast<uint64_t>(info.st_size);
    uint8_t head[kSectorSize];
    size_t got = 0;
    if (LONG status = ReadSome(log.fd.Get(), head, sizeof head, 0, log.path, got)) {
        return status;
    }
    bool isLog = got == sizeof head && HasSignature(head, "regf", 4);
    uint32_t type = Le32(head + kBaseFileType);
    log.newKind = isLog && type == kFileTypeLogNew;
    log.oldKind = isLog && (type == kFileTypeLog || type == kFileTypeLogAlt);
    return ERROR_SUCCESS;
}

/// The newest sequence number that `log` holds anywhere: in its base block,
/// and in every entry header at a sector boundary, applied or not, whole or
/// torn.
LONG NewestSequenceIn(const LogFile& log, uint32_t& newest) {
    std::vector<uint8_t> chunk(1 << 20);
    for (uint64_t at = 0; at < log.size; at += chunk.size()) {
        size_t got = 0;
        if (LONG status = ReadSome(log.fd.Get(), chunk.data(), chunk.size(), at, log.path, got)) {
            return status;
        }
        for (size_t sector = 0; sector + kEntryHeaderSize <= got; sector += kSectorSize) {
            const uint8_t* bytes = chunk.data() + sector;
            if (at + sector == 0 && HasSignature(bytes, "regf", 4)) {
                newest =
                    std::max({newest, Le32(bytes + kBaseSequence1), Le32(bytes + kBaseSequence2)});
            } else if (HasSignature(bytes, "HvLE", 4)) {
                newest = std::max(newest, Le32(bytes + kEntrySequence));
            }
        }
        if (got < chunk.size()) {
            break;
        }
    }
    return ERROR_SUCCESS;
}

/// The hive's LOG1 and LOG2, found in any case and opened.
struct HiveLogs {
    LogFile log1;
    LogFile log2;
};

LONG OpenLogs(const HiveFiles& files, uid_t owner, HiveLogs& logs) {
    if (LONG status = FindHiveLogNames(files.folder, files.name, logs.log1.name, logs.log2.name)) {
        return status;
    }
    std::string folder = FolderOf(files.path);
    for (LogFile* log : {&logs.log1, &logs.log2}) {
        if (log->name.empty()) {
            continue;
        }
        log->path = Join(folder, log->name);
        if (LONG status = OpenLog(files.folder, owner, *log)) {
            return status;
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace

// ---- Through the log --------------------------------------------------------------

namespace {

/// What one commit works with: the files, the logs, the primary as fstat
/// saw it, and n, the sequence number of the log entry.
struct Commit {
    const HiveFiles* files = nullptr;
    HiveLogs logs;
    struct stat primary {};
    uint32_t sequence = 0;
    int64_t now = 0;  ///< the time the hive is written at
};

/// The hive image with what the commit needs of the writer: the pages as they
/// were before the changes, and those that the replay had changed.
struct ImageState {
    CHiveImage& image;
    const std::map<uint32_t, std::vector<uint8_t>>& saved;
    const std::vector<uint32_t>& replayed;
    bool recovered;

    /// The page `page` of the file (0: the base block) as the image holds it now.
    const uint8_t* Now(uint32_t page) const {
        const uint8_t* bytes = nullptr;
        image.Bytes(static_cast<uint64_t>(page) * kPageSize, kPageSize, "a page", bytes);
        return bytes;
    }
    /// The page as it was before the first change since the last commit.
    const uint8_t* Before(uint32_t page) const {
        auto found = saved.find(page);
        return found != saved.end() ? found->second.data() : Now(page);
    }
};

/// Writes `pages` (page numbers of the file; the base block, 0, left out) in
/// place from `bytesOf`, then syncs the primary.
template <typename BytesOf>
LONG WritePagesInPlace(const HiveFiles& files, const std::vector<uint32_t>& pages,
                       BytesOf bytesOf) {
    for (uint32_t page : pages) {
        if (page == 0) {
            continue;
        }
        if (LONG status = WriteAll(files.primary, bytesOf(page), kPageSize,
                                   static_cast<uint64_t>(page) * kPageSize, files.path)) {
            return status;
        }
    }
    return Sync(files.primary, files.path);
}

/// Writes base block `block` over the primary's and syncs it.
LONG WriteBase(const HiveFiles& files, const std::vector<uint8_t>& block) {
    if (LONG status = WriteAll(files.primary, block.data(), block.size(), 0, files.path)) {
        return status;
    }
    return Sync(files.primary, files.path);
}

/// Makes a dirty hive that the image replayed clean on disk, as Windows
/// does: the replayed pages in place, then the base block clean at n. Sets
/// `diskBase` to the base block the file then has.
LONG WriteReplayedPages(const Commit& commit, const ImageState& state,
                        std::vector<uint8_t>& diskBase) {
    const HiveFiles& files = *commit.files;
    const uint8_t* base = state.Before(0);
    uint64_t length = kBaseBlockSize + static_cast<uint64_t>(Le32(base + kBaseBinsSize));
    if (LONG status = MakeRoom(files.primary, length, files.path)) {
        return status;
    }
    if (LONG status = WritePagesInPlace(files, state.replayed,
                                        [&](uint32_t page) { return state.Before(page); })) {
        return status;
    }
    diskBase = BaseWith(base, commit.sequence, commit.sequence);
    return WriteBase(files, diskBase);
}

/// Opens LOG1 for the entry, making it when the hive has none, and empties
/// LOG2 when it holds anything.
LONG PrepareLogs(Commit& commit) {
    const HiveFiles& files = *commit.files;
    LogFile& log2 = commit.logs.log2;
    if (log2.fd.IsOpen() && log2.size > 0) {
        if (ftruncate(log2.fd.Get(), 0) != 0) {
            return FailWithErrno(errno, "The hive's log " + log2.path + " could not be emptied");
        }
        if (LONG status = Sync(log2.fd.Get(), log2.path)) {
            return status;
        }
    }
    LogFile& log1 = commit.logs.log1;
    if (log1.fd.IsOpen()) {
        return ERROR_SUCCESS;
    }
    log1.name = files.name + ".LOG1";
    log1.path = Join(FolderOf(files.path), log1.name);
    log1.fd.Reset(openat(files.folder, log1.name.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         commit.primary.st_mode & 0666));
    if (!log1.fd.IsOpen()) {
        return FailWithErrno(errno, "The hive's log " + log1.path + " could not be made");
    }
    // Its name must last before anything relies on it.
    if (int error = SyncFolder(files.folder)) {
        return FailWithErrno(error, "The folder of " + files.path + " could not be synced");
    }
    return ERROR_SUCCESS;
}

/// Writes LOG1: the base block the file has now as a log's, then one entry of
/// the pages changed since the last commit. Syncs it.
LONG WriteLog(const Commit& commit, const ImageState& state, const std::vector<uint8_t>& diskBase,
              const std::vector<uint32_t>& pages) {
    const LogFile& log = commit.logs.log1;
    std::vector<LoggedPage> logged;
    logged.reserve(pages.size());
    for (uint32_t page : pages) {
        logged.push_back(LoggedPage{(page - 1) * kPageSize, state.Now(page)});
    }
    LogEntryHeader header;
    header.flags = Le32(state.image.Base() + kBaseFlags);
    header.sequence = commit.sequence;
    header.binsSize = state.image.BinsSize();
    std::vector<uint8_t> entry = MakeLogEntry(header, logged, kSectorSize);
    std::vector<uint8_t> head = MakeLogBaseBlock(diskBase.data(), commit.sequence);
    if (LONG status = WriteAll(log.fd.Get(), head.data(), head.size(), 0, log.path)) {
        return status;
    }
    if (LONG status = WriteAll(log.fd.Get(), entry.data(), entry.size(), kSectorSize, log.path)) {
        return status;
    }
    if (ftruncate(log.fd.Get(), static_cast<off_t>(kSectorSize + entry.size())) != 0) {
        return FailWithErrno(errno, "The hive's log " + log.path + " could not be written");
    }
    return Sync(log.fd.Get(), log.path);
}

LONG CommitThroughLog(Commit& commit, const ImageState& state) {
    const HiveFiles& files = *commit.files;
    std::vector<uint8_t> diskBase(state.Before(0), state.Before(0) + kBaseBlockSize);
    if (state.recovered) {
        if (LONG status = WriteReplayedPages(commit, state, diskBase)) {
            return status;
        }
    }
    std::vector<uint32_t> pages;
    uint32_t limit = static_cast<uint32_t>(state.image.Length() / kPageSize);
    for (const auto& saved : state.saved) {
        if (saved.first != 0 && saved.first < limit) {
            pages.push_back(saved.first);
        }
    }
    if (pages.empty() && state.saved.empty()) {
        return ERROR_SUCCESS;
    }
    if (LONG status = MakeRoom(files.primary, state.image.Length(), files.path)) {
        return status;
    }
    if (LONG status = PrepareLogs(commit)) {
        return status;
    }
    if (LONG status = WriteLog(commit, state, diskBase, pages)) {
        return status;
    }
    uint32_t n = commit.sequence;
    if (LONG status = WriteBase(files, BaseWith(diskBase.data(), n + 1, n))) {
        return status;
    }
    if (LONG status =
            WritePagesInPlace(files, pages, [&](uint32_t page) { return state.Now(page); })) {
        return status;
    }
    std::vector<uint8_t> clean(state.Now(0), state.Now(0) + kBaseBlockSize);
    PutLe64(clean.data() + kBaseWritten, static_cast<uint64_t>(commit.now));
    clean = BaseWith(clean.data(), n + 1, n + 1);
    if (LONG status = WriteBase(files, clean)) {
        return status;
    }
    return state.image.Write(0, clean.data(), clean.size());
}

// ---- Whole file -------------------------------------------------------------------

/// Gives the new file `fd` the extended attributes of the primary `from`, as
/// far as the file system lets it: ntfs-3g keeps a file's Windows security
/// descriptor and attributes (hidden, system) there.
void CopyExtendedAttributes(int from, int fd) {
    ssize_t size = flistxattr(from, nullptr, 0);
    if (size <= 0) {
        return;
    }
    std::vector<char> names(static_cast<size_t>(size));
    size = flistxattr(from, names.data(), names.size());
    for (ssize_t at = 0; at < size;
         at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
        const char* name = names.data() + at;
        ssize_t length = fgetxattr(from, name, nullptr, 0);
        if (length < 0) {
            continue;
        }
        std::vector<char> value(static_cast<size_t>(length));
        length = fgetxattr(from, name, value.data(), value.size());
        if (length >= 0) {
            fsetxattr(fd, name, value.data(), static_cast<size_t>(length), 0);
        }
    }
}

LONG CommitWholeFile(const Commit& commit, const ImageState& state) {
    const HiveFiles& files = *commit.files;
    std::vector<uint8_t> base(state.Now(0), state.Now(0) + kBaseBlockSize);
    PutLe64(base.data() + kBaseWritten, static_cast<uint64_t>(commit.now));
    base = BaseWith(base.data(), commit.sequence, commit.sequence);
    const uint8_t* bins = nullptr;
    if (LONG status = state.image.Bytes(kBaseBlockSize, state.image.BinsSize(), "the bins", bins)) {
        return status;
    }
    // The engine holds the hive's lock, so no other vesk is writing one of
    // them now: these were left by a commit killed before its rename.
    const std::string stem = files.name + ".";
    RemoveLeftoverFiles(files.folder, stem);
    CNewFile file;
    if (int error = file.Make(files.folder, stem, commit.primary.st_mode & 07777)) {
        return FailWithErrno(error, "A new file beside " + files.path + " could not be made");
    }
    std::string path = Join(FolderOf(files.path), file.TemporaryName());
    if (LONG status = WriteAll(file.Get(), base.data(), base.size(), 0, path)) {
        return status;
    }
    if (LONG status = WriteAll(file.Get(), bins, state.image.BinsSize(), kBaseBlockSize, path)) {
        return status;
    }
    // Owner and mode as the primary's, where this user may give them.
    if (fchown(file.Get(), commit.primary.st_uid, commit.primary.st_gid) != 0 && errno != EPERM) {
        return FailWithErrno(errno, "The file " + path + " could not be given its owner");
    }
    fchmod(file.Get(), commit.primary.st_mode & 07777);
    CopyExtendedAttributes(files.primary, file.Get());
    if (LONG status = Sync(file.Get(), path)) {
        return status;
    }
    InstallStep failed = InstallStep::kName;
    if (int error = file.Install(files.name, Placement::kReplace, failed)) {
        return FailWithErrno(error, failed == InstallStep::kName
                                        ? "The hive " + files.path + " could not be replaced"
                                        : "The folder of " + files.path + " could not be synced");
    }
    return state.image.Write(0, base.data(), base.size());
}

}  // namespace

LONG CHiveWriter::Commit(const HiveFiles& files) {
    if (!HasChanges() && !recovered_) {
        return ERROR_SUCCESS;
    }
    if (image_.FileChanged()) {
        // Another program cut the file short under the mapping: what was
        // read since is not the hive, and is never written back.
        Discard();
        return FailWith(ERROR_BADDB, "The registry hive " + files.path +
                                         " was cut short by another program while vesk read it.");
    }
    ::Commit commit;
    commit.files = &files;
    commit.now = FileTimeNow();
    // Hives that keep the first bin's time as a copy of the base block's (all
    // but those of Windows 8.1 and later) keep it so.
    const uint8_t* firstBin = nullptr;
    if (image_.Bytes(kBaseBlockSize, kBinHeaderSize, "the first bin", firstBin) == ERROR_SUCCESS &&
        Le64(firstBin + kBinTimestamp) != 0 &&
        Le64(firstBin + kBinTimestamp) == static_cast<uint64_t>(image_.Written())) {
        uint8_t time[8];
        PutLe64(time, static_cast<uint64_t>(commit.now));
        if (LONG status = cells_.WriteBytes(kBinTimestamp, time, sizeof time)) {
            return status;
        }
    }
    LONG status = ERROR_SUCCESS;
    if (fstat(files.primary, &commit.primary) != 0) {
        status = FailWithErrno(errno, "The hive " + files.path + " could not be examined");
    }
    if (status == ERROR_SUCCESS) {
        status = OpenLogs(files, commit.primary.st_uid, commit.logs);
    }
    uint32_t newest = std::max(image_.Sequence1(), image_.Sequence2());
    for (LogFile* log : {&commit.logs.log1, &commit.logs.log2}) {
        if (status == ERROR_SUCCESS && log->fd.IsOpen()) {
            status = NewestSequenceIn(*log, newest);
        }
    }
    commit.sequence = newest + 1;
    ImageState state{image_, cells_.SavedPages(), replayed_, recovered_};
    if (status == ERROR_SUCCESS) {
        // A log of the new kind shows a Windows that reads them (8.1 and
        // later); one of the old kind alone, a Windows that does not.
        bool newKind = commit.logs.log1.newKind || commit.logs.log2.newKind;
        bool oldKind = commit.logs.log1.oldKind || commit.logs.log2.oldKind;
        bool throughLog = newKind || (image_.Minor() >= 5 && !oldKind);
        status = throughLog ? CommitThroughLog(commit, state) : CommitWholeFile(commit, state);
    }
    if (status != ERROR_SUCCESS) {
        Discard();
        return status;
    }
    cells_.Keep();
    image_.ForgetDirtyPages();
    replayed_.clear();
    recovered_ = false;
    return ERROR_SUCCESS;
}
