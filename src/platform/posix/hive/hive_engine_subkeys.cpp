// The hive engine's subkey walks: the mounts below a top key, a key's stored
// subkeys and then the links the view makes there, and the merged lists of
// HKEY_CLASSES_ROOT.
#include "platform/posix/failure_detail.h"
#include "platform/posix/hive/hive_engine.h"
#include "platform/posix/hive/hive_engine_shared.h"
#include "platform/posix/hive/hive_names.h"
#include "platform/posix/utf16_text.h"

namespace {

/// The walks of a handle on a merged key: its subkeys, merged once.
class CMergedWalks : public CKeyWalks {
  public:
    int64_t key = 0;
    std::vector<SubkeyEntry> subkeys;
};

}  // namespace

LONG CHiveEngine::TopSubkeys(TopKey top, std::vector<size_t>& mounts) {
    mounts.clear();
    if (top == TopKey::kUsers) {
        const LONG result = FindProfiles();
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    for (const size_t index : mounts_.Below(top)) {
        const LONG result = mounts_.Load(index);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        if (mounts_.Real(index).present) {
            mounts.push_back(index);
        }
    }
    return ERROR_SUCCESS;
}

LONG CHiveEngine::SubkeyAt(std::unique_ptr<CKeyWalks>& walks, int64_t key, DWORD index,
                           SubkeyEntry& entry) {
    KeyRef ref;
    LONG result = Resolve(key, ref);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (key == kMachineId || key == kUsersId) {
        std::vector<size_t> mounts;
        result = TopSubkeys(key == kMachineId ? TopKey::kMachine : TopKey::kUsers, mounts);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        if (index >= mounts.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        HiveMount& mount = mounts_.Real(mounts[index]);
        entry.name = mounts_.At(mounts[index]).keyName;
        KeyNode node;
        result = CHiveReader(*mount.image).Key(mount.root, node);
        entry.written = node.written;
        return result;
    }
    if (ref.mount == SIZE_MAX) {
        // A merged key: both lists, each in order, merged by name; the
        // user's key where both have one.
        auto* merged = dynamic_cast<CMergedWalks*>(walks.get());
        if (merged == nullptr || merged->key != key) {
            auto made = std::make_unique<CMergedWalks>();
            made->key = key;
            const MergedKey both = merged_[static_cast<size_t>(key - kFirstMergedId)];
            std::vector<SubkeyEntry> lists[2];
            for (int side = 0; side < 2; ++side) {
                std::unique_ptr<CKeyWalks> none;
                SubkeyEntry one;
                for (DWORD i = 0;; ++i) {
                    result = SubkeyAt(none, side == 0 ? both.user : both.machine, i, one);
                    if (result != ERROR_SUCCESS) {
                        break;
                    }
                    lists[side].push_back(one);
                }
                if (result != ERROR_NO_MORE_ITEMS) {
                    return result;
                }
            }
            size_t u = 0;
            size_t m = 0;
            while (u < lists[0].size() || m < lists[1].size()) {
                const int order =
                    u == lists[0].size() ? 1
                    : m == lists[1].size()
                        ? -1
                        : CompareHiveNames(Utf16(lists[0][u].name), Utf16(lists[1][m].name));
                if (order <= 0) {
                    made->subkeys.push_back(lists[0][u++]);
                    m += order == 0 ? 1 : 0;
                } else {
                    made->subkeys.push_back(lists[1][m++]);
                }
            }
            walks = std::move(made);
            merged = static_cast<CMergedWalks*>(walks.get());
        }
        if (index >= merged->subkeys.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        entry = merged->subkeys[index];
        return ERROR_SUCCESS;
    }
    KeyNode node;
    result = Node(ref, node);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const CHiveReader reader(*mounts_.Real(ref.mount).image);
    KeyNode child;
    if (index < node.subkeyCount) {
        result = reader.SubkeyAt(node, index, child);
    } else {
        // The links the view makes, after the stored subkeys, but for one
        // that the file holds as a key of its own.
        std::vector<MadeLink> links;
        result = MadeLinks(key, links);
        DWORD next = node.subkeyCount;
        for (const MadeLink& link : links) {
            if (result != ERROR_SUCCESS) {
                break;
            }
            KeyNode stored;
            const LONG there = reader.FindSubkey(node, link.name, stored);
            if (there == ERROR_SUCCESS) {
                continue;
            }
            if (there != ERROR_FILE_NOT_FOUND) {
                return there;
            }
            ForgetFailureDetail();
            if (next++ == index) {
                KeyRef target;
                result = Resolve(link.target, target);
                if (result == ERROR_SUCCESS) {
                    result = Node(target, child);
                }
                if (result != ERROR_SUCCESS) {
                    return result;
                }
                entry.name.clear();
                AppendUtf8(link.name, entry.name);
                entry.written = child.written;
                return ERROR_SUCCESS;
            }
        }
        return result == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : result;
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    entry.name.clear();
    if (AppendHiveText(child.name.ToUnits(), entry.name) != ERROR_SUCCESS) {
        return Untranslatable("name of a subkey");
    }
    entry.written = child.written;
    return ERROR_SUCCESS;
}
