// The logs' replay in four sections: a log's base block, the entries of the
// new kind, the dirty sectors of the old kind, and the replay that chooses
// between them; and the logs' names beside a hive.
#include "platform/posix/hive/hive_logs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "platform/posix/failure_detail.h"
#include "platform/posix/hive/marvin32.h"
#include "platform/posix/files/mapped_file.h"
#include "platform/posix/trusted_files.h"

using namespace hive;

namespace {

// ---- A log's base block ---------------------------------------------------------

/// One log, mapped, with what its base block says.
struct MappedLog {
    const HiveLogFile* file = nullptr;
    CMappedFile mapping;
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    HiveLogState state;
};

/// Maps `file` and judges its base block: usable when it is a log's (its
/// first sector with "regf", a right checksum, both sequence numbers equal,
/// a log's file type).
LONG MapLog(const HiveLogFile& file, MappedLog& log) {
    log.file = &file;
    log.state.path = file.path;
    struct stat info;
    if (fstat(file.fd, &info) != 0) {
        return FailWithErrno(errno, "The " + std::string(kHiveFileWhat) + " log " + file.path +
                                        " could not be examined");
    }
    log.size = static_cast<uint64_t>(info.st_size);
    if (log.size < kSectorSize) {
        return ERROR_SUCCESS;  // empty (a LOG that Windows keeps only for older systems), or cut
                               // short
    }
    if (!log.mapping.Map(file.fd, static_cast<size_t>(log.size))) {
        return FailWithErrno(errno, "The " + std::string(kHiveFileWhat) + " log " + file.path +
                                        " could not be mapped");
    }
    log.bytes = reinterpret_cast<const uint8_t*>(log.mapping.Text().data());
    const uint32_t type = Le32(log.bytes + kBaseFileType);
    log.state.newKind = type == kFileTypeLogNew;
    log.state.sequence1 = Le32(log.bytes + kBaseSequence1);
    log.state.sequence2 = Le32(log.bytes + kBaseSequence2);
    log.state.usable = HasSignature(log.bytes + kBaseSignature, "regf", 4) &&
                       Le32(log.bytes + kBaseChecksum) == BaseBlockChecksum(log.bytes) &&
                       log.state.sequence1 == log.state.sequence2 &&
                       (type == kFileTypeLogNew || type == kFileTypeLog || type == kFileTypeLogAlt);
    return ERROR_SUCCESS;
}

// ---- Entries of the new kind ------------------------------------------------------

/// One entry of a log of the new kind, checked as Windows checks it.
struct LogEntry {
    const uint8_t* bytes;
    uint32_t size;
    uint32_t sequence;
    uint32_t binsSize;
    uint32_t flags;
    uint32_t pages;
};

/// Reads the entries of `log` from its second sector on, in order, as far as
/// they are sound: each at a sector boundary, with its signature, a size that
/// holds its header and lies inside the log, a bins size that is a multiple
/// of a page, page references and pages inside it, and both hashes right.
/// Windows stops at the first entry that is not; so does this.
std::vector<LogEntry> ReadEntries(const MappedLog& log) {
    std::vector<LogEntry> entries;
    uint64_t at = kSectorSize;
    while (at + kEntryHeaderSize <= log.size) {
        const uint8_t* entry = log.bytes + at;
        const uint32_t size = Le32(entry + kEntrySize);
        if (!HasSignature(entry + kEntrySignature, "HvLE", 4) || size < kSectorSize ||
            size % kSectorSize != 0 || size > log.size - at) {
            break;
        }
        const uint32_t binsSize = Le32(entry + kEntryBinsSize);
        const uint32_t pages = Le32(entry + kEntryPageCount);
        if (binsSize == 0 || binsSize % kPageSize != 0 || binsSize > kMaxBinsSize || pages == 0 ||
            pages > (size - kEntryHeaderSize) / kPageRefSize) {
            break;
        }
        if (Marvin32(entry + kEntryPageRefs, size - kEntryHeaderSize, kMarvinSeed) !=
                Le64(entry + kEntryHash1) ||
            Marvin32(entry, kEntryHash2, kMarvinSeed) != Le64(entry + kEntryHash2)) {
            break;
        }
        // The pages, one after the other after the references, each a whole
        // number of pages inside the bins data it names.
        uint64_t pageBytes = 0;
        bool sound = true;
        for (uint32_t i = 0; i < pages && sound; ++i) {
            const uint8_t* ref = entry + kEntryPageRefs + static_cast<size_t>(i) * kPageRefSize;
            const uint32_t offset = Le32(ref);
            const uint32_t length = Le32(ref + 4);
            pageBytes += length;
            sound = offset % kPageSize == 0 && length != 0 && length % kPageSize == 0 &&
                    static_cast<uint64_t>(offset) + length <= binsSize;
        }
        if (!sound ||
            pageBytes > size - kEntryHeaderSize - static_cast<uint64_t>(pages) * kPageRefSize) {
            break;
        }
        entries.push_back({entry, size, Le32(entry + kEntrySequence), binsSize,
                           Le32(entry + kEntryFlags), pages});
        at += size;
    }
    return entries;
}

/// Applies `entry` to `image`: the bins size, the flags, and its pages.
LONG ApplyEntry(CHiveImage& image, const LogEntry& entry) {
    LONG result = image.SetBinsSize(entry.binsSize);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    uint8_t flags[4];
    PutLe32(flags, entry.flags);
    result = image.Write(kBaseFlags, flags, sizeof flags);
    const uint8_t* page =
        entry.bytes + kEntryPageRefs + static_cast<size_t>(entry.pages) * kPageRefSize;
    for (uint32_t i = 0; i < entry.pages && result == ERROR_SUCCESS; ++i) {
        const uint8_t* ref = entry.bytes + kEntryPageRefs + static_cast<size_t>(i) * kPageRefSize;
        const uint32_t length = Le32(ref + 4);
        result = image.Write(FileOffsetOfCell(Le32(ref)), page, length);
        page += length;
    }
    return result;
}

// ---- Dirty sectors of the old kind --------------------------------------------------

/// Applies the dirty sectors of the old-kind log `log` to `image`: a bit for
/// each 512-byte sector of the bins data of the log's base block, then the
/// sectors whose bits are set, from the sector after the bitmap. Returns 0,
/// or ERROR_BADDB when the log does not hold what its bitmap names.
LONG ApplyDirtySectors(CHiveImage& image, const MappedLog& log) {
    const uint32_t binsSize = Le32(log.bytes + kBaseBinsSize);
    if (binsSize == 0 || binsSize % kPageSize != 0 || binsSize > kMaxBinsSize) {
        return FailWith(ERROR_BADDB, "The " + std::string(kHiveFileWhat) + " log " +
                                         log.state.path +
                                         " is damaged at offset 0x28: its bins "
                                         "size is not a multiple of 4096.");
    }
    const uint64_t bits = binsSize / kSectorSize;
    const uint64_t bitmapEnd = kSectorSize + kDirtBitmap + bits / 8;
    if (log.size < bitmapEnd || !HasSignature(log.bytes + kSectorSize, "DIRT", 4)) {
        return FailWith(ERROR_BADDB, "The " + std::string(kHiveFileWhat) + " log " +
                                         log.state.path +
                                         " is damaged at offset 0x200: it has "
                                         "no whole dirty vector (\"DIRT\").");
    }
    const uint8_t* bitmap = log.bytes + kSectorSize + kDirtBitmap;
    uint64_t sectorAt = (bitmapEnd + kSectorSize - 1) / kSectorSize * kSectorSize;
    // Check first that the log holds every sector it names, so that a log cut
    // short changes nothing.
    uint64_t dirty = 0;
    for (uint64_t bit = 0; bit < bits; ++bit) {
        dirty += (bitmap[bit / 8] >> (bit % 8)) & 1;
    }
    if (sectorAt + dirty * kSectorSize > log.size) {
        return FailWith(ERROR_BADDB, "The " + std::string(kHiveFileWhat) + " log " +
                                         log.state.path + " is damaged: it names " +
                                         std::to_string(dirty) + " dirty sectors but holds fewer.");
    }
    LONG result = image.SetBinsSize(std::max(binsSize, image.BinsSize()));
    for (uint64_t bit = 0; bit < bits && result == ERROR_SUCCESS; ++bit) {
        if (((bitmap[bit / 8] >> (bit % 8)) & 1) != 0) {
            result =
                image.Write(kBaseBlockSize + bit * kSectorSize, log.bytes + sectorAt, kSectorSize);
            sectorAt += kSectorSize;
        }
    }
    return result;
}

/// Puts the first sector of `log`'s base block in place of the image's, as
/// a primary's (file type 0); the checksum is stored after.
LONG TakeBaseBlock(CHiveImage& image, const MappedLog& log) {
    LONG result = image.Write(0, log.bytes, kSectorSize);
    uint8_t type[4];
    PutLe32(type, kFileTypePrimary);
    return result == ERROR_SUCCESS ? image.Write(kBaseFileType, type, sizeof type) : result;
}

/// Sets both sequence numbers of the image's base block to `sequence`.
LONG SetSequences(CHiveImage& image, uint32_t sequence) {
    uint8_t numbers[8];
    PutLe32(numbers, sequence);
    PutLe32(numbers + 4, sequence);
    return image.Write(kBaseSequence1, numbers, sizeof numbers);
}

// ---- The replay -------------------------------------------------------------------

/// Whether sequence number `a` comes before `b`, counting past a wrap of 2^32.
bool SequenceBefore(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}

/// Applies the entries of the new-kind log `log` that follow each other from
/// its base block's sequence number on, over the base block that `log` holds
/// (its first sector). Changes nothing when it holds no sound entry.
LONG ApplyNewLog(CHiveImage& image, MappedLog& log, HiveRecovery& recovery) {
    const std::vector<LogEntry> entries = ReadEntries(log);
    uint32_t expected = log.state.sequence1;
    size_t count = 0;
    while (count < entries.size() && entries[count].sequence == expected) {
        ++count;
        ++expected;
    }
    if (count == 0) {
        return ERROR_SUCCESS;
    }
    LONG result = TakeBaseBlock(image, log);
    for (size_t i = 0; i < count && result == ERROR_SUCCESS; ++i) {
        result = ApplyEntry(image, entries[i]);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (!recovery.recovered) {
        recovery.firstSequence = log.state.sequence1;
    }
    recovery.recovered = true;
    recovery.lastSequence = expected - 1;
    log.state.entriesApplied = static_cast<uint32_t>(count);
    result = SetSequences(image, recovery.lastSequence);
    if (result == ERROR_SUCCESS) {
        image.UpdateChecksum();
    }
    return result;
}

/// Replays the usable new-kind logs among `logs` as Windows does. The log
/// whose base block has the lower sequence number starts: it is applied
/// when its sequence number is not below the hive's secondary one (a lower
/// one is an old log, already in the hive), and the other then continues it
/// when its own sequence number follows the last entry applied; when the
/// starting log is old, the other alone is applied. A hive whose own base
/// block is not sound takes the newer log alone.
LONG ReplayNewLogs(CHiveImage& image, std::vector<MappedLog*> logs, HiveRecovery& recovery) {
    if (logs.size() == 2 && SequenceBefore(logs[1]->state.sequence1, logs[0]->state.sequence1)) {
        std::swap(logs[0], logs[1]);
    }
    if (!image.ChecksumValid()) {
        return ApplyNewLog(image, *logs.back(), recovery);
    }
    const uint32_t secondary = image.Sequence2();
    MappedLog* first = logs[0];
    MappedLog* second = logs.size() == 2 ? logs[1] : nullptr;
    if (SequenceBefore(first->state.sequence1, secondary)) {
        if (second == nullptr || SequenceBefore(second->state.sequence1, secondary)) {
            return ERROR_SUCCESS;
        }
        return ApplyNewLog(image, *second, recovery);
    }
    LONG result = ApplyNewLog(image, *first, recovery);
    if (result == ERROR_SUCCESS && recovery.recovered && second != nullptr &&
        second->state.sequence1 == recovery.lastSequence + 1) {
        result = ApplyNewLog(image, *second, recovery);
    }
    return result;
}

/// Replays the first old-kind log among `logs` that was written for this
/// hive (its time not before the hive's): its dirty sectors over the base
/// block it holds.
LONG ReplayOldLogs(CHiveImage& image, const std::vector<MappedLog*>& logs, HiveRecovery& recovery) {
    for (MappedLog* log : logs) {
        if (static_cast<int64_t>(Le64(log->bytes + kBaseWritten)) < image.Written()) {
            continue;
        }
        LONG result = ApplyDirtySectors(image, *log);
        if (result == ERROR_SUCCESS) {
            result = TakeBaseBlock(image, *log);
        }
        if (result == ERROR_SUCCESS) {
            result = image.SetBinsSize(Le32(log->bytes + kBaseBinsSize));
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
        image.UpdateChecksum();
        log->state.entriesApplied = 1;
        recovery.recovered = true;
        recovery.firstSequence = recovery.lastSequence = log->state.sequence1;
        return ERROR_SUCCESS;
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG ReplayHiveLogs(CHiveImage& image, const std::vector<HiveLogFile>& files,
                    HiveRecovery& recovery) {
    recovery = HiveRecovery();
    recovery.wasDirty = image.IsDirty();
    std::vector<MappedLog> logs(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const LONG result = MapLog(files[i], logs[i]);
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    LONG result = ERROR_SUCCESS;
    if (recovery.wasDirty) {
        recovery.baseFromLog = !image.ChecksumValid();
        std::vector<MappedLog*> newKind;
        std::vector<MappedLog*> oldKind;
        for (MappedLog& log : logs) {
            if (log.state.usable) {
                (log.state.newKind ? newKind : oldKind).push_back(&log);
            }
        }
        if (newKind.size() > 2) {
            newKind.resize(2);
        }
        result = !newKind.empty() ? ReplayNewLogs(image, newKind, recovery)
                                  : ReplayOldLogs(image, oldKind, recovery);
        recovery.baseFromLog = recovery.baseFromLog && recovery.recovered;
    }
    for (const MappedLog& log : logs) {
        recovery.logs.push_back(log.state);
    }
    return result;
}

// ---- The logs' names ------------------------------------------------------------------

LONG FindHiveLogNames(int folderFd, const std::string& hiveName, std::string& log1,
                      std::string& log2) {
    log1.clear();
    log2.clear();
    const int listing = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listing >= 0 ? fdopendir(listing) : nullptr;
    if (folder == nullptr) {
        const int error = errno;
        if (listing >= 0) {
            close(listing);
        }
        return FailWithErrno(error, "The folder of the " + std::string(kHiveFileWhat) + " " +
                                        hiveName + " could not be listed");
    }
    const std::string wanted1 = hiveName + ".LOG1";
    const std::string wanted2 = hiveName + ".LOG2";
    while (const dirent* entry = readdir(folder)) {
        if (log1.empty() && strcasecmp(entry->d_name, wanted1.c_str()) == 0) {
            log1 = entry->d_name;
        } else if (log2.empty() && strcasecmp(entry->d_name, wanted2.c_str()) == 0) {
            log2 = entry->d_name;
        }
    }
    closedir(folder);
    return ERROR_SUCCESS;
}
