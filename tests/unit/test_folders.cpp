/*
 * Makes, inspects and removes the temporary folders that tests work in. Removal walks the tree
 * through the same sorted listing that tests use to compare a folder's contents. Modes and file
 * types are read without following links, so a link is treated as itself and its target is left
 * alone.
 */
#include "test_folders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

std::string MakeTestFolder(const char* stem) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
    // mkdtemp fills in the X's in place, so `pattern` holds the real name afterwards.
    return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

void RemoveTree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        // A test may have taken away the owner's permissions, without which the folder could be
        // neither listed nor emptied.
        chmod(path.c_str(), 0700);
        for (const std::string& entry : FolderEntries(path)) {
            std::string child = path;
            child.append("/").append(entry);
            RemoveTree(child);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return "<missing>";
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

int ModeOf(const std::string& path) {
    struct stat info;
    // The mask 07777 keeps the sticky and set-id bits, so 01777 stays distinct from 0777.
    return lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

bool RunningAsRoot() {
    return geteuid() == 0;
}
