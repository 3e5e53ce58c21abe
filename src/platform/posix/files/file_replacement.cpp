// File replacement in two sections: new files and their leftovers, and the
// new file that takes an old one's name.
#include "platform/posix/files/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "platform/posix/files/folder_sync.h"
#include "platform/posix/files/whole_file_io.h"

// ---- New files and their leftovers ----------------------------------------------

int MakeTemporaryFile(int folder, const std::string& stem, mode_t mode, std::string& name) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned tag = static_cast<unsigned>(getpid()) * 2654435761u ^
                             static_cast<unsigned>(clock()) ^ (++counter * 40503u);
        static_assert(kTemporaryDigits == 6, "the tag below has six digits");
        name = stem + std::to_string(100000 + tag % 900000);
        const int fd =
            openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 && fchmod(fd, mode) != 0) {
            const int error = errno;
            close(fd);
            unlinkat(folder, name.c_str(), 0);
            errno = error;
            return -1;
        }
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

void RemoveLeftoverFiles(int folder, const std::string& stem) {
    // A folder of its own to read: a copy of `folder` would share its place.
    const int copy = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info;
        if (name.size() == stem.size() + kTemporaryDigits &&
            name.compare(0, stem.size(), stem) == 0 &&
            std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(),
                        [](char c) { return c >= '0' && c <= '9'; }) &&
            fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
            unlinkat(folder, name.c_str(), 0);
        }
    }
    closedir(dir);
}

// ---- The new file -----------------------------------------------------------------

int CNewFile::Make(int folder, const std::string& stem, mode_t mode) {
    Discard();
    folder_ = folder;
    written_ = 0;
    std::string name;
    fd_.Reset(MakeTemporaryFile(folder, stem, mode, name));
    if (!fd_.IsOpen()) {
        return errno;
    }
    name_ = name;
    return 0;
}

int CNewFile::Append(std::string_view piece) {
    const int error = WriteAt(fd_.Get(), piece.data(), piece.size(), written_);
    if (error == 0) {
        written_ += static_cast<off_t>(piece.size());
    }
    return error;
}

int CNewFile::Sync() {
    return fsync(fd_.Get()) == 0 ? 0 : errno;
}

int CNewFile::WriteAndSync(std::string_view text) {
    const int error = Append(text);
    return error != 0 ? error : Sync();
}

int CNewFile::TakeName(const std::string& name, Placement placement) {
    if (placement == Placement::kReplace) {
        if (renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) {
            return errno;
        }
        name_.clear();
        return 0;
    }
    if (renameat2(folder_, name_.c_str(), folder_, name.c_str(), RENAME_NOREPLACE) == 0) {
        name_.clear();
        return 0;
    }
    if (errno == EEXIST) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system that cannot rename without replacing: a link does not
    // replace either, and the temporary name goes when it is removed.
    if (linkat(folder_, name_.c_str(), folder_, name.c_str(), 0) != 0 && errno != EEXIST) {
        return errno;
    }
    return 0;
}

int CNewFile::Install(const std::string& name, Placement placement, InstallStep& failed) {
    failed = InstallStep::kName;
    const int error = TakeName(name, placement);
    if (error != 0) {
        return error;
    }
    Discard();
    failed = InstallStep::kDurable;
    return SyncFolder(folder_);
}

void CNewFile::Discard() {
    if (!name_.empty()) {
        unlinkat(folder_, name_.c_str(), 0);
        name_.clear();
    }
    fd_.Reset();
}
