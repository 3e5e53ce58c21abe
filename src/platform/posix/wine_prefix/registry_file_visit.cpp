// The visit of a registry file's tree: every key depth first, each read in
// full as it comes and let go once its subtree is done.
#include "platform/posix/wine_prefix/registry_file.h"

FileStatus CRegistryFile::EnterKey(FileKeyId id, FileKeyId madeBefore,
                                   std::vector<VisitLevel>& levels,
                                   std::vector<UnexpandedKey>& states) {
    VisitLevel level;
    level.key = id;
    level.heldBefore = held_.size();
    if (!failed_ && id < keys_.size() && !keys_[id].expanded) {
        const Key& key = keys_[id];
        level.expandedHere = true;
        level.keysBefore = keys_.size();
        if (id < madeBefore) {
            level.stateBefore = states.size();
            states.push_back(
                UnexpandedKey{key.rests, key.ownLines, key.subkeys, key.ownLinesKnown});
        }
    }
    // On the list before it is expanded, so that leaving it puts back
    // whatever the expansion did, even one that failed half way.
    levels.push_back(level);
    FileStatus status;
    int64_t modified = 0;
    if (Find(id, kNeedSubkeys | kNeedSections, status) == nullptr) {
        return status;
    }
    if (Modified(id, modified) != FileStatus::kDone) {
        return FileStatus::kUnreadable;
    }
    // What its own sections hold stays while it does; its subkeys' goes
    // with them.
    levels.back().heldBefore = held_.size();
    return FileStatus::kDone;
}

void CRegistryFile::LeaveKey(std::vector<VisitLevel>& levels, std::vector<UnexpandedKey>& states) {
    const VisitLevel level = levels.back();
    levels.pop_back();
    if (!level.expandedHere) {
        return;
    }
    // Keys are made at the end of keys_, so those made since it was
    // expanded are the ones below it.
    keys_.erase(keys_.begin() + static_cast<ptrdiff_t>(level.keysBefore), keys_.end());
    held_.erase(held_.begin() + static_cast<ptrdiff_t>(level.heldBefore), held_.end());
    lineTimes_.clear();  // times of lines are read again when they are wanted
    if (cursor_.key != kNoCursorKey && cursor_.key >= keys_.size()) {
        cursor_.key = kNoCursorKey;
    }
    Key& key = keys_[level.key];
    if (level.stateBefore == SIZE_MAX) {
        // Made by the visit itself, and let go with its parent's subtree.
        std::vector<FileKeyId>().swap(key.subkeys);
        return;
    }
    UnexpandedKey& before = states[level.stateBefore];
    key.rests = std::move(before.rests);
    key.subkeys = std::move(before.subkeys);
    key.expanded = false;
    if (!key.read) {
        // Read, a key asks for its own lines no more (ReadSections).
        key.ownLines = std::move(before.ownLines);
        key.ownLinesKnown = before.ownLinesKnown;
    }
    for (const FileKeyId early : key.subkeys) {
        keys_[early].madeEarly = true;  // as a lookup left them: with all of their lines
    }
    states.pop_back();
}

FileStatus CRegistryFile::VisitKeys(const KeyVisitor& visit) {
    const auto madeBefore = static_cast<FileKeyId>(keys_.size());
    // The keys made before are read first: whatever the visit then holds in
    // held_ belongs to keys that it makes itself, and can go with them.
    FileStatus status = FileStatus::kDone;
    for (FileKeyId id = 0; id < madeBefore; ++id) {
        if (!keys_[id].deleted && Find(id, kNeedSections, status) == nullptr) {
            return status;
        }
    }
    std::vector<VisitLevel> levels;
    std::vector<UnexpandedKey> states;
    status = EnterKey(kRootKey, madeBefore, levels, states);
    if (status == FileStatus::kDone) {
        status = visit(kRootKey, 0, keys_[kRootKey].subkeys);
    }
    while (status == FileStatus::kDone && !levels.empty()) {
        VisitLevel& level = levels.back();
        const std::vector<FileKeyId>& subkeys = keys_[level.key].subkeys;
        if (level.next == subkeys.size()) {
            LeaveKey(levels, states);
            continue;
        }
        const FileKeyId subkey = subkeys[level.next++];
        const size_t depth = levels.size();
        status = EnterKey(subkey, madeBefore, levels, states);
        if (status == FileStatus::kDone) {
            status = visit(subkey, depth, keys_[subkey].subkeys);
        }
    }
    while (!levels.empty()) {
        LeaveKey(levels, states);
    }
    return status;
}

FileStatus CRegistryFile::ReadAll() {
    return VisitKeys(
        [](FileKeyId, size_t, const std::vector<FileKeyId>&) { return FileStatus::kDone; });
}
