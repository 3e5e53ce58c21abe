// The hive engine's ids, its open and its transactions: which key an id names
// (a mount's key, a merged key of HKEY_CLASSES_ROOT) and its stored subkeys,
// the volume opened and closed, and which writer a change goes to. The rest
// of CHiveEngine is in the files beside it, each calling only those before
// it: hive_engine_values.cpp (values), hive_engine_paths.cpp (paths through
// the view and its links), and over those hive_engine_keys.cpp (the keys a
// run opens), hive_engine_writes.cpp (changes) and hive_engine_subkeys.cpp
// (subkey walks).
#include "platform/posix/hive/hive_engine.h"

#include "platform/posix/failure_detail.h"
#include "platform/posix/hive/hive_engine_shared.h"
#include "platform/posix/hive/write_guard.h"
#include "platform/posix/utf16_text.h"

LONG CHiveEngine::Open(const std::string& path) {
    if (open_) {
        return ERROR_SUCCESS;
    }
    const LONG result = volume_.Open(path);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    mounts_.Start(volume_);
    open_ = true;
    return ERROR_SUCCESS;
}

void CHiveEngine::Close() {
    mounts_.Clear();
    volume_ = CWindowsVolume();
    open_ = false;
    inTransaction_ = false;
    profilesFound_ = false;
    userChosen_ = false;
    userKeyName_.clear();
    userRefusal_.clear();
    merged_.clear();
    mergedIds_.clear();
    systemLinks_.clear();
    generations_.clear();
    writing_ = false;
    version_ = 0;
    refusalKnown_ = false;
    writeRefusal_.clear();
}

size_t CHiveEngine::NameLength(std::string_view name) const {
    std::u16string wide;
    return AppendUtf16(name, wide) ? wide.size() : name.size();
}

int64_t CHiveEngine::TopKeyId(TopKey top) const {
    return top == TopKey::kMachine ? kMachineId : kUsersId;
}

bool CHiveEngine::CouldBeBelow(TopKey top, int64_t id) const {
    if (id == kMachineId || id == kUsersId) {
        return id == TopKeyId(top);
    }
    if (id < (int64_t{1} << 32)) {
        return true;  // a merged key: the user's and the machine's
    }
    const size_t mount = static_cast<size_t>(((id >> 32) & 0xffff) - 1);
    return mount >= mounts_.Count() || mounts_.At(mount).top == top;
}

int64_t CHiveEngine::IdOf(size_t mount, HiveKey cell) const {
    const auto generation = generations_.find({mount, cell});
    const int64_t raised = generation == generations_.end() ? 0 : generation->second;
    return (raised << 48) | (static_cast<int64_t>(mount + 1) << 32) | cell;
}

LONG CHiveEngine::Resolve(int64_t id, KeyRef& ref) {
    ref = KeyRef();
    if (id == kMachineId || id == kUsersId || (id >= kFirstMergedId && id < (int64_t{1} << 32))) {
        if (id >= kFirstMergedId && static_cast<size_t>(id - kFirstMergedId) >= merged_.size()) {
            return ERROR_KEY_DELETED;
        }
        return ERROR_SUCCESS;
    }
    const int64_t mount = ((id >> 32) & 0xffff) - 1;
    if (mount < 0 || static_cast<size_t>(mount) >= mounts_.Count()) {
        return ERROR_KEY_DELETED;
    }
    ref.mount = static_cast<size_t>(mount);
    ref.cell = static_cast<HiveKey>(id & 0xffffffff);
    if (IdOf(ref.mount, ref.cell) != id) {
        return ERROR_KEY_DELETED;  // of a generation before its delete
    }
    const LONG result = mounts_.Load(ref.mount);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return mounts_.Real(ref.mount).present ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LONG CHiveEngine::Node(const KeyRef& ref, KeyNode& node) {
    HiveMount& mount = mounts_.Real(ref.mount);
    return CHiveReader(*mount.image).Key(ref.cell, node);
}

int64_t CHiveEngine::Merge(int64_t user, int64_t machine) {
    if (user == 0 || machine == 0) {
        return user != 0 ? user : machine;
    }
    const auto known = mergedIds_.find({user, machine});
    if (known != mergedIds_.end()) {
        return known->second;
    }
    const int64_t id = kFirstMergedId + static_cast<int64_t>(merged_.size());
    merged_.push_back({user, machine});
    mergedIds_[{user, machine}] = id;
    return id;
}

LONG CHiveEngine::AllSubkeys(int64_t id, std::vector<std::pair<std::u16string, int64_t>>& subkeys) {
    subkeys.clear();
    KeyRef ref;
    LONG result = Resolve(id, ref);
    if (result != ERROR_SUCCESS || ref.mount == SIZE_MAX) {
        return result;
    }
    KeyNode node;
    result = Node(ref, node);
    const CHiveReader reader(*mounts_.Real(ref.mount).image);
    for (uint32_t i = 0; result == ERROR_SUCCESS && i < node.subkeyCount; ++i) {
        KeyNode child;
        result = reader.SubkeyAt(node, i, child);
        if (result == ERROR_SUCCESS) {
            subkeys.emplace_back(child.name.ToUnits(), IdOf(ref.mount, child.cell));
        }
    }
    return result == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : result;
}

bool CHiveEngine::IsWritable() const {
    return WriteRefusal().empty();
}

const std::string& CHiveEngine::WriteRefusal() const {
    if (!refusalKnown_) {
        refusalKnown_ = true;
        writeRefusal_ = HibernationRefusal(volume_);
    }
    return writeRefusal_;
}

LONG CHiveEngine::RefuseWrite() const {
    return FailWith(ERROR_ACCESS_DENIED, WriteRefusal());
}

CHiveWriter* CHiveEngine::WriterOf(size_t mount, LONG& result) {
    if (!writing_) {
        result = FailWith(ERROR_ACCESS_DENIED, "A change needs a write transaction.");
        return nullptr;
    }
    result = mounts_.Writable(mount);
    CHiveWriter* writer = result == ERROR_SUCCESS ? mounts_.Real(mount).writer.get() : nullptr;
    if (writer == nullptr && result == ERROR_SUCCESS) {
        result = FailWith(ERROR_ACCESS_DENIED, "The hive has no writer.");
    }
    return writer;
}

LONG CHiveEngine::Begin(bool write) {
    // Whether writes are refused is known from the first transaction on,
    // before anything in it fails: later looks change no failure's detail.
    WriteRefusal();
    if (write && !IsWritable()) {
        return RefuseWrite();
    }
    inTransaction_ = true;
    writing_ = write;
    return ERROR_SUCCESS;
}

LONG CHiveEngine::Commit() {
    const LONG result = writing_ ? mounts_.CommitWriters() : ERROR_SUCCESS;
    if (writing_) {
        ++version_;  // a failed commit may have changed what a handle confirmed
    }
    inTransaction_ = false;
    writing_ = false;
    return result;
}

void CHiveEngine::Rollback() {
    if (writing_) {
        mounts_.DiscardWriters();
        ++version_;
    }
    inTransaction_ = false;
    writing_ = false;
}

LONG CHiveEngine::Version(TreeVersion& version) {
    // Only this process writes the hives while it runs (the lock of each
    // hive it writes, and no other process holding one open for writing).
    version.dataVersion = version_;
    version.ownWrites = 0;
    return ERROR_SUCCESS;
}
