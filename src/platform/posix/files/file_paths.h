// Paths taken apart and put together as text, for the names that details and
// the following of a path give: nothing here touches a file.
#pragma once

#include <string>

/// The folder part of `path` ("." when it has none, "/" for a file in the root).
std::string FolderOf(const std::string& path);

/// The last part of `path`.
std::string NameOf(const std::string& path);

/// `name` in the folder `folder`.
std::string Join(const std::string& folder, const std::string& name);
