/*
 * Checks which registry calls a command line leads to, in what order and with which handles,
 * together with its output and exit status. The fixture puts stubs into the shared fake platform
 * that write each call to a log and give out numbered handles, so a run can be compared with a
 * list of short texts. The table test sets the fixture up anew for each row, and the last two
 * tests cover runs that end in an exception.
 */
#include "cli/command_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argument_vector.h"
#include "fakes/fake_platform.h"
#include "registry/windows_error.h"
#include "stream_capture.h"

namespace {

/// A handle as the call log shows it.
std::string HandleName(HKEY key) {
    // A root name that is not recognised arrives here: Nope\K is logged as "open null 'K'".
    if (key == nullptr) {
        return "null";
    }
    if (key == HKEY_CURRENT_USER) {
        return "HKCU";
    }
    if (key == HKEY_LOCAL_MACHINE) {
        return "HKLM";
    }
    // Numbers start again at 1 for each run and no expected run gets more than two handles, so
    // nine are enough.
    for (uintptr_t n = 1; n < 10; ++n) {
        if (key == FakeHandle(n)) {
            return "#" + std::to_string(n);
        }
    }
    return "other";
}

// A null text has no quotes in the log and an empty one does, which keeps deleting [default],
// logged as (null), apart from deleting a value named "", logged as ''. The test for null must
// come first, as a std::string cannot be built from a null pointer.
std::string TextName(LPCSTR text) {
    return text == nullptr ? "(null)" : "'" + std::string(text) + "'";
}

/// One run of the command runner: arguments after the program name, then the
/// registry calls made, standard output, standard error and the status.
struct RunCase {
    std::vector<std::string> args;
    // Compared in order and in full, so an empty list demands that the run makes none of the
    // logged calls.
    std::vector<std::string> calls;
    std::string out;
    std::string err;
    int status;
};

class CommandRunnerTest : public ::testing::Test {
  protected:
    // GoogleTest runs this before each test, and the tables call it again before each row, so it
    // has to renew everything that a run changes.
    void SetUp() override {
        Fake().Reset();
        log.clear();
        handles = 0;
        // Open and create share one counter, so the numbers show the order in which handles were
        // given out: in a create run the parent is #1 and the new key #2.
        auto opener = [this](const char* what) {
            return [this, what](HKEY parent, LPCSTR path, PHKEY result) {
                *result = FakeHandle(++handles);
                log.push_back(std::string(what) + " " + HandleName(parent) + " " + TextName(path));
                return ERROR_SUCCESS;
            };
        };
        Fake().open = opener("open");
        Fake().create = opener("create");
        Fake().close = [this](HKEY key) {
            log.push_back("close " + HandleName(key));
            return ERROR_SUCCESS;
        };
        // No value is ever found, which is why viewing a value prints just an empty line and still
        // ends with status 0.
        Fake().query = [this](HKEY key, LPCSTR name, LPDWORD, LPBYTE, LPDWORD) {
            log.push_back("query " + HandleName(key) + " " + TextName(name));
            return ERROR_FILE_NOT_FOUND;
        };
        // Logs the type and size but not the data. The value 5 shows as "4 4", a REG_DWORD of four
        // bytes, and hello as "1 6", a REG_SZ of five letters and its zero byte.
        Fake().set = [this](HKEY key, LPCSTR name, DWORD type, const BYTE*, DWORD size) {
            log.push_back("set " + HandleName(key) + " " + TextName(name) + " " +
                          std::to_string(type) + " " + std::to_string(size));
            return ERROR_SUCCESS;
        };
        Fake().deleteKey = [this](HKEY key, LPCSTR name) {
            log.push_back("deleteKey " + HandleName(key) + " " + TextName(name));
            return ERROR_SUCCESS;
        };
        Fake().deleteValue = [this](HKEY key, LPCSTR name) {
            log.push_back("deleteValue " + HandleName(key) + " " + TextName(name));
            return ERROR_SUCCESS;
        };
        // Ends the listing at its first call, so viewing a key logs exactly one enumKey and one
        // enumValue.
        Fake().enumKey = [this](HKEY key, DWORD, LPSTR, LPDWORD, LPSTR, LPDWORD) {
            log.push_back("enumKey " + HandleName(key));
            return ERROR_NO_MORE_ITEMS;
        };
        Fake().enumValue = [this](HKEY key, DWORD, LPSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD) {
            log.push_back("enumValue " + HandleName(key));
            return ERROR_NO_MORE_ITEMS;
        };
    }

    /// Runs the command runner on writable copies of `args`.
    int Run(const std::vector<std::string>& args) {
        // Must live until RunCommand returns, because the parsed command line points into these
        // buffers.
        ArgumentVector arguments(args);
        return RunCommand(arguments.argc(), arguments.argv());
    }

    std::vector<std::string> log;
    // The last number given out; it is raised before use, so the first handle is 1.
    uintptr_t handles = 0;
};

// Create and delete-key open the parent, the path up to the split point, and act on the part after
// it: HKCU\A\B opens A and creates B. Without a split point the parent is the empty path. Deleting
// a value opens the whole path instead. Handles are closed in reverse order, and runs refused for
// their parameters open nothing.
TEST_F(CommandRunnerTest, EachCommandMakesExactlyItsRegistryCalls) {
    // The two sides of the limit: 1023 letters and the zero byte make the 1024 bytes that are
    // still written, while one letter more is refused before the key is opened.
    const std::string tooLong(1024, 'a');
    const std::string longest(1023, 'a');
    const RunCase cases[] = {
        {{"HKCU\\K", "N", "5"}, {"open HKCU 'K'", "set #1 'N' 4 4", "close #1"}, "", "", 0},
        {{"HKCU\\K", "=hello"}, {"open HKCU 'K'", "set #1 '' 1 6", "close #1"}, "", "", 0},
        {{"HKCU", "N", ""}, {"open HKCU (null)", "set #1 'N' 4 4", "close #1"}, "", "", 0},
        {{"HKCU\\K", "N", longest}, {"open HKCU 'K'", "set #1 'N' 1 1024", "close #1"}, "", "", 0},
        {{"HKCU\\K", "N", tooLong}, {}, "", "New value too long\n", 1},
        {{"HKCU\\K", "N", "=", tooLong}, {}, "", "New value too long\n", 1},
        {{"HKCU\\K", "N"}, {"open HKCU 'K'", "query #1 'N'", "close #1"}, "\n", "", 0},
        {{"HKCU\\K", ""}, {"open HKCU 'K'", "query #1 ''", "close #1"}, "\n", "", 0},
        {{"HKLM\\K"}, {"open HKLM 'K'", "enumKey #1", "enumValue #1", "close #1"}, "", "", 0},
        {{"HKCU\\"}, {"open HKCU ''", "enumKey #1", "enumValue #1", "close #1"}, "", "", 0},
        {{"Nope\\K"}, {"open null 'K'", "enumKey #1", "enumValue #1", "close #1"}, "", "", 0},
        {{"-c", "HKCU\\A\\B"},
         {"open HKCU 'A'", "create #1 'B'", "close #2", "close #1"},
         "",
         "",
         0},
        {{"-c", "HKCU\\A\\"}, {"open HKCU 'A'", "create #1 ''", "close #2", "close #1"}, "", "", 0},
        {{"-c", "HKCU\\A"}, {"open HKCU ''", "create #1 'A'", "close #2", "close #1"}, "", "", 0},
        {{"-c", "HKCU\\\\A"},
         {"open HKCU ''", "create #1 '\\A'", "close #2", "close #1"},
         "",
         "",
         0},
        {{"-c", "HKCU"}, {"open HKCU ''", "create #1 (null)", "close #2", "close #1"}, "", "", 0},
        {{"-c", "HKCU\\A", "N"}, {}, "", "Too many parameters for create\n", 1},
        {{"-c", "HKCU\\A", "=x"}, {}, "", "Too many parameters for create\n", 1},
        {{"-c", "HKCU\\A", ""}, {}, "", "Too many parameters for create\n", 1},
        {{"-d", "HKCU\\A\\B"}, {"open HKCU 'A'", "deleteKey #1 'B'", "close #1"}, "", "", 0},
        {{"-d", "HKCU\\A"}, {"open HKCU ''", "deleteKey #1 'A'", "close #1"}, "", "", 0},
        {{"-d", "HKCU\\\\A"}, {"open HKCU ''", "deleteKey #1 '\\A'", "close #1"}, "", "", 0},
        {{"-d", "HKCU"}, {"open HKCU ''", "deleteKey #1 (null)", "close #1"}, "", "", 0},
        {{"-d", "HKCU\\A", "N"}, {"open HKCU 'A'", "deleteValue #1 'N'", "close #1"}, "", "", 0},
        {{"-d", "HKCU\\A", "[default]"},
         {"open HKCU 'A'", "deleteValue #1 (null)", "close #1"},
         "",
         "",
         0},
        {{"-d", "HKCU\\A", "[Default]"},
         {"open HKCU 'A'", "deleteValue #1 '[Default]'", "close #1"},
         "",
         "",
         0},
        {{"-d", "HKCU\\A", "[default]x"},
         {"open HKCU 'A'", "deleteValue #1 '[default]x'", "close #1"},
         "",
         "",
         0},
        {{"-d", "HKCU\\A", ""}, {"open HKCU 'A'", "deleteValue #1 ''", "close #1"}, "", "", 0},
        {{"-d", "HKCU\\A", "N", "="},
         {"open HKCU 'A'", "deleteValue #1 'N'", "close #1"},
         "",
         "",
         0},
        {{"-d", "HKCU\\A", "N", "D"}, {}, "", "Too many parameters for delete\n", 1},
        {{"-x", "HKCU\\A"}, {}, "Unknown Command: -x\n", "", 0},
        {{"-x", "Nope", "N", "D"}, {}, "Unknown Command: -x\n", "", 0},
    };
    for (const RunCase& c : cases) {
        // Without this the log and the handle numbers of the previous row would carry over, and a
        // row's result would depend on its place in the table.
        SetUp();
        StreamCapture out(std::cout);
        StreamCapture err(std::cerr);
        const int status = Run(c.args);
        const std::string what =
            "args from: " + c.args[0] + " (" + std::to_string(c.args.size()) + " args)";
        EXPECT_EQ(c.calls, log) << what;
        EXPECT_EQ(c.out, out.Text()) << what;
        EXPECT_EQ(c.err, err.Text()) << what;
        EXPECT_EQ(c.status, status) << what;
    }
}

TEST_F(CommandRunnerTest, MissingKeyArgumentIsNoWindowsErrorAndComesAfterTheNotice) {
    // Each word is turned into a std::string, so the comparison with "-x" below compares texts,
    // not pointers.
    for (const std::string word : {"-v", "-c", "-d", "-x"}) {
        SetUp();
        StreamCapture out(std::cout);
        EXPECT_THROW(Run({word}), MissingKeyArgument) << word;
        // The exception leaves before any key is opened, even for the commands that are known.
        EXPECT_TRUE(log.empty()) << word;
        EXPECT_EQ(word == "-x" ? "Unknown Command: -x\n" : "", out.Text()) << word;
    }
}

TEST_F(CommandRunnerTest, AFailingCallLeavesAsItsErrorAfterTheKeyIsClosed) {
    // Replaces only the stub for set; open and close still log. This one logs nothing, so no set
    // line is expected below.
    Fake().set = [](HKEY, LPCSTR, DWORD, const BYTE*, DWORD) { return ERROR_ACCESS_DENIED; };
    try {
        Run({"HKCU\\K", "N", "5"});
        // Reached only when nothing was thrown; FAIL also returns from the test.
        FAIL() << "no CWindowsError";
    } catch (const CWindowsError& error) {
        EXPECT_EQ("CReg::SetValue: ", error.context);
    }
    // The close in the log shows that the handle is released while the exception leaves
    // RunCommand. The outer parentheses keep the macro from taking the comma inside the braces as
    // the end of its first argument.
    EXPECT_EQ((std::vector<std::string>{"open HKCU 'K'", "close #1"}), log);
}

}  // namespace
