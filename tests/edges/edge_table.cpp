/*
 * Builds the fill patterns, long names and deep paths that the table's rows use as arguments and
 * expected outputs.
 */
#include "edge_table.h"

const Answer kSame = {-1, ""};

std::string Cc(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += "cc";
    }
    return text;
}

const std::string kGuard = "|" + Cc(2);

std::string Untouched(size_t count) {
    return Cc(count) + kGuard;
}

std::string Long(size_t length, char c) {
    return std::string(length, c);
}

std::string Levels(size_t count, size_t length, size_t total) {
    std::string path;
    for (size_t i = 0; i < count; ++i) {
        path += (path.empty() ? "" : "\\") + Long(length, 'p');
    }
    // Levels(130, 250, 32767): the levels take 32,629 bytes, so the last gets 137.
    if (total > path.size() + 1) {
        path += "\\" + Long(total - path.size() - 1, 'q');
    }
    return path;
}
