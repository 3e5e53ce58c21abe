// The command runner: reads the command line and performs its one command.
#pragma once

/// Parses `argv` (`argc` at least 2, the texts edited in place) and runs the
/// command it names. Returns 0 after a command, or after an unrecognised
/// command word; returns 1 after a usage error, which it reports on std::cerr.
/// A failed registry call leaves as CWindowsError; a missing key argument as
/// MissingKeyArgument, which is not one.
int RunCommand(int argc, char** argv);

/// Thrown when a command word is not followed by a key argument.
struct MissingKeyArgument {};
