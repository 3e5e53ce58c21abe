// The system message table: a description, in our own words, of every code
// that the stand-in returns, which FormatMessageA gives (message_table.cpp).
#pragma once

#include "platform/win32.h"

/// One code and its description. Each ends with "\n", the line break of the
/// systems this stand-in serves: the text reaches a terminal or a file as it
/// is, with no text-mode stream to turn "\r\n" into a plain line break, so a
/// carriage return would only show up as a stray byte.
struct MessageRow {
    DWORD code;
    const char* text;
};

/// Every code that the stand-in returns, with its description.
inline constexpr MessageRow kMessages[] = {
    {ERROR_SUCCESS, "The registry operation succeeded.\n"},
    {ERROR_FILE_NOT_FOUND, "The registry key or value does not exist.\n"},
    {ERROR_ACCESS_DENIED, "Access to the registry key or to the registry's files was refused.\n"},
    {ERROR_INVALID_HANDLE, "The registry key handle is not open or not valid.\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "There was not enough memory for the registry operation.\n"},
    {ERROR_INVALID_PARAMETER, "A parameter passed to the registry is not valid.\n"},
    {ERROR_BAD_PATHNAME, "The registry key path is not valid.\n"},
    {ERROR_MORE_DATA, "The buffer is too small for the name or the data.\n"},
    {ERROR_NO_MORE_ITEMS, "There are no more entries to list.\n"},
    {ERROR_NOACCESS, "The data to write is not at a readable place in memory.\n"},
    {ERROR_BADDB, "A file of the registry is damaged, or is not a registry file.\n"},
    {ERROR_REGISTRY_IO_FAILED, "The registry's files could not be read or written.\n"},
    {ERROR_KEY_DELETED, "The registry key has been deleted.\n"},
    {ERROR_NO_UNICODE_TRANSLATION,
     "A name or text could not pass between UTF-8 and the registry's UTF-16.\n"},
};
