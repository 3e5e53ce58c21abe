// The typing rule: how a new value typed on the command line becomes a value.
#pragma once

#include "registry/value_data.h"

/// Fills `value` from the new value `text`: all decimal digits (or empty) make
/// a REG_DWORD of the number modulo 2^32, anything else a REG_SZ of the text
/// and its zero byte. Returns false, leaving `value` untouched, for a text of
/// 1024 bytes or more, which the data buffer cannot hold with its zero byte.
bool TypeNewValue(const char* text, ValueData& value);
