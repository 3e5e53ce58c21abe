// The system message table: a description, in our own words, of every code
// that the stand-in returns.
#include <cstdlib>
#include <cstring>

#include <string>

#include "platform/posix/failure_detail.h"
#include "platform/win32.h"

namespace {

/// One code and its description. Each ends with "\n", the line break of the
/// systems this stand-in serves: the text reaches a terminal or a file as it
/// is, with no text-mode stream to turn "\r\n" into a plain line break, so a
/// carriage return would only show up as a stray byte.
struct MessageRow {
    DWORD code;
    const char* text;
};

const MessageRow kMessages[] = {
    {ERROR_SUCCESS, "The registry operation succeeded.\n"},
    {ERROR_FILE_NOT_FOUND, "The registry key or value does not exist.\n"},
    {ERROR_ACCESS_DENIED, "Access to the registry key or to the registry store was refused.\n"},
    {ERROR_INVALID_HANDLE, "The registry key handle is not open or not valid.\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "There was not enough memory for the registry operation.\n"},
    {ERROR_INVALID_PARAMETER, "A parameter passed to the registry is not valid.\n"},
    {ERROR_BAD_PATHNAME, "The registry key path is not valid.\n"},
    {ERROR_MORE_DATA, "The buffer is too small for the name or the data.\n"},
    {ERROR_NO_MORE_ITEMS, "There are no more entries to list.\n"},
    {ERROR_NOACCESS, "The data to write is not at a readable place in memory.\n"},
    {ERROR_BADDB, "The registry store is damaged, or the file is not a registry store.\n"},
    {ERROR_REGISTRY_IO_FAILED, "The registry store could not be read or written.\n"},
    {ERROR_KEY_DELETED, "The registry key has been deleted.\n"},
    {ERROR_NO_UNICODE_TRANSLATION,
     "A name or text could not pass between UTF-8 and the registry's UTF-16.\n"},
};

/// The description of `code`, or null when the table has none.
const char* FindMessage(DWORD code) {
    for (const MessageRow& row : kMessages) {
        if (row.code == code) {
            return row.text;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     va_list*) {
    const DWORD needed = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;
    if ((flags & needed) != needed || buffer == nullptr) {
        return 0;
    }
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is where the new block goes.
    char** out = reinterpret_cast<char**>(buffer);
    *out = nullptr;
    const char* description = FindMessage(messageId);
    if (description == nullptr) {
        return 0;
    }
    // A failure says why on a line of its own.
    std::string text = description;
    if (const char* detail = FailureDetail(messageId)) {
        text.append(detail).push_back('\n');
    }
    const size_t length = text.size();
    const size_t capacity = length + 1 > size ? length + 1 : size;
    char* block = static_cast<char*>(std::malloc(capacity));
    if (block == nullptr) {
        return 0;
    }
    std::memcpy(block, text.c_str(), length + 1);
    *out = block;
    return static_cast<DWORD>(length);
}

HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

}  // extern "C"
