// Where the registry store lives and whose it is.
#pragma once

#include <string>

/// The store's file: $VESK_REGISTRY when set and not empty; else
/// $XDG_DATA_HOME/vesk/registry.db when XDG_DATA_HOME is an absolute path; else
/// ~/.local/share/vesk/registry.db, with the home folder from $HOME or, when
/// that is unset or empty, from the user's passwd entry. Returns false when no
/// home folder can be found.
bool FindStoreLocation(std::string& path);

/// The name of the user's key under HKEY_USERS: the login name of the
/// effective user (LoginNameOf).
std::string CurrentLoginName();
