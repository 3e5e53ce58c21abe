#include "platform/posix/hive/hive_mounts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/posix/failure_detail.h"
#include "platform/posix/hive/hive_names.h"
#include "platform/posix/hive/write_guard.h"
#include "platform/posix/utf16_text.h"

namespace {

/// The folder of the machine's hives, below the volume's root.
const std::vector<std::string> kConfigFolder = {"Windows", "System32", "config"};

/// The hives of the config folder that Windows mounts at boot: the file, and
/// its key below HKEY_LOCAL_MACHINE or HKEY_USERS, in Windows' order.
struct ConfigHive {
    const char* file;
    const char* keyName;
    TopKey top;
    HiveRole role;
};
const ConfigHive kConfigHives[] = {
    {"SAM", "SAM", TopKey::kMachine, HiveRole::kOrdinary},
    {"SECURITY", "SECURITY", TopKey::kMachine, HiveRole::kOrdinary},
    {"SOFTWARE", "SOFTWARE", TopKey::kMachine, HiveRole::kSoftware},
    {"SYSTEM", "SYSTEM", TopKey::kMachine, HiveRole::kSystem},
    {"DEFAULT", ".DEFAULT", TopKey::kUsers, HiveRole::kOrdinary},
};

/// Where a profile keeps its classes hive, below its folder: since Vista, and
/// before it.
const std::vector<std::string> kClassesFolders[] = {
    {"AppData", "Local", "Microsoft", "Windows"},
    {"Local Settings", "Application Data", "Microsoft", "Windows"},
};

}  // namespace

size_t CHiveMounts::Add(TopKey top, const std::string& keyName, std::vector<std::string> folder,
                        std::vector<std::string> files, HiveRole role) {
    auto mount = std::make_unique<HiveMount>();
    mount->top = top;
    mount->keyName = keyName;
    mount->folder = std::move(folder);
    mount->files = std::move(files);
    mount->role = role;
    mounts_.push_back(std::move(mount));
    return mounts_.size() - 1;
}

void CHiveMounts::Start(const CWindowsVolume& volume) {
    Clear();
    volume_ = &volume;
    if (!volume.IsLoneHive()) {
        for (const ConfigHive& hive : kConfigHives) {
            Add(hive.top, hive.keyName, kConfigFolder, {hive.file}, hive.role);
        }
        return;
    }
    // A lone hive goes where its name says, as in a volume; any other (a
    // user's NTUSER.DAT, a classes hive, a renamed copy) is a user's hive
    // under its own file name, HKEY_CURRENT_USER when it is the only one.
    const std::string& name = volume.LoneName();
    for (const ConfigHive& hive : kConfigHives) {
        if (SameVolumeName(name, hive.file)) {
            Add(hive.top, hive.keyName, {}, {name}, hive.role);
            return;
        }
    }
    Add(TopKey::kUsers, name, {}, {name}, HiveRole::kOrdinary);
}

void CHiveMounts::Clear() {
    mounts_.clear();
    volume_ = nullptr;
}

HiveMount& CHiveMounts::Real(size_t index) {
    HiveMount& mount = *mounts_[index];
    return mount.sameAs == SIZE_MAX ? mount : *mounts_[mount.sameAs];
}

size_t CHiveMounts::Find(TopKey top, std::u16string_view name) const {
    for (size_t i = 0; i < mounts_.size(); ++i) {
        if (mounts_[i]->top == top && SameHiveName(Utf16(mounts_[i]->keyName), name)) {
            return i;
        }
    }
    return SIZE_MAX;
}

std::vector<size_t> CHiveMounts::Below(TopKey top) const {
    std::vector<size_t> below;
    for (size_t i = 0; i < mounts_.size(); ++i) {
        if (mounts_[i]->top == top) {
            below.push_back(i);
        }
    }
    // Windows lists the hives of a top key as it lists any subkeys: by name,
    // in upper case.
    std::stable_sort(below.begin(), below.end(), [&](size_t a, size_t b) {
        return CompareHiveNames(Utf16(mounts_[a]->keyName), Utf16(mounts_[b]->keyName)) < 0;
    });
    return below;
}

size_t CHiveMounts::WithRole(HiveRole role) const {
    for (size_t i = 0; i < mounts_.size(); ++i) {
        if (mounts_[i]->role == role) {
            return i;
        }
    }
    return SIZE_MAX;
}

void CHiveMounts::AddProfile(const std::string& keyName, const std::vector<std::string>& folder) {
    const size_t user = Add(TopKey::kUsers, keyName, folder, {"NTUSER.DAT"}, HiveRole::kUser);
    // The classes hive's folder is the first of the two that holds one.
    std::vector<std::string> classesFolder = folder;
    classesFolder.insert(classesFolder.end(), kClassesFolders[0].begin(), kClassesFolders[0].end());
    const size_t classes = Add(TopKey::kUsers, keyName + "_Classes", classesFolder,
                               {"UsrClass.dat"}, HiveRole::kClasses);
    mounts_[user]->classes = classes;
}

void CHiveMounts::AddAlias(const std::string& keyName, size_t index) {
    const size_t alias = Add(mounts_[index]->top, keyName, mounts_[index]->folder,
                             mounts_[index]->files, mounts_[index]->role);
    mounts_[alias]->sameAs = index;
}

LONG CHiveMounts::Load(size_t index) {
    HiveMount& mount = Real(index);
    if (!mount.tried) {
        mount.tried = true;
        mount.status = Open(mount);
        if (mount.status != ERROR_SUCCESS) {
            // Every later call gives the same answer, with the same detail.
            const char* detail = FailureDetail(static_cast<DWORD>(mount.status));
            mount.detail =
                detail != nullptr ? detail : "The hive " + mount.file.path + " could not be read.";
            mount.image.reset();
        }
    }
    return mount.status == ERROR_SUCCESS ? ERROR_SUCCESS : FailWith(mount.status, mount.detail);
}

LONG CHiveMounts::Open(HiveMount& mount) {
    LONG result = volume_->OpenFolder(mount.folder, mount.folderEntry);
    if (result == ERROR_FILE_NOT_FOUND && mount.role == HiveRole::kClasses &&
        mount.folder.size() >= kClassesFolders[0].size()) {
        // Before Vista the classes hive lay in Local Settings.
        const auto newer = static_cast<std::ptrdiff_t>(kClassesFolders[0].size());
        std::vector<std::string> older(mount.folder.begin(), mount.folder.end() - newer);
        older.insert(older.end(), kClassesFolders[1].begin(), kClassesFolders[1].end());
        result = volume_->OpenFolder(older, mount.folderEntry);
    }
    if (result == ERROR_SUCCESS) {
        result = ERROR_FILE_NOT_FOUND;
        for (const std::string& name : mount.files) {
            if (result == ERROR_FILE_NOT_FOUND) {
                ForgetFailureDetail();
                result = volume_->FindName(mount.folderEntry, name, mount.fileName);
            }
        }
    }
    if (result == ERROR_FILE_NOT_FOUND) {
        ForgetFailureDetail();
        mount.present = false;  // a missing file is a missing key
        return ERROR_SUCCESS;
    }
    if (result == ERROR_SUCCESS) {
        result = volume_->OpenFile(mount.folderEntry, mount.fileName, false, mount.file);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    mount.image = std::make_unique<CHiveImage>();
    result = mount.image->Open(mount.file.fd.Get(), mount.file.path);
    if (result == ERROR_SUCCESS && mount.image->IsDirty()) {
        // Windows brings a dirty hive up to date from its logs as it loads
        // it; so does every read here. A dirty hive without logs is read as
        // it stands.
        std::string log1;
        std::string log2;
        result = FindHiveLogNames(mount.folderEntry.fd.Get(), mount.fileName, log1, log2);
        std::vector<VolumeEntry> opened(2);
        std::vector<HiveLogFile> logs;
        for (size_t i = 0; i < 2 && result == ERROR_SUCCESS; ++i) {
            const std::string& name = i == 0 ? log1 : log2;
            if (!name.empty()) {
                result = volume_->OpenFile(mount.folderEntry, name, false, opened[i]);
                logs.push_back({opened[i].path, opened[i].fd.Get()});
            }
        }
        if (result == ERROR_SUCCESS && !logs.empty()) {
            result = ReplayHiveLogs(*mount.image, logs, mount.recovery);
        }
    }
    if (result == ERROR_SUCCESS) {
        result = CHiveReader(*mount.image).Root(mount.root);
    }
    mount.present = result == ERROR_SUCCESS;
    return result;
}

// ---- Writes ---------------------------------------------------------------------------

namespace {

/// How long a write waits for another vesk that writes the same hive.
constexpr auto kLockWait = std::chrono::seconds(10);

}  // namespace

LONG CHiveMounts::Writable(size_t index) {
    HiveMount& mount = Real(index);
    if (!mount.writeTried) {
        mount.writeTried = true;
        mount.writeStatus = OpenForWriting(mount);
        if (mount.writeStatus != ERROR_SUCCESS) {
            const char* detail = FailureDetail(static_cast<DWORD>(mount.writeStatus));
            mount.writeDetail = detail != nullptr ? detail : "";
            mount.writeFile = VolumeEntry();
        }
    }
    return mount.writeStatus == ERROR_SUCCESS ? ERROR_SUCCESS
                                              : FailWith(mount.writeStatus, mount.writeDetail);
}

LONG CHiveMounts::OpenForWriting(HiveMount& mount) {
    const std::string& path = mount.file.path;
    // Another vesk writing this hive holds the lock for its run: wait for it.
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    while (flock(mount.file.fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return FailWithErrno(errno, "The hive " + path + " could not be locked");
        }
        if (std::chrono::steady_clock::now() >= until) {
            return FailWith(ERROR_REGISTRY_IO_FAILED,
                            "The hive " + path +
                                " is being written by another vesk, still at work after 10 "
                                "seconds: run vesk again when it is done.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int fd = openat(mount.folderEntry.fd.Get(), mount.fileName.c_str(),
                          O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EROFS) {
            return FailWith(ERROR_ACCESS_DENIED,
                            "The hive " + path +
                                " is on a volume mounted read-only: mount it read-write "
                                "(mount -o remount,rw) to change its registry.");
        }
        return FailWithErrno(errno, "The hive " + path + " could not be opened for writing");
    }
    mount.writeFile.fd.Reset(fd);
    mount.writeFile.path = path;
    if (fstat(fd, &mount.writeFile.info) != 0) {
        return FailWithErrno(errno, "The hive " + path + " could not be examined");
    }
    if (mount.writeFile.info.st_dev != mount.file.info.st_dev ||
        mount.writeFile.info.st_ino != mount.file.info.st_ino) {
        return FailWith(ERROR_REGISTRY_IO_FAILED, "The hive " + path +
                                                      " was replaced while vesk read it: run "
                                                      "vesk again.");
    }
    const std::string held = HeldForWritingRefusal(path, mount.file.info);
    if (!held.empty()) {
        return FailWith(ERROR_ACCESS_DENIED, held);
    }
    mount.writer = std::make_unique<CHiveWriter>(*mount.image);
    return ERROR_SUCCESS;
}

LONG CHiveMounts::CommitWriters() {
    LONG result = ERROR_SUCCESS;
    for (const std::unique_ptr<HiveMount>& mount : mounts_) {
        if (mount->writer == nullptr || !mount->writer->HasChanges()) {
            continue;
        }
        if (result != ERROR_SUCCESS) {
            mount->writer->Discard();
            continue;
        }
        HiveFiles files;
        files.folder = mount->folderEntry.fd.Get();
        files.primary = mount->writeFile.fd.Get();
        files.name = mount->fileName;
        files.path = mount->file.path;
        result = mount->writer->Commit(files);
    }
    return result;
}

void CHiveMounts::DiscardWriters() {
    for (const std::unique_ptr<HiveMount>& mount : mounts_) {
        if (mount->writer != nullptr) {
            mount->writer->Discard();
        }
    }
}
