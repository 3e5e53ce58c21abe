// The hives the hive tests read: the real ones unpacked by the build
// (VESK_TEST_HIVES), copies of them changed byte by byte in memory files,
// and a walk of a whole hive that a hostile file cannot make endless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/hive/hive_image.h"
#include "platform/posix/hive/hive_reader.h"
#include "platform/posix/trusted_files.h"

/// The path of the test hive `name` (a file of tests/data/hives, unpacked).
std::string TestHivePath(const std::string& name);

/// The bytes of the test hive `name`.
std::string TestHiveBytes(const std::string& name);

/// A file in memory (memfd) holding given bytes, open for the image.
class CMemoryFile {
  public:
    explicit CMemoryFile(const std::string& bytes);
    int Fd() const { return fd_.Get(); }
    /// The file's bytes as they are now.
    std::string Bytes() const;

  private:
    CDescriptor fd_;
};

/// A hive image over a memory file of `bytes`, opened as `name`.
struct TestHive {
    explicit TestHive(const std::string& bytes, const std::string& name = "test.hive");
    CMemoryFile file;
    CHiveImage image;
    LONG opened;  ///< what Open returned
};

/// The UTF-8 form of a stored name ("<1113>" where UTF-8 cannot carry it).
std::string Utf8Of(const StoredName& name);

/// Finds the key at `path` (names joined by \, "" for the root) from the root.
LONG FindKey(const CHiveReader& reader, const std::string& path, KeyNode& key);

/// What a whole walk of a hive found, or where it failed.
struct HiveWalk {
    LONG result = ERROR_SUCCESS;
    std::string detail;  ///< the failure's detail
    size_t keys = 0;
    size_t values = 0;
    size_t steps = 0;      ///< calls made on the reader
    bool endless = false;  ///< it ran past its step budget: a loop the reader let through
};

/// Walks every key (with its class and security) and value (with its data)
/// below the root, depth first, at most `budget` steps, so that a test ends
/// even if the reader would loop.
HiveWalk WalkHive(const CHiveReader& reader, size_t budget = 2000000);

/// Stores `value` at `offset` of `bytes`.
void Put32(std::string& bytes, size_t offset, uint32_t value);
void Put16(std::string& bytes, size_t offset, uint16_t value);
uint32_t Get32(const std::string& bytes, size_t offset);
uint16_t Get16(const std::string& bytes, size_t offset);
/// Stores the base block checksum for the bytes of `bytes`' base block.
void FixChecksum(std::string& bytes);

/// The largest single allocation made since the last call, for the tests that
/// a lie in a file does not make memory grow.
size_t TakeLargestAllocation();
