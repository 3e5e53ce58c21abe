// The writer of a registry file: a tree of keys (registry_file.h) as the
// text that Wine saves.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/posix/wine_prefix/registry_file.h"

/// Where the writer puts its text: a function that takes it a piece at a
/// time, in order.
using TextSink = std::function<void(std::string_view piece)>;

/// Hands the text of `file` to `sink` as Wine would write it, in pieces of a
/// bounded size, reading the file as it goes (CRegistryFile::VisitKeys): the
/// text that the other SaveRegistryFile gives. Returns kDone, or kUnreadable
/// when a part of the file cannot be read exactly, after some text: a caller
/// that must not begin a text it cannot end asks ReadAll first.
FileStatus SaveRegistryFile(CRegistryFile& file, const TextSink& sink);

/// Writes `file` into `text` as Wine would, reading it as it goes: the signature,
/// the root line, #arch (when the file has one), then a section for every key
/// that has values, a class or a link, or no subkeys, depth first, parent
/// before children, subkeys and values in Wine's order. Returns kDone, or
/// kUnreadable (with `text` untouched) when a part of the file cannot be read
/// exactly.
FileStatus SaveRegistryFile(CRegistryFile& file, std::string& text);
