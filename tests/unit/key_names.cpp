/*
 * Walks a key's subkeys or values by index into a list.
 */
#include "key_names.h"

LONG ReadKeyNames(HKEY key, bool values, std::vector<std::string>& names) {
    for (DWORD index = 0;; ++index) {
        char name[1024];
        // Set anew each time, because the call overwrites it with the name's length.
        DWORD length = sizeof(name);
        const LONG result =
            values ? RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr)
                   : RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        names.emplace_back(name, length);
    }
}
