// How the taking of a wineserver's lock shows a file's mode in a refusal.
#pragma once

#include <string>

/// The permission bits of `mode` as four octal digits, such as "0755".
std::string OctalMode(unsigned mode);
