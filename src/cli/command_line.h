// The argument grammar: the command word, the key path, the value name and
// the new value, read from fixed positions of the command line.
#pragma once

/// What a run was asked to do.
enum class Command {
    kView,    ///< "-v", or no command word: list a key, show or write one value
    kCreate,  ///< "-c": create a key
    kDelete,  ///< "-d": delete a key or a value
    kNone,    ///< an unrecognised command word: nothing is done
};

/// The command line as the grammar leaves it. Every text points into the
/// argument strings themselves, which the grammar edits in place; a null
/// pointer is an absent item, which differs from an empty one.
struct CommandLine {
    Command command;
    const char* unknownWord;  ///< the unrecognised command word, quotes removed, or null
    bool keyMissing;          ///< a command word came without a key argument after it
    char* rootName;           ///< the key argument up to its first backslash
    char* subkeyPath;         ///< the text after that backslash, or null when there was none
    char* splitPoint;         ///< the last backslash inside the subkey path, or null
    char* valueName;          ///< the value name, or null
    char* newValue;           ///< the new value, or null
};

/// Removes one leading and one trailing double quote, in place: returns the
/// text one byte later when it starts with a quote, and writes a zero over a
/// trailing quote. Returns null when given null; reads no byte before `text`.
char* StripQuotes(char* text);

/// Reads `argv[1]` up to `argv[argc - 1]` (`argc` at least 2), editing them in
/// place: quotes removed, the key argument cut at its first backslash. Writes
/// nothing; an unrecognised command word is handed back for its notice.
CommandLine ParseCommandLine(int argc, char** argv);
