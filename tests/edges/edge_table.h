// The rows of the table of call edges: each call with the answers it must give.
#pragma once

#include <string>
#include <vector>

#include "edge_calls.h"

/// What a call gives: its result and the line of its outputs.
struct Answer {
    LONG result;
    std::string outputs;
};

/// The stand-in's answer where it is the platform's own.
extern const Answer kSame;

/// One call at an edge and its answers.
struct Row {
    std::string what;
    Call call;
    Answer answer;           ///< the platform's, measured under Wine
    Answer standIn = kSame;  ///< where the stand-in answers otherwise
};

/// `count` bytes still holding the fill, in hex.
std::string Cc(size_t count);

/// The guard bytes after a buffer, untouched.
extern const std::string kGuard;

/// A buffer of `count` bytes that the call left alone.
std::string Untouched(size_t count);

/// A name of `length` bytes, `c` each.
std::string Long(size_t length, char c = 'k');

/// A path of `count` levels of `length` bytes, and one level more of what
/// makes it `total` bytes long when `total` is given.
std::string Levels(size_t count, size_t length, size_t total = 0);

/// Adds the rows of buffers, sizes and handles: enumerations, queries, opens.
void AddBufferRows(std::vector<Row>& rows);

/// Adds the rows of the key and value name limits.
void AddNameLimitRows(std::vector<Row>& rows);
