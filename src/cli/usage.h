// The text shown when the program is run without arguments.
#pragma once

/// Writes the version banner of the running program, then the usage summary,
/// six lines in all, each followed by a flush of std::cout.
void PrintUsage();
