// What the files of the hive engine (hive_engine*.cpp) share: the ids of the
// engine's own keys, how deep links go, and (wide_arguments.h) the failure of
// a name or text that UTF-8 and UTF-16 cannot both hold. For those files alone.
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/failure_detail.h"
#include "platform/posix/wide_arguments.h"

/// Ids: a key's cell in the low 32 bits, its mount's index plus one in the
/// next 16, and above them the cell's generation, which a delete raises, so
/// that the id of a deleted key never names the key that takes its cell. The
/// top keys and the merged keys of HKEY_CLASSES_ROOT have ids below 2^32,
/// which no mount's key has.
constexpr int64_t kMachineId = 1;
constexpr int64_t kUsersId = 2;
constexpr int64_t kFirstMergedId = int64_t{1} << 31;

/// How many links one open follows at most.
constexpr int kMaxLinkDepth = 16;
