// The replay of a dirty hive's transaction logs (HIVE.LOG1, HIVE.LOG2) into
// its image in memory, as Windows recovers a hive when it loads it.
//
// A log is usable when its base block is a log's with a right checksum and
// equal sequence numbers. Of the new kind ("HvLE", Windows 8.1 and later), a
// log holds entries that follow each other from its base block's sequence
// number on; the first that is not sound (signature, sizes, both Marvin32
// hashes) or out of sequence ends it. Of two logs, the one of the lower
// sequence number starts: it is applied unless it is older than the hive
// (below the hive's secondary sequence number), and the other continues it
// when it starts just after its last entry; when the starting log is old,
// the other is applied alone. A hive whose own base block is damaged takes
// the newer log's. Of the old kind ("DIRT"), the first log written at or
// after the hive's time gives its dirty sectors and its base block.
//
// Only the logs and the pages they name are read. The primary file is never
// written: a writer (which must bring the file up to date before it changes
// it) takes the replayed pages from the image's dirty pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/hive/hive_image.h"
#include "platform/win32.h"

/// One log beside a hive, opened and checked by the caller (the trust rule).
struct HiveLogFile {
    std::string path;  ///< for refusals and for the report
    int fd = -1;       ///< read with pread; not kept
};

/// What a log held, as the replay judged it.
struct HiveLogState {
    std::string path;
    bool usable = false;     ///< its base block was a log's, with a right checksum
    bool newKind = false;    ///< of the "HvLE" kind (else "DIRT")
    uint32_t sequence1 = 0;  ///< its base block's sequence numbers
    uint32_t sequence2 = 0;
    uint32_t entriesApplied = 0;  ///< entries (or, old kind: 1 for its sectors) replayed from it
};

/// What the replay did to a hive.
struct HiveRecovery {
    bool wasDirty = false;       ///< the primary's base block said dirty (CHiveImage::IsDirty)
    bool recovered = false;      ///< something was replayed: the image is newer than the file
    bool baseFromLog = false;    ///< the primary's base block was bad and a log's took its place
    uint32_t firstSequence = 0;  ///< the sequence numbers of the first and last entry applied
    uint32_t lastSequence = 0;
    std::vector<HiveLogState> logs;  ///< every log given, in the order given
};

/// Replays `logs` (the hive's LOG1, then LOG2, whichever exist) into
/// `image` when it is dirty; a clean hive, or a dirty one with no usable
/// log, is left as it stands. After a replay the base block in the image has
/// both sequence numbers equal to the last entry's and a right checksum, and
/// every page the logs changed is a dirty page of the image. Returns 0 with
/// `recovery`, or ERROR_BADDB when a log's contents cannot be read as its kind
/// says (nothing is then applied from it), or the code of a failed read.
LONG ReplayHiveLogs(CHiveImage& image, const std::vector<HiveLogFile>& logs,
                    HiveRecovery& recovery);

/// The names in the open folder `folderFd` that are `hiveName` + ".LOG1" and
/// `hiveName` + ".LOG2" without regard to ASCII case (a volume may be mounted
/// with or without case folding): `log1` and `log2`, each empty when there is
/// none. Opening them is the caller's, through the trust rule. Returns 0, or
/// the code of a failed listing.
LONG FindHiveLogNames(int folderFd, const std::string& hiveName, std::string& log1,
                      std::string& log2);
