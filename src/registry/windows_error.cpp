/*
 * Fetches the system's text for an error code and puts the context before it.
 */
#include "registry/windows_error.h"

std::string CWindowsError::Message() const {
    return context + GetErrorText(code);
}

std::string GetErrorText(DWORD code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the buffer argument is really the address of `text`: the system stores
    // its own allocation there, which LocalFree must release.
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0,
                   nullptr);
    if (text == nullptr) {
        return std::string();
    }
    std::string result(text);
    LocalFree(text);
    return result;
}
