// Where a Wine run inside a Flatpak sandbox (the Flatpak of Steam and the
// Proton it runs, Lutris, Heroic, Bottles) keeps its wineserver's folder:
// upstream's .wine-UID in the sandbox's /tmp, which on the host is the app's
// own folder RUNUSER/UID/.flatpak/APP/tmp, shared by every instance of the
// app. The prefix is the host's folder (a bind mount), so the server folder
// has the host's name for it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/posix/wine_prefix/server_folder.h"
#include "platform/win32.h"

/// The Flatpak apps that have a folder in the run-time folder of `places`:
/// the folders in RUNUSER/UID/.flatpak whose names are not all digits (those
/// are the folders of single instances), links neither taken nor followed,
/// .flatpak itself included; sorted, so that every vesk takes their locks in
/// the same order. Costs one open of .flatpak, and nothing more when it is
/// missing.
std::vector<std::string> FlatpakApps(const ServerFolderPlaces& places);

/// The host's path of the /tmp of the sandboxes of the Flatpak app `app`.
std::string FlatpakTmpPath(const ServerFolderPlaces& places, const std::string& app);

/// Opens upstream's server folder of the prefix that `prefixInfo` describes
/// in the /tmp of the sandboxes of each app of FlatpakApps that has that
/// folder, in their order, appending each to `folders`: made and checked as
/// OpenUpstreamServerFolderIn makes and checks it. An app without `tmp` gets
/// nothing made. The folders on the way (.flatpak, the app's, its `tmp`) are
/// opened without following links and checked as folders above Wine's
/// (CheckBaseFolder); a link at `tmp` is refused. Returns 0, or as
/// OpenServerFolder does.
LONG OpenFlatpakServerFolders(const struct stat& prefixInfo, const ServerFolderPlaces& places,
                              std::vector<ServerFolder>& folders);
