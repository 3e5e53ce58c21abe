#include "registry/root_keys.h"

#include <cstring>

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

// The names compare byte for byte up to the terminating zero, which is what
// the run time's multibyte comparison does under a single-byte code page: case
// counts and nothing is trimmed. Under a double-byte code page this code still
// compares bytes, so a table name followed by one trailing lead byte does not
// match here, where the multibyte comparison would take the lone lead byte as
// the end of the text and call the two equal.
HKEY LookupRootKey(const char* name) {
    for (const RootKeyEntry* row = RootKeyTable; row->name != nullptr; ++row) {
        if (std::strcmp(name, row->name) == 0) {
            return row->key;
        }
    }
    return nullptr;
}
