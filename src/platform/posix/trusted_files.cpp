// Trusted files in two sections: following a path, and the trust rule.
#include "platform/posix/trusted_files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>

#include "platform/posix/failure_detail.h"

// ---- Following a path ------------------------------------------------------------

namespace {

/// How many symbolic links one path may lead through at most, as the kernel allows.
constexpr int kMaxLinks = 40;

/// The flags every folder on the way is opened with.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// Puts the parts of `path` in front of `queue`, in order.
void PushParts(const std::string& path, std::deque<std::string>& queue) {
    std::deque<std::string> parts;
    size_t start = 0;
    // Empty parts are dropped, so "/a//b/" gives "a" and "b". After the last slash find returns
    // npos, which min turns into the path's length; `start` then passes the end and the loop
    // stops.
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) {
            parts.push_back(path.substr(start, slash - start));
        }
        start = slash + 1;
    }
    // The front is the right place because a link's target must be walked before what follows the
    // link: with "c" waiting, the target "x/y" makes the queue "x", "y", "c".
    queue.insert(queue.begin(), parts.begin(), parts.end());
}

/// Reads the target of the link `name` in the folder `folderFd`.
bool ReadLink(int folderFd, const std::string& name, std::string& target) {
    char buffer[PATH_MAX];
    const ssize_t n = readlinkat(folderFd, name.c_str(), buffer, sizeof(buffer));
    // readlinkat cuts a long target short without an error. A completely filled buffer may be such
    // a case, so it is refused rather than followed to a wrong place.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(buffer)) {
        if (n >= 0) {
            errno = ENAMETOOLONG;
        }
        return false;
    }
    target.assign(buffer, static_cast<size_t>(n));
    return true;
}

/// Whether the open folder `fd` is on /proc, whose links are the kernel's
/// own: a descriptor's, a process's folders.
bool IsOnProc(int fd) {
    struct statfs info;
    return fstatfs(fd, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

/// One path being followed: the folder it stands in and what it reached before.
class CPathFollower {
  public:
    CPathFollower(const PathRules& rules, FilePlace& place) : rules_(rules), place_(place) {}

    /// Starts at the root, or for a relative path at the current folder.
    LONG Start(const std::string& path, std::deque<std::string>& queue);
    /// Follows the folder parts in `queue`. Returns 0 standing in the last one.
    LONG Folders(std::deque<std::string>& queue);
    /// Looks at the file's name: follows it when it is a link (true in
    /// `followed`, with the parts of its target in `queue`), else ends the path.
    LONG Name(const std::string& name, std::deque<std::string>& queue, bool& followed);

  private:
    /// Goes into the folder `name` of the current one.
    LONG Enter(const std::string& name);
    /// Goes up to the folder above the current one.
    LONG Leave();
    /// Makes the missing folder `name` in the current one.
    LONG Make(const std::string& name);
    /// Follows the link `name` in the current folder, as `info` describes it.
    LONG Follow(const std::string& name, const struct stat& info, std::deque<std::string>& queue);
    /// Checks the link `name` of /proc at `path`, whose text is `target`: it
    /// is followed by that text only when the text is the path of what the
    /// kernel reaches through the link (a removed folder's reads "/x (deleted)",
    /// a pipe's "pipe:[1234]"). Else fails as the kernel would (ENOENT).
    LONG CheckProcLink(const std::string& name, const std::string& path, const std::string& target);
    /// Moves into the open folder `fd` at `path`, the current one becoming passed.
    LONG MoveTo(int fd, const std::string& path);

    const PathRules& rules_;
    FilePlace& place_;
    // Counted over the whole walk, not for each round, so two links that point at each other end
    // it too.
    int links_ = 0;
    // Set once Start has succeeded. Until then MoveTo would not record the folder it leaves.
    bool started_ = false;
};

LONG CPathFollower::Start(const std::string& path, std::deque<std::string>& queue) {
    const int root = open("/", kFolderFlags);
    if (root < 0) {
        return FailWithErrno(errno, "The root folder could not be opened");
    }
    place_.folderFd.Reset(root);
    place_.folder = "/";
    fstat(root, &place_.folderInfo);
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof(cwd)) == nullptr) {
            return FailWithErrno(errno, "The current folder, from which the path " + path +
                                            " of the " + rules_.what + " starts, is not known");
        }
        PushParts(cwd, queue);
    }
    started_ = true;
    return ERROR_SUCCESS;
}

LONG CPathFollower::MoveTo(int fd, const std::string& path) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return FailWithErrno(error, "The folder " + path + " could not be examined");
    }
    if (started_) {
        place_.passed.push_back({place_.folder, place_.folderInfo});
    }
    place_.folderFd.Reset(fd);
    place_.folder = path;
    place_.folderInfo = info;
    return ERROR_SUCCESS;
}

LONG CPathFollower::Leave() {
    const int fd = openat(place_.folderFd.Get(), "..", kFolderFlags);
    if (fd < 0) {
        return FailWithErrno(errno, "The folder above " + place_.folder + " could not be opened");
    }
    return MoveTo(fd, FolderOf(place_.folder));  // an absolute path: "/" above "/"
}

LONG CPathFollower::Make(const std::string& name) {
    const std::string path = Join(place_.folder, name);
    // Nothing is made in a folder of another user's, nor until the folders it
    // would lie below pass the rule.
    const uid_t owner = place_.folderInfo.st_uid;
    if (owner != geteuid() && owner != 0) {
        return FailWith(ERROR_ACCESS_DENIED, "The folder " + place_.folder + " belongs to " +
                                                 "another user (uid " + std::to_string(owner) +
                                                 "): vesk makes no folder " + name + " in it.");
    }
    std::vector<PassedFolder> above = place_.passed;
    above.push_back({place_.folder, place_.folderInfo});
    const LONG result = CheckFoldersAbove(above, geteuid(), rules_.what);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    CDescriptor folder;
    const int error = OpenOrMakeFolder(place_.folderFd.Get(), name, folder);
    if (error != 0) {
        return FailWithErrno(
            error, "The folder " + path + " of the " + rules_.what + " could not be made");
    }
    struct stat info;
    if (fstat(folder.Get(), &info) != 0 || FaultOfPrivateFolder(info) == FolderFault::kOtherOwner ||
        fchmod(folder.Get(), 0700) != 0) {
        // Not the one made here: someone else's, made in between.
        return FailWith(ERROR_ACCESS_DENIED,
                        "The folder " + path + " was made by another user as vesk made it.");
    }
    return MoveTo(folder.Release(), path);
}

LONG CPathFollower::CheckProcLink(const std::string& name, const std::string& path,
                                  const std::string& target) {
    // Opened as the kernel opens it: what the link leads to, whatever its text.
    CDescriptor reached(openat(place_.folderFd.Get(), name.c_str(), O_PATH | O_CLOEXEC));
    struct stat info;
    if (!reached.IsOpen() || fstat(reached.Get(), &info) != 0) {
        return FailWithErrno(errno, "The path of the " + std::string(rules_.what) +
                                        " could not be followed through " + path);
    }
    if (info.st_nlink == 0) {
        return FailWithErrno(ENOENT, "The path of the " + std::string(rules_.what) +
                                         " leads through " + path + " to " + KindOf(info) +
                                         " that was removed");
    }
    struct stat named;
    if (target.empty() || fstatat(place_.folderFd.Get(), target.c_str(), &named, 0) != 0 ||
        named.st_dev != info.st_dev || named.st_ino != info.st_ino) {
        return FailWithErrno(ENOENT, "The path of the " + std::string(rules_.what) +
                                         " leads through " + path + " to " + KindOf(info) +
                                         " that has no path of its own");
    }
    return ERROR_SUCCESS;
}

LONG CPathFollower::Follow(const std::string& name, const struct stat& info,
                           std::deque<std::string>& queue) {
    const std::string path = Join(place_.folder, name);
    if (info.st_uid != 0 && info.st_uid != geteuid()) {
        return FailWith(ERROR_ACCESS_DENIED, "The symbolic link " + path + " on the way to the " +
                                                 rules_.what + " belongs to another user (uid " +
                                                 std::to_string(info.st_uid) +
                                                 "): vesk does not follow it.");
    }
    if (++links_ > kMaxLinks) {
        return FailWithErrno(ELOOP, "The path of the " + std::string(rules_.what) + " at " + path +
                                        " could not be followed");
    }
    std::string target;
    if (!ReadLink(place_.folderFd.Get(), name, target)) {
        return FailWithErrno(errno, "The symbolic link " + path + " could not be read");
    }
    if (IsOnProc(place_.folderFd.Get())) {
        const LONG result = CheckProcLink(name, path, target);
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    PushParts(target, queue);
    if (!target.empty() && target[0] == '/') {
        const int root = open("/", kFolderFlags);
        if (root < 0) {
            return FailWithErrno(errno, "The root folder could not be opened");
        }
        return MoveTo(root, "/");
    }
    return ERROR_SUCCESS;
}

LONG CPathFollower::Enter(const std::string& name) {
    const std::string path = Join(place_.folder, name);
    const int fd = openat(place_.folderFd.Get(), name.c_str(), kFolderFlags);
    if (fd < 0) {
        return FailWithErrno(errno, "The folder " + path + " could not be opened");
    }
    return MoveTo(fd, path);
}

LONG CPathFollower::Folders(std::deque<std::string>& queue) {
    while (!queue.empty()) {
        const std::string name = queue.front();
        queue.pop_front();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            const LONG result = Leave();
            if (result != ERROR_SUCCESS) {
                return result;
            }
            continue;
        }
        const std::string path = Join(place_.folder, name);
        struct stat info;
        LONG result = ERROR_SUCCESS;
        if (fstatat(place_.folderFd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return FailWithErrno(errno, "The folder " + path + " could not be examined");
            }
            if (!rules_.makeFolders) {
                return FailWith(ERROR_FILE_NOT_FOUND, "The folder " + path + " of the " +
                                                          rules_.what + " does not exist.");
            }
            result = Make(name);
        } else if (S_ISLNK(info.st_mode)) {
            result = Follow(name, info, queue);
        } else if (S_ISDIR(info.st_mode)) {
            result = Enter(name);
        } else {
            return FailWith(ERROR_REGISTRY_IO_FAILED,
                            "The path of the " + std::string(rules_.what) + " passes through " +
                                path + ", which is " + KindOf(info) + ", not a folder.");
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}

LONG CPathFollower::Name(const std::string& name, std::deque<std::string>& queue, bool& followed) {
    followed = false;
    struct stat info;
    if (fstatat(place_.folderFd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(info.st_mode)) {
        place_.name = name;  // the file, or nothing yet: the caller opens it
        return ERROR_SUCCESS;
    }
    // The folder that holds a link to the file is checked as the file's own.
    place_.linkFolders.push_back({place_.folder, place_.folderInfo});
    followed = true;
    return Follow(name, info, queue);
}

}  // namespace

LONG FollowPathToFile(const std::string& path, const PathRules& rules, FilePlace& place) {
    place = FilePlace();
    if (path.empty() || path.back() == '/') {
        return FailWith(ERROR_BADDB, "The path \"" + path + "\" of the " + rules.what +
                                         " names a folder, not a file.");
    }
    CPathFollower follower(rules, place);
    std::deque<std::string> queue;
    PushParts(path, queue);
    LONG result = follower.Start(path, queue);
    for (bool followed = true; result == ERROR_SUCCESS && followed;) {
        // The last part is the file's name; a link there starts a new round.
        const std::string name = queue.empty() ? std::string() : queue.back();
        if (!queue.empty()) {
            queue.pop_back();
        }
        result = follower.Folders(queue);
        if (result == ERROR_SUCCESS && (name.empty() || name == "." || name == "..")) {
            return FailWith(ERROR_BADDB, "The path \"" + path + "\" of the " + rules.what +
                                             " names a folder, not a file.");
        }
        if (result == ERROR_SUCCESS) {
            result = follower.Name(name, queue, followed);
        }
    }
    return result;
}

// ---- The trust rule -------------------------------------------------------------

namespace {

/// Whether `uid` is root, the file's owner or this process's user.
bool Trusted(uid_t uid, uid_t owner) {
    // Root and the file's owner can change the file in any case, so a folder of theirs gives
    // nobody new a way to it.
    return uid == 0 || uid == owner || uid == geteuid();
}

/// Checks a folder that holds the file, or a link to it.
LONG CheckHoldingFolder(const PassedFolder& folder, uid_t owner, const char* what) {
    // The sticky bit is no excuse here, unlike for the folders above: it stops others from
    // removing the file but not from adding new names beside it.
    if ((folder.info.st_mode & kWritableByOthers) != 0) {
        return FailWith(ERROR_ACCESS_DENIED, "The " + std::string(what) + "'s folder " +
                                                 folder.path + " can be written by other users.");
    }
    // The process's own user does not count here unless it is also the owner: with the owner 1000
    // and the process 1001, a folder of 1001 is refused, while FaultOfFolderAbove accepts it.
    if (folder.info.st_uid != owner && folder.info.st_uid != 0) {
        return FailWith(ERROR_ACCESS_DENIED, "The " + std::string(what) + "'s folder " +
                                                 folder.path + " belongs to another user.");
    }
    return ERROR_SUCCESS;
}

}  // namespace

// Reports the owner first: the owner of a folder can change its mode at will, so the mode bits
// mean little when the owner is the wrong one.
FolderAboveFault FaultOfFolderAbove(const struct stat& info, uid_t owner) {
    if (!Trusted(info.st_uid, owner)) {
        return FolderAboveFault::kOwner;
    }
    // In a sticky folder other users cannot rename or remove entries they do not own, so the next
    // folder on the way stays in place. A folder of root's with mode 1777, as /tmp usually has,
    // passes.
    if ((info.st_mode & kWritableByOthers) != 0 && (info.st_mode & S_ISVTX) == 0) {
        return FolderAboveFault::kWritable;
    }
    return FolderAboveFault::kNone;
}

// Stops at the first fault in the order of the list, which for a walk begins at the root. An empty
// list passes.
LONG CheckFoldersAbove(const std::vector<PassedFolder>& folders, uid_t owner, const char* what) {
    for (const PassedFolder& folder : folders) {
        switch (FaultOfFolderAbove(folder.info, owner)) {
            case FolderAboveFault::kNone:
                break;
            case FolderAboveFault::kOwner:
                return FailWith(ERROR_ACCESS_DENIED, "The folder " + folder.path + " above the " +
                                                         what + " belongs to another user (uid " +
                                                         std::to_string(folder.info.st_uid) +
                                                         "), who could change it.");
            case FolderAboveFault::kWritable:
                return FailWith(ERROR_ACCESS_DENIED, "The folder " + folder.path + " above the " +
                                                         what + " can be changed by other users.");
        }
    }
    return ERROR_SUCCESS;
}

// Applies the strict rule to the file's folder and to each folder with a link to the file, then
// the milder one to the folders passed. The first failure is kept, so its message is not replaced
// by a later one.
LONG CheckPlace(const FilePlace& place, uid_t owner, const char* what) {
    LONG result = CheckHoldingFolder({place.folder, place.folderInfo}, owner, what);
    for (const PassedFolder& folder : place.linkFolders) {
        if (result == ERROR_SUCCESS) {
            result = CheckHoldingFolder(folder, owner, what);
        }
    }
    return result == ERROR_SUCCESS ? CheckFoldersAbove(place.passed, owner, what) : result;
}

LONG CheckFileItself(const std::string& path, const struct stat& info, const char* what) {
    const FileRule anyOwnerOneName{true, 0, true};
    return CheckFile(path, info, anyOwnerOneName, what);
}

LONG CheckSideFile(const std::string& path, const struct stat& info, uid_t owner) {
    const FileRule ownersOneName{false, owner, true};
    const FileFault fault = FaultOfFile(info, ownersOneName);
    if (fault == FileFault::kNone) {
        return ERROR_SUCCESS;
    }
    return FailWith(
        ERROR_ACCESS_DENIED,
        "The side file " + path + " " + DescribeFileFault(fault, info) + ": vesk does not use it.");
}
