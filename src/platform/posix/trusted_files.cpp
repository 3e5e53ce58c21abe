// Trusted files in three sections: failures, the walk, and the trust rule.
#include "platform/posix/trusted_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <deque>

#include "platform/posix/failure_detail.h"

// ---- Failures ---------------------------------------------------------------

LONG ErrorFromErrno(int error) {
    // A missing file is not told apart here: ENOENT becomes ERROR_REGISTRY_IO_FAILED. Callers that
    // need ERROR_FILE_NOT_FOUND test for ENOENT before they call.
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

LONG FailWithErrno(int error, const std::string& what) {
    // The reason and the full stop are added here, so `what` is given without one: "The root
    // folder could not be opened" becomes "The root folder could not be opened: Permission
    // denied." for EACCES.
    return FailWith(ErrorFromErrno(error), what + ": " + std::strerror(error) + ".");
}

// ---- Descriptors and paths ----------------------------------------------------

CDescriptor& CDescriptor::operator=(CDescriptor&& other) noexcept {
    // `other` gives its descriptor up before this object takes it, so no descriptor has two owners
    // that would both close it.
    if (this != &other) {
        Reset(other.Release());
    }
    return *this;
}

// Hands the descriptor to the caller, who must close it from now on. The -1 left behind means that
// nothing is held, and Reset then closes nothing.
int CDescriptor::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Closes what is held and takes ownership of `fd`. It must not be given the descriptor it already
// holds, which would be closed and then kept.
void CDescriptor::Reset(int fd) {
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = fd;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // "/a" gives "/", not the empty string that the cut at 0 would leave; "/a/b" gives "/a".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // A path that ends in a slash gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
    // The root already ends in the separator, so "/" and "a" give "/a" and not "//a".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Creates a new file in the open folder `folder` and returns its descriptor, which the caller must
// close. On failure it returns -1 with the reason in errno. `name` receives the name relative to
// the folder. O_EXCL makes the open fail when the name is taken, even by a dangling link, so an
// existing file is never opened.
int MakeTemporaryFile(int folder, const std::string& stem, mode_t mode, std::string& name) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id sets processes apart, and the counter, which outlives the call, gives
        // each attempt a different term even within one clock tick. A clash is still possible and
        // only costs another attempt.
        const unsigned tag = static_cast<unsigned>(getpid()) * 2654435761u ^
                             static_cast<unsigned>(clock()) ^ (++counter * 40503u);
        // The number has six digits, from 100000 to 999999: a tag of 900001 leaves 1 and gives
        // 100001.
        name = stem + std::to_string(100000 + tag % 900000);
        const int fd =
            openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // openat's mode is subject to the umask, so the wanted mode is set on the open file. If
        // that fails, the file is removed again, and errno is kept across close and unlinkat for
        // the caller.
        if (fd >= 0 && fchmod(fd, mode) != 0) {
            const int error = errno;
            close(fd);
            unlinkat(folder, name.c_str(), 0);
            errno = error;
            return -1;
        }
        // Only a taken name is worth another attempt; any other error would meet the next name as
        // well.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

namespace {

/// How many symbolic links one walk follows at most, as the kernel does.
constexpr int kMaxLinks = 40;

/// The flags every folder on a walk is opened with.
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

/// One walk in progress: the folder it stands in and what it reached before.
class CWalk {
  public:
    CWalk(const WalkRules& rules, FilePlace& place) : rules_(rules), place_(place) {}

    /// Starts at the root, or for a relative path at the current folder.
    LONG Start(const std::string& path, std::deque<std::string>& queue);
    /// Walks the folder parts in `queue`. Returns 0 standing in the last one.
    LONG Folders(std::deque<std::string>& queue);
    /// Looks at the file's name: follows it when it is a link (true in
    /// `followed`, with the parts of its target in `queue`), else ends the walk.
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
    /// Moves into the open folder `fd` at `path`, the current one becoming passed.
    LONG MoveTo(int fd, const std::string& path);

    // Both are held by reference and must outlive the walk. `place_` is filled as the walk goes
    // on, so after a failure it describes the way up to that point.
    const WalkRules& rules_;
    FilePlace& place_;
    // Counted over the whole walk, not for each round, so two links that point at each other end
    // it too.
    int links_ = 0;
    // Set once Start has succeeded. Until then MoveTo would not record the folder it leaves.
    bool started_ = false;
};

// Expects the parts of `path` to be in `queue` already. A relative path is walked from the root as
// well, with the current folder's parts put in front: "a/f" in "/home/u" becomes "home", "u", "a",
// "f". In this way the folders above the current one are recorded in `passed` and checked like the
// others.
LONG CWalk::Start(const std::string& path, std::deque<std::string>& queue) {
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

// Takes ownership of `fd`: it is closed on failure and otherwise kept in `place_`.
LONG CWalk::MoveTo(int fd, const std::string& path) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return FailWithErrno(error, "The folder " + path + " could not be examined");
    }
    // The folder being left is recorded before its fields are overwritten. The current folder is
    // therefore not yet in `passed`, and one that is visited twice can be listed twice.
    if (started_) {
        place_.passed.push_back({place_.folder, place_.folderInfo});
    }
    // This closes the previous folder, so `fd` must have been opened relative to it before this
    // call.
    place_.folderFd.Reset(fd);
    place_.folder = path;
    place_.folderInfo = info;
    return ERROR_SUCCESS;
}

LONG CWalk::Leave() {
    // The real parent is opened from the open folder. The path can be shortened as text to match,
    // because links and dot parts are resolved by the walk and do not get into `place_.folder`.
    const int fd = openat(place_.folderFd.Get(), "..", kFolderFlags);
    if (fd < 0) {
        return FailWithErrno(errno, "The folder above " + place_.folder + " could not be opened");
    }
    return MoveTo(fd, FolderOf(place_.folder));  // an absolute path: "/" above "/"
}

LONG CWalk::Make(const std::string& name) {
    const std::string path = Join(place_.folder, name);
    // Nothing is made in a folder of another user's, nor until the folders it
    // would lie below pass the rule.
    const uid_t owner = place_.folderInfo.st_uid;
    if (owner != geteuid() && owner != 0) {
        return FailWith(ERROR_ACCESS_DENIED, "The folder " + place_.folder + " belongs to " +
                                                 "another user (uid " + std::to_string(owner) +
                                                 "): vesk makes no folder " + name + " in it.");
    }
    // The current folder joins `passed` only when the walk leaves it, so it is added to a copy
    // here. The check comes before mkdirat, so a refusal leaves no new folder behind.
    std::vector<PassedFolder> above = place_.passed;
    above.push_back({place_.folder, place_.folderInfo});
    const LONG result = CheckFoldersAbove(above, geteuid(), rules_.what);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // EEXIST means that the name has appeared since Folders looked. It is accepted for now, and
    // the checks on the opened folder decide.
    if (mkdirat(place_.folderFd.Get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        return FailWithErrno(
            errno, "The folder " + path + " of the " + rules_.what + " could not be made");
    }
    // With O_NOFOLLOW and O_DIRECTORY, a link or a file put under this name in the meantime makes
    // the open fail.
    const int fd = openat(place_.folderFd.Get(), name.c_str(), kFolderFlags);
    if (fd < 0) {
        return FailWithErrno(errno, "The folder " + path + " could not be opened");
    }
    struct stat info;
    // The questions are asked of the open folder, not of its name, which could be exchanged in
    // between. The order matters: the mode is changed only after the owner has proved to be this
    // user. It is set explicitly because mkdirat is subject to the umask.
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || fchmod(fd, 0700) != 0) {
        close(fd);
        // Not the one made here: someone else's, made in between.
        return FailWith(ERROR_ACCESS_DENIED,
                        "The folder " + path + " was made by another user as vesk made it.");
    }
    return MoveTo(fd, path);
}

LONG CWalk::Follow(const std::string& name, const struct stat& info,
                   std::deque<std::string>& queue) {
    const std::string path = Join(place_.folder, name);
    // Whoever owns a link decides where it leads, so the owner is checked before the target is
    // read.
    if (info.st_uid != 0 && info.st_uid != geteuid()) {
        return FailWith(ERROR_ACCESS_DENIED, "The symbolic link " + path + " on the way to the " +
                                                 rules_.what + " belongs to another user (uid " +
                                                 std::to_string(info.st_uid) +
                                                 "): vesk does not follow it.");
    }
    // Forty links are followed and the next one fails with ELOOP, which also ends a circle of
    // links.
    if (++links_ > kMaxLinks) {
        return FailWithErrno(ELOOP, "The path of the " + std::string(rules_.what) + " at " + path +
                                        " could not be followed");
    }
    std::string target;
    if (!ReadLink(place_.folderFd.Get(), name, target)) {
        return FailWithErrno(errno, "The symbolic link " + path + " could not be read");
    }
    // A relative target needs no move: the walk still stands in the folder that holds the link,
    // which is where such a target starts.
    PushParts(target, queue);
    // PushParts drops the leading slash, so an absolute target must be marked by going back to the
    // root. MoveTo still records the folder left behind, so it is checked as well.
    if (!target.empty() && target[0] == '/') {
        const int root = open("/", kFolderFlags);
        if (root < 0) {
            return FailWithErrno(errno, "The root folder could not be opened");
        }
        return MoveTo(root, "/");
    }
    return ERROR_SUCCESS;
}

LONG CWalk::Enter(const std::string& name) {
    const std::string path = Join(place_.folder, name);
    // If the folder was replaced by a link after Folders examined it, O_NOFOLLOW makes this fail
    // instead of leaving the checked way.
    const int fd = openat(place_.folderFd.Get(), name.c_str(), kFolderFlags);
    if (fd < 0) {
        return FailWithErrno(errno, "The folder " + path + " could not be opened");
    }
    return MoveTo(fd, path);
}

// Takes one part at a time from the front until none is left. Follow may add parts while the loop
// runs, so the queue can grow before it empties.
LONG CWalk::Folders(std::deque<std::string>& queue) {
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
        // The entry itself is examined and not what a link points to. Otherwise the kernel would
        // follow links unseen, without the owner check and the count in Follow.
        if (fstatat(place_.folderFd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return FailWithErrno(errno, "The folder " + path + " could not be examined");
            }
            // A missing folder gets a code of its own, so the caller can tell a file that does not
            // exist from a failure to reach it.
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

LONG CWalk::Name(const std::string& name, std::deque<std::string>& queue, bool& followed) {
    followed = false;
    struct stat info;
    // A failed look is not reported here, whatever its cause, since the name may well not exist
    // yet.
    if (fstatat(place_.folderFd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(info.st_mode)) {
        place_.name = name;  // the file, or nothing yet: the caller opens it
        return ERROR_SUCCESS;
    }
    // The folder that holds a link to the file is checked as the file's own.
    place_.linkFolders.push_back({place_.folder, place_.folderInfo});
    followed = true;
    // The target's parts are now in `queue`, and the last of them is the file name for the next
    // round.
    return Follow(name, info, queue);
}

}  // namespace

// Each round takes the last part as the file's name, walks the folders before it and then looks at
// the name. If "/etc/s" is a link to "../var/t", the first round stops in "/etc" and queues "..",
// "var", "t". The second goes up to "/" and into "/var" and ends with the name "t". `passed` then
// holds "/", "/etc", "/", and `linkFolders` holds "/etc".
LONG WalkToFile(const std::string& path, const WalkRules& rules, FilePlace& place) {
    // Clears the results of an earlier walk, whose folders would otherwise be checked along with
    // the new ones.
    place = FilePlace();
    // The closing slash must be tested here, because PushParts drops it and "a/" would look like
    // the file "a".
    if (path.empty() || path.back() == '/') {
        return FailWith(ERROR_BADDB, "The path \"" + path + "\" of the " + rules.what +
                                         " names a folder, not a file.");
    }
    CWalk walk(rules, place);
    std::deque<std::string> queue;
    PushParts(path, queue);
    LONG result = walk.Start(path, queue);
    for (bool followed = true; result == ERROR_SUCCESS && followed;) {
        // The last part is the file's name; a link there starts a new round.
        const std::string name = queue.empty() ? std::string() : queue.back();
        if (!queue.empty()) {
            queue.pop_back();
        }
        result = walk.Folders(queue);
        // A link's target can end this way even when `path` does not: "/" leaves no part at all,
        // and ".." leaves a folder. The folders are walked first, so a failure on the way is
        // reported before this one.
        if (result == ERROR_SUCCESS && (name.empty() || name == "." || name == "..")) {
            return FailWith(ERROR_BADDB, "The path \"" + path + "\" of the " + rules.what +
                                             " names a folder, not a file.");
        }
        if (result == ERROR_SUCCESS) {
            result = walk.Name(name, queue, followed);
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

// Looks at the kind, the write bits and the number of names, but not at the owner, which
// CheckSideFile does compare.
LONG CheckFileItself(const std::string& path, const struct stat& info, const char* what) {
    if (!S_ISREG(info.st_mode)) {
        return FailWith(ERROR_BADDB, "The " + std::string(what) + " " + path + " is " +
                                         KindOf(info) + ", not a file.");
    }
    if ((info.st_mode & kWritableByOthers) != 0) {
        return FailWith(ERROR_ACCESS_DENIED, "The " + std::string(what) + " " + path +
                                                 " can be written by other users.");
    }
    // A second hard link would be a way to the same file through a folder that the walk did not
    // see or check.
    if (info.st_nlink != 1) {
        return FailWith(ERROR_ACCESS_DENIED,
                        "The " + std::string(what) + " " + path + " has more than one name.");
    }
    return ERROR_SUCCESS;
}

LONG CheckSideFile(const std::string& path, const struct stat& info, uid_t owner) {
    std::string wrong;
    // The kind is tested first because a folder often has a link count above one and would
    // otherwise be refused for the wrong reason. One reason is reported, the first that applies.
    if (!S_ISREG(info.st_mode)) {
        wrong = std::string("is ") + KindOf(info) + ", not a file";
    } else if (info.st_nlink != 1) {
        wrong = "has more than one name";
    } else if (info.st_uid != owner) {
        wrong = "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    } else if ((info.st_mode & kWritableByOthers) != 0) {
        wrong = "can be written by other users";
    } else {
        return ERROR_SUCCESS;
    }
    return FailWith(ERROR_ACCESS_DENIED,
                    "The side file " + path + " " + wrong + ": vesk does not use it.");
}

// Gives a phrase that fits after "is" in a message. S_IFMT masks the permission bits away, so only
// the kind is compared. A symbolic link shows up only when `info` describes the link itself, as
// with AT_SYMLINK_NOFOLLOW.
const char* KindOf(const struct stat& info) {
    switch (info.st_mode & S_IFMT) {
        case S_IFREG:
            return "a file";
        case S_IFDIR:
            return "a folder";
        case S_IFLNK:
            return "a symbolic link";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        default:
            return "not a file";
    }
}
