// The test hives, memory files, the bounded walk, and the allocation watch.
#include "hive_test_files.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <vector>

#include "platform/posix/failure_detail.h"

std::string TestHivePath(const std::string& name) {
    return std::string(VESK_TEST_HIVES) + "/" + name;
}

// A hive that cannot be opened gives an empty string here and no error; the failure shows only
// when the bytes are used.
std::string TestHiveBytes(const std::string& name) {
    std::ifstream in(TestHivePath(name), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

CMemoryFile::CMemoryFile(const std::string& bytes) : fd_(memfd_create("hive", MFD_CLOEXEC)) {
    size_t done = 0;
    // write may take fewer bytes than asked, so each round goes on from `done`. An error or a
    // write of nothing ends the loop, which would otherwise never finish, and leaves the file
    // short without a report.
    while (fd_.IsOpen() && done < bytes.size()) {
        const ssize_t wrote = write(fd_.Get(), bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) {
            break;
        }
        done += static_cast<size_t>(wrote);
    }
}

std::string CMemoryFile::Bytes() const {
    std::string bytes;
    char buffer[65536];
    off_t at = 0;
    // pread takes its own offset and leaves the descriptor's position alone. A file of 70000 bytes
    // is read as 65536, then 4464, then 0, which ends the loop; an error ends it too.
    for (ssize_t got; (got = pread(fd_.Get(), buffer, sizeof buffer, at)) > 0; at += got) {
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

// Open needs both the descriptor and the image, so `opened` must stay declared after `file` and
// `image`. A failed Open does not stop construction: tests read `opened`.
TestHive::TestHive(const std::string& bytes, const std::string& name)
    : file(bytes), opened(image.Open(file.Fd(), name)) {}

std::string Utf8Of(const StoredName& name) {
    std::string utf8;
    return AppendHiveText(name.ToUnits(), utf8) == ERROR_SUCCESS ? utf8 : "<1113>";
}

LONG FindKey(const CHiveReader& reader, const std::string& path, KeyNode& key) {
    HiveKey root = 0;
    LONG result = reader.Root(root);
    if (result == ERROR_SUCCESS) {
        result = reader.Key(root, key);
    }
    size_t start = 0;
    // Each round looks up one part below the key found so far. For "Select" `end` is 6 and `start`
    // becomes 7, past the end; an empty path skips the loop and leaves the root.
    while (result == ERROR_SUCCESS && start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::u16string name;
        for (size_t i = start; i < end; ++i) {
            // The step through unsigned char keeps 0xE4 as 0x00E4; a signed char would widen to
            // 0xFFE4. One byte makes one unit, so only Latin-1 names can be given.
            name += static_cast<char16_t>(static_cast<unsigned char>(path[i]));
        }
        KeyNode subkey;
        result = reader.FindSubkey(key, name, subkey);
        // This happens on failure too, so `key` is meaningful only when the result is
        // ERROR_SUCCESS.
        key = subkey;
        start = end + 1;
    }
    return result;
}

namespace {

/// Walks `key` and below into `walk`; false when it must stop.
bool WalkKey(const CHiveReader& reader, const KeyNode& key, size_t budget, HiveWalk& walk) {
    // The count lives in the shared `walk`, so the budget bounds the whole recursion and not each
    // key. With a budget of 2 the third step stops it.
    if (++walk.steps > budget) {
        // `result` stays ERROR_SUCCESS here, so a caller has to look at `endless` as well.
        walk.endless = true;
        return false;
    }
    ++walk.keys;
    std::u16string className;
    bool hasClass = false;
    walk.result = reader.ClassName(key, className, hasClass);
    SecurityNode security;
    if (walk.result == ERROR_SUCCESS) {
        walk.result = reader.Security(key, security);
    }
    // Every later stage tests walk.result first, so the first failure ends the walk and its code
    // is the one reported.
    for (uint32_t index = 0; walk.result == ERROR_SUCCESS && index < key.valueCount; ++index) {
        if (++walk.steps > budget) {
            walk.endless = true;
            return false;
        }
        ValueNode value;
        std::string data;
        walk.result = reader.ValueAt(key, index, value);
        if (walk.result == ERROR_SUCCESS) {
            walk.result = reader.ValueData(value, data);
        }
        // A value counts only when both its node and its data were read.
        walk.values += walk.result == ERROR_SUCCESS ? 1 : 0;
    }
    std::vector<HiveKey> subkeys;
    if (walk.result == ERROR_SUCCESS) {
        walk.result = reader.Subkeys(key, subkeys);
    }
    for (size_t i = 0; walk.result == ERROR_SUCCESS && i < subkeys.size(); ++i) {
        KeyNode subkey;
        walk.result = reader.Key(subkeys[i], subkey);
        if (walk.result == ERROR_SUCCESS) {
            walk.result = reader.CheckChild(key, subkey);
        }
        if (walk.result == ERROR_SUCCESS && !WalkKey(reader, subkey, budget, walk)) {
            return false;
        }
    }
    return walk.result == ERROR_SUCCESS;
}

}  // namespace

HiveWalk WalkHive(const CHiveReader& reader, size_t budget) {
    HiveWalk walk;
    HiveKey root = 0;
    KeyNode node;
    walk.result = reader.Root(root);
    if (walk.result == ERROR_SUCCESS) {
        walk.result = reader.Key(root, node);
    }
    if (walk.result == ERROR_SUCCESS) {
        // The return value only stops the recursion; what the caller needs is already in `walk`.
        WalkKey(reader, node, budget, walk);
    }
    if (walk.result != ERROR_SUCCESS) {
        const char* detail = FailureDetail(static_cast<DWORD>(walk.result));
        // A std::string must not be built from a null pointer, so a missing detail becomes an
        // empty one.
        walk.detail = detail != nullptr ? detail : "";
    }
    return walk;
}

void Put32(std::string& bytes, size_t offset, uint32_t value) {
    // The string is not grown: all four bytes from `offset` must already lie within it.
    hive::PutLe32(reinterpret_cast<uint8_t*>(&bytes[offset]), value);
}

void Put16(std::string& bytes, size_t offset, uint16_t value) {
    hive::PutLe16(reinterpret_cast<uint8_t*>(&bytes[offset]), value);
}

uint32_t Get32(const std::string& bytes, size_t offset) {
    return hive::Le32(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}

uint16_t Get16(const std::string& bytes, size_t offset) {
    return hive::Le16(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}

// Call this after the last change to the base block, since any later one makes the sum stale. The
// bytes must hold a whole base block.
void FixChecksum(std::string& bytes) {
    Put32(bytes, hive::kBaseChecksum,
          hive::BaseBlockChecksum(reinterpret_cast<const uint8_t*>(bytes.data())));
}

// ---- The allocation watch ---------------------------------------------------------

namespace {
// Atomic because any thread may allocate, and initialized at compile time, so allocations made
// before main find it ready.
std::atomic<size_t> largestAllocation{0};
}  // namespace

size_t TakeLargestAllocation() {
    // Reading and resetting are one step, so no allocation falls between them. Call it once before
    // the code under test to drop the earlier peak, and again after it.
    return largestAllocation.exchange(0);
}

// Replaces the allocator of the whole test program; the standard array form calls it too, but
// direct malloc calls are not seen.
void* operator new(size_t size) {
    size_t seen = largestAllocation.load();
    // A failed exchange reloads `seen`. If 100 is recorded, this call asks for 500 and another
    // thread stores 800 first, the loop ends and 800 stays. The size is noted before malloc, so a
    // request that fails counts too.
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
    // malloc(0) may return null, which operator new must not.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

// The compiler may call this form when it knows the size, so it must release memory the same way
// as the plain one.
void operator delete(void* memory, size_t /*size*/) noexcept {
    std::free(memory);
}
