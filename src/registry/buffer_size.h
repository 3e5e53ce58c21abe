// The size of the tool's buffers.
#pragma once

#include <cstdint>

/// The capacity of every buffer the tool fills: value data, key and value
/// names, and the program's own path and version text.
constexpr uint32_t kBufferSize = 1024;
