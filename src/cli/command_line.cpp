#include "cli/command_line.h"

#include <cstring>

#include "platform/multibyte_text.h"

namespace {

/// One recognised command word.
struct CommandWord {
    const char* word;
    Command command;
};

/// The command words, compared in this order, each as a whole exact text.
const CommandWord kCommandWords[] = {
    {"-v", Command::kView},
    {"-c", Command::kCreate},
    {"-d", Command::kDelete},
};

/// The command that `word` names, or Command::kNone when it names none.
Command LookupCommandWord(const char* word) {
    for (const CommandWord& row : kCommandWords) {
        if (std::strcmp(word, row.word) == 0) {
            return row.command;
        }
    }
    return Command::kNone;
}

/// Argument `index` passed through StripQuotes, or null when it is past the end.
char* Argument(int argc, char** argv, int index) {
    return index < argc ? StripQuotes(argv[index]) : nullptr;
}

/// Cuts the key argument at its first backslash and finds the split point;
/// a backslash counts only as a character of its own, never as the second
/// byte of a double-byte character.
void SplitKeyArgument(char* key, CommandLine& line) {
    line.rootName = key;
    char* backslash = FindFirstCharacter(key, '\\');
    if (backslash == nullptr) {
        return;
    }
    *backslash = '\0';
    line.subkeyPath = backslash + 1;
    line.splitPoint = FindLastCharacter(line.subkeyPath, '\\');
}

/// Moves a leading equals sign of the value arguments to where it belongs.
void ApplyEqualsSign(int argc, char** argv, int keyPosition, CommandLine& line) {
    if (line.valueName != nullptr && line.valueName[0] == '=') {
        if (line.newValue == nullptr) {
            line.newValue = line.valueName;
        }
        line.valueName = nullptr;
    }
    if (line.newValue != nullptr && line.newValue[0] == '=') {
        if (line.newValue[1] != '\0') {
            line.newValue += 1;
        } else {
            line.newValue = Argument(argc, argv, keyPosition + 3);
        }
    }
}

}  // namespace

char* StripQuotes(char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    if (text[0] == '"') {
        ++text;
    }
    const size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '"') {
        text[length - 1] = '\0';
    }
    return text;
}

CommandLine ParseCommandLine(int argc, char** argv) {
    CommandLine line = {Command::kView, nullptr, false,   nullptr,
                        nullptr,        nullptr, nullptr, nullptr};
    int keyPosition = 1;
    if (argv[1][0] == '-') {
        const char* word = StripQuotes(argv[1]);
        line.command = LookupCommandWord(word);
        if (line.command == Command::kNone) {
            line.unknownWord = word;
        }
        keyPosition = 2;
    }
    if (keyPosition >= argc) {
        line.keyMissing = true;
        return line;
    }
    char* key = Argument(argc, argv, keyPosition);
    line.valueName = Argument(argc, argv, keyPosition + 1);
    line.newValue = Argument(argc, argv, keyPosition + 2);
    SplitKeyArgument(key, line);
    ApplyEqualsSign(argc, argv, keyPosition, line);
    return line;
}
