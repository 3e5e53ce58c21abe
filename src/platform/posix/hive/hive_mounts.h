// Which hive files of an offline Windows installation make up its registry,
// and where each is mounted, as Windows mounts them at boot: SAM, SECURITY,
// SOFTWARE and SYSTEM below HKEY_LOCAL_MACHINE, DEFAULT as HKEY_USERS\.DEFAULT,
// each profile's NTUSER.DAT as HKEY_USERS\SID and its UsrClass.dat as
// HKEY_USERS\SID_Classes. Each hive is opened, and its logs replayed, on
// first use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/posix/hive/hive_image.h"
#include "platform/posix/hive/hive_logs.h"
#include "platform/posix/hive/hive_reader.h"
#include "platform/posix/hive/hive_writer.h"
#include "platform/posix/hive/windows_volume.h"
#include "platform/posix/registry_engine.h"

/// What a hive is to the view above it: which links Windows makes in it.
enum class HiveRole {
    kOrdinary,
    kSystem,    ///< holds the control sets: CurrentControlSet is made in it
    kSoftware,  ///< holds ProfileList and the machine's classes
    kUser,      ///< a profile's NTUSER.DAT: Software\Classes is its classes hive
    kClasses,   ///< a profile's UsrClass.dat
};

/// One hive file and where it is mounted.
struct HiveMount {
    TopKey top = TopKey::kMachine;
    std::string keyName;              ///< its key's name below `top`
    std::vector<std::string> folder;  ///< the folder that holds it, below the volume's root
    std::vector<std::string> files;   ///< its file's names, tried in turn (any case)
    HiveRole role = HiveRole::kOrdinary;
    size_t classes = SIZE_MAX;  ///< for a user's hive: the mount of its classes hive
    size_t sameAs = SIZE_MAX;   ///< a second name of another mount's hive (S-1-5-18: .DEFAULT)

    // What its first use found.
    bool tried = false;
    LONG status = ERROR_SUCCESS;  ///< of the open, for every later use
    std::string detail;           ///< the open's failure detail
    bool present = false;         ///< the file is there (when status is 0)
    VolumeEntry folderEntry;      ///< the folder that holds it, open
    VolumeEntry file;             ///< the file, open
    std::string fileName;         ///< its name as the folder spells it
    std::unique_ptr<CHiveImage> image;
    HiveRecovery recovery;
    HiveKey root = hive::kNoCell;

    // What its first write found.
    bool writeTried = false;
    LONG writeStatus = ERROR_SUCCESS;
    std::string writeDetail;
    VolumeEntry writeFile;  ///< the file again, open for reading and writing
    std::unique_ptr<CHiveWriter> writer;
};

/// The mounts of one installation (or of one lone hive), and their opens.
class CHiveMounts {
  public:
    /// Sets up the mounts of `volume`'s installation but for the profiles,
    /// which FindProfiles adds. Opens nothing.
    void Start(const CWindowsVolume& volume);
    void Clear();

    size_t Count() const { return mounts_.size(); }
    HiveMount& At(size_t index) { return *mounts_[index]; }
    const HiveMount& At(size_t index) const { return *mounts_[index]; }
    /// The mount that `index` stands for, following `sameAs`.
    HiveMount& Real(size_t index);
    /// The index of the mount of the hive named `name` below `top` (any
    /// case), or SIZE_MAX.
    size_t Find(TopKey top, std::u16string_view name) const;
    /// The indexes of the mounts below `top` in Windows' order of enumeration.
    std::vector<size_t> Below(TopKey top) const;
    /// The index of the first mount with role `role`, or SIZE_MAX.
    size_t WithRole(HiveRole role) const;

    /// Opens mount `index` unless it was tried: its file, the image, the
    /// replay of its logs when it is dirty, its root key. A missing file is
    /// no failure: `present` says. Returns the open's status, the same on
    /// every later call.
    LONG Load(size_t index);

    /// Readies mount `index` (loaded) for writing, once: waits up to 10
    /// seconds for any other vesk writing it (a lock on the file), opens it
    /// again for writing, checks that it is the same file and that no other
    /// process holds it open for writing (write_guard.h), and makes its
    /// writer. Returns the status, the same on every later call.
    LONG Writable(size_t index);
    /// Writes the changes of every mount's writer. Returns 0 or the first
    /// failure, after which every writer's changes are dropped.
    LONG CommitWriters();
    /// Drops the changes of every mount's writer.
    void DiscardWriters();

    /// Adds a user's hive (and its classes hive) for `profile` named `keyName`.
    void AddProfile(const std::string& keyName, const std::vector<std::string>& folder);
    /// Adds the second name `keyName` below HKEY_USERS for mount `index`.
    void AddAlias(const std::string& keyName, size_t index);

  private:
    /// Adds a mount and returns its index.
    size_t Add(TopKey top, const std::string& keyName, std::vector<std::string> folder,
               std::vector<std::string> files, HiveRole role);
    /// The open of Load, with its failures.
    LONG Open(HiveMount& mount);
    /// The checks of Writable.
    LONG OpenForWriting(HiveMount& mount);

    const CWindowsVolume* volume_ = nullptr;
    std::vector<std::unique_ptr<HiveMount>> mounts_;
};
