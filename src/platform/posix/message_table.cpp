// The system's message functions over the message table (message_table.h).
#include <cstdlib>
#include <cstring>

#include <string>

#include "platform/posix/failure_detail.h"
#include "platform/posix/message_table.h"
#include "platform/win32.h"

namespace {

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
