// Marvin32, the seeded 64-bit hash with which Windows checks the entries of a
// hive's transaction logs (hive_logs.h).
#pragma once

#include <cstddef>
#include <cstdint>

/// The Marvin32 hash of the `length` bytes at `data` with the seed `seed`:
/// the high 32 bits of the result are the algorithm's second state word.
uint64_t Marvin32(const uint8_t* data, size_t length, uint64_t seed);
