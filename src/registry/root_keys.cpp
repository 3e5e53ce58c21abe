#include "registry/root_keys.h"

#include "platform/multibyte_text.h"

const RootKeyEntry RootKeyTable[11] = {
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", HKEY_USERS},
    {"HKCR", HKEY_CLASSES_ROOT},
    {"HKCC", HKEY_CURRENT_CONFIG},
    {"HKCU", HKEY_CURRENT_USER},
    {"HKLM", HKEY_LOCAL_MACHINE},
    {"HKU", HKEY_USERS},
    {nullptr, nullptr},
};

// The names compare by character: byte for byte under a single-byte code page
// and in the stand-in, so case counts and nothing is trimmed. Under a
// double-byte code page a lone lead byte before the terminating zero ends the
// text, so a table name followed by one lead byte matches that name.
HKEY LookupRootKey(const char* name) {
    for (const RootKeyEntry* row = RootKeyTable; row->name != nullptr; ++row) {
        if (SameText(name, row->name)) {
            return row->key;
        }
    }
    return nullptr;
}
