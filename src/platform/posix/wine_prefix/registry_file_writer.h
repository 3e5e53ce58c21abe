// The writer of a registry file: a tree of keys (registry_file.h) as the
// text that Wine saves.
#pragma once

#include <string>

#include "platform/posix/wine_prefix/registry_file.h"

/// Reads all of `file` and writes it into `text` as Wine would: the signature,
/// the root line, #arch (when the file has one), then a section for every key
/// that has values, a class or a link, or no subkeys, depth first, parent
/// before children, subkeys and values in Wine's order. Returns kDone, or
/// kUnreadable (with `text` untouched) when a part of the file cannot be read
/// exactly.
FileStatus SaveRegistryFile(CRegistryFile& file, std::string& text);
