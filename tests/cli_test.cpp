// The whole program over the fake platform: command lines in, exact bytes
// and exit codes out.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "console/console.h"
#include "platform/fake/fake.h"
#include "platform/platform.h"
#include "volume/volume.h"
#include "program_run.h"

namespace {

struct row {
    const char* line;
    const char* output;  // as Drovek.exe writes it
    int code;
};

// Runs each row on both systems: the bytes given on Windows, the same text
// with LF line ends natively.
void check_rows(const row* rows, size_t count, void (*setup)(void))
{
    for (size_t i = 0; i < count; i++) {
        for (const char* line_end : {"\r\n", "\n"}) {
            fake_reset();
            setup();
            fake_set_line_end(line_end);
            result got = run(rows[i].line);
            std::string windows = rows[i].output;
            EXPECT_EQ(rows[i].code, got.code) << "drovek " << rows[i].line;
            EXPECT_EQ(line_end[0] == '\r' ? windows : native_bytes(windows), got.output)
                << "drovek " << rows[i].line << (line_end[0] == '\r' ? " (Windows)" : " (natively)");
        }
    }
}

// Runs a command line on a fresh machine of the worked example.
result run_on_example(const std::string& line)
{
    return run_on(example_machine, line);
}

// ---- Entry ----------------------------------------------------------------------

TEST(Entry, Version)
{
    const row rows[] = {
        {"/VER", "1.07", 0},
        {"/ver", "1.07", 0},
        {"-ver", "1.07", 0},
        {"--Version c:", "1234567890", 0},  // case is exact, as GNU tools have it
        {"/CRLF /VER", "1.07\r\r\n", 0},  // "\r\n" through the text stream
        {"/VER /CRLF", "1.07", 0},
        {"c: 100 /Q /ver", "1.07", 0},
        {"/ver 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31", "1.07", 0},
        {"/ver /debug",
         "argc=3\r\nChecking argv[1]=(/ver)\r\nArgv 1 is a switch (/ver)\r\n1.07", 0},
    };
    check_rows(rows, sizeof rows / sizeof rows[0], example_machine);
}

TEST(Entry, GnuVersion)
{
    // The fake's system line end is "\n": no CR, whatever /CRLF says.
    const std::string gnu = "drovek 1.07\n"
                            "Copyright (C) 2026 Drovek developers\n"
                            "License MIT <https://opensource.org/license/mit>: free to use, change and share, with "
                            "NO WARRANTY.\n";
    for (const char* line : {"--version", "/-version", "/CRLF --version", "c: --version /q"}) {
        result got = run_on_example(line);
        EXPECT_EQ(0, got.code) << line;
        EXPECT_EQ(gnu, got.output) << line;
    }
}

TEST(Entry, HelpCases)
{
    // Help asked for ends with 0 and is listed wherever standard output
    // goes. A line that could not be read ends with 1, so that a batch file
    // never reads success; into a file or a pipe it writes nothing there,
    // and says why in one line on standard error.
    const std::string nothing =
        "Drovek: nothing to answer: no drive, path or query was given; 'Drovek /?' shows the help\n";
    const std::string query = "Drovek: cannot read the query '";
    const std::string tail = "'; 'Drovek /?' shows the help\n";
    struct {
        const char* line;
        int code;
        std::string told;  // empty: the help is listed
    } rows[] = {
        {"", 0, ""},
        {"/?", 0, ""},
        {"-?", 0, ""},
        {"/h", 0, ""},
        {"/H", 0, ""},
        {"-h", 0, ""},
        {"//H", 0, ""},
        {"//Help", 0, ""},
        {"--help", 0, ""},
        {"/h c:", 0, ""},
        {"/ECHO /Q", 1, nothing},
        {"on free in drive", 1, nothing},
        {"/all /crlf", 1, nothing},  // what 'Drovek.exe %DRIVE% /all' becomes
        {"/q /crlf", 1, nothing},
        {"100 kilo c:", 1, query + "100 kilo c:" + tail},
        {"100 KiBs c:", 1, query + "100 KiBs c:" + tail},
        {"100 GiGB on d:", 1, query + "100 GiGB d:" + tail},
        {"100 MB \\\\?\\", 1, query + "100 MB \\\\?\\" + tail},
        {"'' MB c:", 1, query + " MB c:" + tail},
        {"100 '' c:", 1, query + "100  c:" + tail},
        {"100 \\\\server\\share", 1,
         "Drovek: no unit after '100': write one before '\\\\server\\share' ('100 GB \\\\server\\share'); "
         "'Drovek /?' shows the help\n"},
        {"100 \\\\?\\1: /echo", 1, query + "100 \\\\?\\1:" + tail},
        {"100 kilo c: /q", 1, query + "100 kilo c:" + tail},
        {"100 kilo c: x y z", 1, query + "100 kilo c:" + tail},  // only what is read is quoted
    };
    for (const auto& r : rows) {
        result got = run_on_example(r.line);
        EXPECT_EQ(r.code, got.code) << r.line;
        EXPECT_EQ(r.told.empty() ? unpaged_help() : "", got.output) << r.line;
        EXPECT_EQ(r.told, got.errors) << r.line;
    }
    EXPECT_EQ("1234567890", run_on_example("--HELP c:").output);  // case is exact
}

TEST(Entry, HelpInsteadOnAConsole)
{
    // Where someone reads it, the help is shown as asked for, but the exit
    // code still says that nothing was answered, and once the help is
    // closed, the line on standard error says why.
    struct {
        const char* line;
        std::string told;
    } rows[] = {
        {"/ECHO /Q", "nothing to answer: no drive, path or query was given; 'Drovek /?' shows the help"},
        {"100 kilo c:", "cannot read the query '100 kilo c:'; 'Drovek /?' shows the help"},
        {"abc MB c:", "cannot read the query 'abc MB c:'; 'Drovek /?' shows the help"},
        {"5 \\\\srv\\share", "no unit after '5': write one before '\\\\srv\\share' ('5 GB \\\\srv\\share'); "
                           "'Drovek /?' shows the help"},
    };
    for (const auto& r : rows) {
        fake_reset();
        example_machine();
        fake_set_console(25, 80);
        result got = run(r.line);
        EXPECT_EQ(1, got.code) << r.line;
        EXPECT_EQ("Drovek: " + r.told + "\n", got.errors) << r.line;
        EXPECT_EQ(0u, got.output.find(help_lines[0])) << r.line;
        EXPECT_NE(std::string::npos, got.output.find(std::string(help_lines[152]) + "\n")) << r.line;
        std::string both = fake_streams();
        EXPECT_EQ(both.size() - got.errors.size(), both.find("Drovek: ")) << "the reason comes after the help";
    }
}

// The bytes of a file of the source folder.
std::string source_file(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(Entry, NativeManners)
{
    // Natively, as GNU tools do, --help writes the usage whole wherever it
    // goes, unpaged, and exits 0, while the other help switches page the
    // help as on Windows. No argument at all is what '$(drovek $VOLUME)'
    // makes of an unset variable: nothing to answer, so that neither the
    // value captured nor the exit code can be taken for an answer; on a
    // terminal the help is paged first.
    const std::string usage = source_file(DROVEK_USAGE_FILE);
    ASSERT_EQ(0u, usage.find("Usage: drovek ")) << DROVEK_USAGE_FILE;
    const std::string nothing =
        "Drovek: nothing to answer: no drive, path or query was given; 'drovek --help' shows the help\n";
    struct {
        const char* line;
        int console;  // standard output is a terminal with a keyboard
        int code;
        std::string output;  // "help": the help as paged
        std::string errors;
    } rows[] = {
        {"--help", 0, 0, usage, ""},
        {"--help", 1, 0, usage, ""},
        {"/-help", 0, 0, usage, ""},
        {"c: /crlf --help /q", 0, 0, usage, ""},
        {"/?", 0, 0, "help", ""},
        {"/?", 1, 0, "help", ""},
        {"/H", 0, 0, "help", ""},
        {"-h", 0, 0, "help", ""},
        {"//Help", 0, 0, "help", ""},
        {"", 0, 1, "", nothing},
        {"", 1, 1, "help", nothing},
    };
    for (const auto& r : rows) {
        fake_reset();
        example_machine();
        fake_set_slash_is_path(1);
        if (r.console) {
            fake_set_console(25, 80);
            fake_set_keyboard(1);
        }
        result got = run(r.line);
        std::string what = std::string(r.line) + (r.console ? " (on a terminal)" : "");
        EXPECT_EQ(r.code, got.code) << what;
        EXPECT_EQ(r.errors, got.errors) << what;
        if (r.output != "help") {
            EXPECT_EQ(r.output, got.output) << what;
            EXPECT_STREQ("", strstr(fake_console_log(), "[clear]") ? "[clear]" : "") << what << ": no pager";
        } else if (r.console) {
            EXPECT_EQ(0u, got.output.find(help_lines[0])) << what;
            EXPECT_NE(nullptr, strstr(fake_console_log(), "[clear]")) << what << ": the pager";
        } else {
            EXPECT_EQ(unpaged_help(), got.output) << what;
        }
    }
}

TEST(Entry, SwitchesThatMatchNoRow)
{
    const row rows[] = {
        {"//h c:", "1234567890", 0},  // "//H" is case-sensitive
        {"/HELP c:", "1234567890", 0},
        {"/?x c:", "1234567890", 0},  // "/?" must match whole and exactly
        {"-junk c: -Q", "", 0},
        {"c: /KB /GB", "1.1498", 0},    // the last unit wins
        {"c: /USED /SIZE", "5000000000", 0},
        {"on c:", "1234567890", 0},
        {"DRIVE C: /comma", "1,234,567,890", 0},
        {"c: -comma", "1,234,567,890", 0},
        {"-COMMA c:", "1,234,567,890", 0},  // anywhere on the line
    };
    check_rows(rows, sizeof rows / sizeof rows[0], example_machine);
}

// A query of count positional arguments: '1 b c:' and more numbers.
// A query of count positional arguments: every one after the unit a drive
// specification of drive C:, which the query reads by its letter.
std::string numbers(int count, const std::string& insert_before_last = "")
{
    std::string line = "1 b c: ";
    for (int i = 4; i <= count; i++) {
        if (i == count && !insert_before_last.empty())
            line += insert_before_last + " ";
        line += "c:" + std::to_string(i) + " ";
    }
    return line;
}

TEST(Entry, TooManyParameters)
{
    // The same text on both systems, each with its own line end; whatever
    // /Q says, standard error says why, naming the help as the system has it.
    const std::string message = "Too many parameters: use Drovek /? for help\r\n";
    struct {
        std::string line;
        std::string output;
        int code;
    } rows[] = {
        {numbers(30), "", 0},
        {numbers(31), message, 1},
        {"/q " + numbers(31), "", 1},
        {numbers(31, "/q"), "", 1},         // /Q just before the 31st counts
        {numbers(31) + " /q", message, 1},  // a later /Q is never read
        {numbers(31) + " /ver", message, 1},
    };
    for (int posix : {0, 1}) {
        const char* line_end = posix ? "\n" : "\r\n";
        std::string told = std::string("Drovek: too many parameters: use ") +
                           (posix ? "drovek --help" : "Drovek /?") + " for help" + line_end;
        for (const auto& r : rows) {
            fake_reset();
            example_machine();
            fake_set_line_end(line_end);
            fake_set_slash_is_path(posix);
            result got = run(r.line);
            EXPECT_EQ(r.code, got.code) << r.line;
            EXPECT_EQ(posix ? native_bytes(r.output) : r.output, got.output) << r.line;
            EXPECT_EQ(r.code == 1 ? told : "", got.errors) << r.line;
        }
    }
    fake_reset();
    fake_set_line_end("\r\n");
    result traced = run("/debug " + numbers(31));
    EXPECT_NE(std::string::npos, traced.output.find("Checking argv[32]=(c:31)\r\nFailed whilst collecting arg[]s\r\n" +
                                                    message));
}

TEST(Entry, TemporaryLocation)
{
    const std::string message = "Error: Can't find a writable temp location - check ENVironment";
    struct {
        int temp, tmp, c_directory;
        const char* output;
        int code;
    } rows[] = {
        {1, 0, 0, "1234567890", 0},
        {0, 1, 0, "1234567890", 0},
        {0, 0, 1, "1234567890", 0},
        // Nothing was checked: the run must not end with success.
        {0, 0, 0, message.c_str(), 1},
    };
    for (const auto& r : rows) {
        for (const char* line : {"c:", "c: /q"}) {
            fake_reset();
            example_machine();
            fake_set_env("TEMP", r.temp);
            fake_set_env("TMP", r.tmp);
            if (r.c_directory)
                fake_add_path("c:", 1);
            result got = run(line);
            EXPECT_EQ(r.code, got.code) << line;
            // /Q silences the answer; the message is written whatever it
            // says, and standard error says it too.
            int quiet = std::string(line) == "c: /q";
            EXPECT_EQ(quiet && r.code == 0 ? "" : r.output, got.output) << line;
            EXPECT_EQ(r.code == 0 ? "" : "Drovek: " + message + "\n", got.errors) << line;
        }
    }
    fake_reset();
    fake_set_env("TEMP", 0);
    fake_add_path("c:", 1);
    EXPECT_EQ(1, is_directory("c:\\"));
    EXPECT_EQ(0, is_directory("d:\\"));
}

TEST(Entry, SlashPathsWhereAbsolutePathsBeginWithASlash)
{
    const row rows[] = {
        {"/home /gb", "0.0005", 0},
        {"/q/", "1024", 0},  // a path that spells a switch
        {"/home /q", "", 0},
        {"-home", "", 1},        // typed with a minus: an unknown switch, nothing to answer
        {"/debug /home", "", 0},
        {"10 b on /home /echo", "524288", 0},  // a drive given by path
        {"1 mb /home /always", "1", 255},  // 0.5 MiB by path, echoed half up
    };
    for (const row& r : rows) {
        fake_reset();
        fake_set_slash_is_path(1);
        fake_add_volume("/home", 0, 512 * 1024, 1 << 20);
        fake_add_volume("/q", 0, 1024, 4096);
        fake_add_path("/home", 1);
        fake_add_path("/q/", 1);
        result got = run(r.line);
        EXPECT_EQ(r.code, got.code) << r.line;
        if (std::string(r.line) == "/debug /home")
            EXPECT_NE(std::string::npos, got.output.find(native_bytes("Checking path '/home'\r\n"))) << got.output;
        else
            EXPECT_EQ(r.output, got.output) << r.line;
    }
    fake_reset();
    fake_add_path("/home", 1);
    result windows = run("/home");  // on Windows an unknown switch: nothing to answer
    EXPECT_EQ(1, windows.code);
    EXPECT_EQ("", windows.output);
}

TEST(Entry, TraceOfThePass)
{
    const row rows[] = {{"-q on c: /debug /crlf",
                         "argc=6\r\n"
                         "Checking argv[1]=(/q)\r\n"
                         "Argv 1 is a switch (/q)\r\n"
                         "Checking argv[2]=(on)\r\n"
                         "Checking argv[3]=(c:)\r\n"
                         "Checking argv[4]=(/debug)\r\n"
                         "Argv 4 is a switch (/debug)\r\n"
                         "Checking argv[5]=(/crlf)\r\n"
                         "Argv 5 is a switch (/crlf)\r\n"
                         "DEBUG: args=1\r\n"
                         "DEBUG: show_type display flag is 0\r\n"
                         "DEBUG: DONE Checking args\r\n"
                         "DEBUG: Setting up paths\r\n"
                         "DEBUG: Raw UNC path is 'c:'\r\n"
                         "Checking path 'c:\\'\r\n"
                         "DEBUG: PRE Win error 0\r\n"
                         "DEBUG: Single arg (non-query) mode (drive/path only detected [c:\\])\r\n"
                         "DEBUG: Single arg mode: free_64(1234567890) size_64(5000000000)\r\n"
                         "\r\n",
                         0}};
    check_rows(rows, 1, example_machine);
}

TEST(Entry, TimeLimitSwitch)
{
    // A value that cannot be read makes an unknown switch, ignored like any
    // other; it is never a path, not even where paths begin with '/'.
    struct {
        const char* line;
        int limit;
    } rows[] = {
        {"c:", 20},
        {"c: /TIMEOUT:5", 5},
        {"c: -timeout:5", 5},
        {"c: /Timeout:0", 0},
        {"c: /TIMEOUT:1", 1},
        {"c: /TIMEOUT:86400", 86400},
        {"c: /TIMEOUT:007", 7},
        {"c: /TIMEOUT:5 /TIMEOUT:9", 9},  // the last one wins
        {"c: /TIMEOUT:86401", 20},
        {"c: /TIMEOUT:99999999999999999999", 20},
        {"c: /TIMEOUT:", 20},
        {"c: /TIMEOUT:5s", 20},
        {"c: /TIMEOUT:-1", 20},
        {"c: /TIMEOUT:+5", 20},
        {"c: /TIMEOUT:5 /TIMEOUT:x", 5},
        {"/TIMEOUT:x c:", 20},
    };
    for (int slash_is_path : {0, 1}) {
        for (const auto& r : rows) {
            fake_reset();
            example_machine();
            fake_set_slash_is_path(slash_is_path);
            result got = run(r.line);
            EXPECT_EQ(0, got.code) << r.line;
            EXPECT_EQ("1234567890", got.output) << r.line;
            EXPECT_EQ(r.limit, fake_time_limit()) << r.line;
        }
    }
}

TEST(Entry, NoAnswerInTime)
{
    // The volume query never returns: the run ends when the limit passes,
    // says what did not answer, and leaves only whole lines on stdout.
    struct {
        const char* line;
        const char* subject;
        int seconds;
    } rows[] = {
        {"c: /all", "c:\\", 20},
        {"c: /all /timeout:2", "c:\\", 2},
        {"\\\\?\\c:\\data /size /timeout:7", "\\\\?\\c:\\data\\", 7},
        {"1 b on \\\\server\\share /echo /timeout:3", "\\\\server\\share", 3},
        {"1 gb on c: /always /crlf /timeout:4", "C:\\", 4},
    };
    for (const auto& r : rows) {
        fake_reset();
        example_machine();
        fake_add_path("\\\\?\\c:\\data\\", 1);
        fake_set_duration(FAKE_VOLUME_SPACE, -1);
        fake_set_duration(FAKE_DISK_FREE_USER, -1);
        result got = run(r.line);
        EXPECT_EQ(1, got.code) << r.line;
        EXPECT_EQ(1, fake_abandoned()) << r.line;
        EXPECT_EQ("", got.output) << r.line;
        EXPECT_EQ("Drovek: no answer about '" + std::string(r.subject) + "' within " + std::to_string(r.seconds) +
                      " s\n",
                  got.errors)
            << r.line;
        EXPECT_EQ(r.seconds * 1000L, fake_clock_ms()) << r.line;
    }

    // The trace written before the question stays, whole.
    fake_reset();
    example_machine();
    fake_set_duration(FAKE_VOLUME_SPACE, -1);
    result traced = run("c: /all /debug /timeout:2");
    EXPECT_EQ(1, traced.code);
    EXPECT_EQ("DEBUG: Single arg (non-query) mode (drive/path only detected [c:\\])\n",
              traced.output.substr(traced.output.rfind("DEBUG: Single")));

    // The existence test and the temporary-location probe are bounded too.
    fake_reset();
    example_machine();
    fake_set_duration(FAKE_PATH_EXISTS, -1);
    EXPECT_EQ("Drovek: no answer about 'c:\\' within 20 s\n", run("c:").errors);
    fake_reset();
    example_machine();
    fake_set_env("TEMP", 0);
    fake_set_duration(FAKE_FIND_DIRECTORY, -1);
    EXPECT_EQ("Drovek: no answer about 'c:' within 1 s\n", run("c: /timeout:1").errors);
}

TEST(Entry, SlowAnswersWithinTheLimit)
{
    struct {
        const char* line;
        int duration_ms;
        int code;
        const char* output;
    } rows[] = {
        {"c: /all /timeout:5", 1000, 0, "1234567890,3765432110,5000000000,24.69"},
        {"c: /all /timeout:1", 1000, 0, "1234567890,3765432110,5000000000,24.69"},  // just in time
        {"c: /all /timeout:1", 1001, 1, ""},
        {"c: /all /timeout:0", 600000, 0, "1234567890,3765432110,5000000000,24.69"},  // no limit
        {"c: /all", 19000, 0, "1234567890,3765432110,5000000000,24.69"},
    };
    for (const auto& r : rows) {
        fake_reset();
        example_machine();
        fake_set_duration(FAKE_VOLUME_SPACE, r.duration_ms);
        result got = run(r.line);
        EXPECT_EQ(r.code, got.code) << r.line << " " << r.duration_ms;
        EXPECT_EQ(r.output, got.output) << r.line << " " << r.duration_ms;
    }
    // With no limit a call that never returns is waited for: the run hangs.
    fake_reset();
    example_machine();
    fake_set_duration(FAKE_VOLUME_SPACE, -1);
    EXPECT_EQ(fake_hung, run("c: /timeout:0").code);
}

TEST(Entry, KeyWaitsAreNotBounded)
{
    // The debug pause waits 30 s for its key under a 1 s limit, and the run
    // goes on to its answer: only questions to a volume are bounded.
    fake_reset();
    example_machine();
    fake_set_keyboard(1);
    fake_set_key_delay(30000);
    const int key[] = {13};
    fake_queue_keys(key, 1);
    result got = run("1 MB c: /debug /echo /timeout:1");
    EXPECT_EQ(0, got.code);
    EXPECT_EQ(0, fake_abandoned());
    EXPECT_GE(fake_clock_ms(), 30000);
    EXPECT_EQ("1177", got.output.substr(got.output.size() - 4));
    EXPECT_LT(fake_longest_unslept_polls(), 3);  // it slept between looks
}

TEST(Entry, LostOutputIsNeverSuccess)
{
    // Whatever the run would have answered, output that could not be
    // written ends it with 1 and the reason on standard error.
    const char* lines[] = {"c: /all", "c:", "/ver", "1 b c: /echo", "2e10 b c: /always", "c: /q /crlf", ""};
    for (const char* line : lines) {
        fake_reset();
        example_machine();
        fake_set_last_error(28);
        fake_force(FAKE_WRITE_OUT, PLAT_FAILED);
        result got = run(line);
        EXPECT_EQ(1, got.code) << line;
        EXPECT_EQ("Drovek: write error: error 28\n", got.errors) << line;
    }
    // A run that writes nothing loses nothing.
    struct {
        const char* line;
        int code;
        const char* told;
    } silent[] = {
        {"c: /q", 0, ""},
        {"1 b c:", 0, ""},
        {"x: /crlf", 2, "Drovek: 'x:\\': error 2\n"},
        {"100 kilo c:", 1, "Drovek: cannot read the query '100 kilo c:'; 'Drovek /?' shows the help\n"},
    };
    for (const auto& r : silent) {
        fake_reset();
        example_machine();
        fake_force(FAKE_WRITE_OUT, PLAT_FAILED);
        result got = run(r.line);
        EXPECT_EQ(r.code, got.code) << r.line;
        EXPECT_EQ(r.told, got.errors) << r.line;
    }
}

TEST(Entry, RefusalsAreNoAnswer)
{
    // A question the system refused gives no figure at all: exit 1, nothing
    // on standard output whatever the switches ask for, and the reason on
    // standard error. "Not found" is something else: exit 2, and the
    // system's words for it about the path as given.
    const std::string told_c = "Drovek: 'c:\\': error 13\n";
    struct {
        const char* line;
        fake_call call;
        int status;
        int code;
        std::string told;
    } rows[] = {
        {"c: /all", FAKE_PATH_EXISTS, PLAT_FAILED, 1, told_c},
        {"c: /all /q /crlf", FAKE_PATH_EXISTS, PLAT_FAILED, 1, told_c},
        {"c: /all", FAKE_PATH_EXISTS, PLAT_NOT_FOUND, 2, "Drovek: 'c:\\': error 13\n"},
        {"c: /all /crlf", FAKE_VOLUME_SPACE, PLAT_FAILED, 1, told_c},
        {"c: /pf /q", FAKE_VOLUME_SPACE, PLAT_FAILED, 1, told_c},
        {"c: /comma /kb", FAKE_VOLUME_SPACE, PLAT_FAILED, 1, told_c},
        {"c: /crlf", FAKE_VOLUME_SPACE, PLAT_NOT_FOUND, 2, "Drovek: 'c:\\': error 13\n"},  // gone since it was found
        {"1 b c: /always /echo /crlf", FAKE_DISK_FREE_USER, PLAT_FAILED, 1, "Drovek: 'C:\\': error 13\n"},
        {"2e10 b c: /always", FAKE_DISK_FREE_USER, PLAT_FAILED, 1, "Drovek: 'C:\\': error 13\n"},
        {"1 gb on c: /echo", FAKE_DISK_FREE_USER, PLAT_FAILED, 1, "Drovek: 'C:\\': error 13\n"},
        {"1 b \\\\server\\share /always", FAKE_VOLUME_SPACE, PLAT_FAILED, 1,
         "Drovek: '\\\\server\\share': error 13\n"},
        {"1 kb \\\\?\\E:\\dir /always /crlf", FAKE_VOLUME_SPACE, PLAT_FAILED, 1,
         "Drovek: '\\\\?\\E:\\dir\\': error 13\n"},
        // A drive with no medium has 0 bytes free, as it always had; the
        // answer comes with a word on why.
        {"0 b on c: /echo", FAKE_DISK_FREE_USER, PLAT_NOT_FOUND, 0, "Drovek: no drive C:\n"},
    };
    for (const auto& r : rows) {
        fake_reset();
        example_machine();
        fake_set_last_error(13);
        fake_force(r.call, r.status);
        result got = run(r.line);
        EXPECT_EQ(r.code, got.code) << r.line;
        EXPECT_EQ(r.code == 0 ? "0" : "", got.output) << r.line;
        EXPECT_EQ(r.told, got.errors) << r.line;
    }
}

TEST(Entry, DiagnosticsEscapeWhatCameFromOutside)
{
    // A path cannot break the diagnostic's line, nor send the terminal a
    // sequence: control characters, C1 controls and bytes that are no
    // UTF-8 are escaped; other characters stay as they are.
    struct {
        const char* path;
        const char* shown;
    } rows[] = {
        {"c:\\a\nb", "c:\\a\\nb"},
        {"c:\\\x1b[31mred\r\t", "c:\\\\x1b[31mred\\r\\t"},
        {"c:\\\x7f\x01", "c:\\\\x7f\\x01"},
        {"c:\\\xc2\x9b" "2J", "c:\\\\xc2\\x9b2J"},            // U+009B, a C1 control
        {"c:\\caf\xc3\xa9\xe2\x82\xac", "c:\\caf\xc3\xa9\xe2\x82\xac"},  // U+00E9, U+20AC
        {"c:\\\xff\xc3", "c:\\\\xff\\xc3"},                  // no UTF-8; a character cut short
        {"c:\\\xe2\x82x", "c:\\\\xe2\\x82x"},
    };
    for (const auto& r : rows) {
        fake_reset();
        example_machine();
        fake_set_last_error(13);
        fake_force(FAKE_PATH_EXISTS, PLAT_FAILED);
        result got = run_words({r.path});
        EXPECT_EQ(1, got.code) << r.shown;
        EXPECT_EQ("Drovek: '" + std::string(r.shown) + "': error 13\n", got.errors) << r.shown;
    }
}

TEST(Entry, StandardOutputIsFlushedBeforeADiagnostic)
{
    // With both streams in one file, the trace stands before the line that
    // says why the run ended.
    fake_reset();
    example_machine();
    fake_set_last_error(5);
    fake_force(FAKE_VOLUME_SPACE, PLAT_FAILED);
    result got = run("c: /all /debug");
    EXPECT_EQ(1, got.code);
    std::string both = fake_streams();
    std::string trace_end = "DEBUG: Single arg (non-query) mode (drive/path only detected [c:\\])\n";
    EXPECT_EQ(trace_end + "Drovek: 'c:\\': error 5\n", both.substr(both.size() - trace_end.size() - 23));
    EXPECT_EQ(got.output.size() + got.errors.size(), both.size());
}

// ---- Query syntax ---------------------------------------------------------------

TEST(Entry, AnInterruptIsNeverSuccess)
{
    // Ctrl-C while a volume is asked: no answer, said so, and never 0.
    struct {
        const char* line;
        fake_call interrupted;
        const char* output;
        int code;
        const char* errors;
    } rows[] = {
        {"1 GB c: /echo", FAKE_DISK_FREE_USER, "", 1,
         "Drovek: interrupted while waiting for an answer about 'C:\\'\n"},
        {"c: /all", FAKE_VOLUME_SPACE, "", 1, "Drovek: interrupted while waiting for an answer about 'c:\\'\n"},
        {"1 GB c: /plugin", FAKE_ASK_VOLUMES,
         "DISK UNKNOWN - interrupted while waiting for an answer about 'c:\\'\n", 3,
         "Drovek: interrupted while waiting for an answer about 'c:\\'\n"},
        {"c: /plugin /timeout:0", FAKE_ASK_VOLUMES,
         "DISK UNKNOWN - interrupted while waiting for an answer about 'c:\\'\n", 3,
         "Drovek: interrupted while waiting for an answer about 'c:\\'\n"},
    };
    for (const auto& row : rows) {
        fake_reset();
        example_machine();
        fake_interrupt(row.interrupted);
        result r = run(row.line);
        EXPECT_EQ(row.code, r.code) << row.line;
        EXPECT_EQ(std::string(row.output), r.output) << row.line;
        EXPECT_EQ(std::string(row.errors), r.errors) << row.line;
    }
}

TEST(Query, AnswersAndEchoes)
{
    const row rows[] = {
        {"1234567890 b c: /echo", "1234567890", 0},  // exactly enough succeeds
        {"1234567891 b c: /echo", "", 255},
        {"1234567891 b c: /echo /always", "1234567890", 255},
        {"1234567891 b c: /always", "1234567890", 255},
        {"1 b c: /always", "", 0},
        {"1177 MB c: /echo", "1177", 0},
        {"1178 MB c: /echo", "", 255},
        {"1177 M on drive c: /echo /crlf", "1177\r\n", 0},
        {"1178 Mb c: /echo /crlf", "", 255},
        {"1178 mb c: /always /crlf", "1177\r\n", 255},
        {"1205632.7 KB c: /echo", "1205633", 0},  // unrounded KiB, echoed whole
        {"1205632.8 kb c: /echo", "", 255},
        // The echo shows GiB rounded to 3 places, and TiB from that; the
        // decision takes the exact bytes: 1.14978 GiB are not 1.15.
        {"1.1497 GB c: /echo", "1.150", 0},
        {"1.15 GB c: /always", "1.150", 255},
        {"1.151 g c: /always", "1.150", 255},
        {"0.001 TB c: /echo", "0.001", 0},
        {"0.0011228 t c: /echo", "0.001", 0},
        {"0.0011229 TB c: /always", "0.001", 255},
        {"0 PB c: /echo", "0.000001", 0},
        {"0 pb c: /echo /q", "", 0},
        {"100 Bytes c: /echo", "1234567890", 0},
        {"100 bananas c: /echo", "1234567890", 0},
        {"100 c: MB /echo", "1234567890", 0},     // short form: MB, no drive, is not read
        {"100 MB c: junk /echo", "1177", 0},      // nor is a later word that is no drive
        {"100 MB /echo", "1177", 0},              // no drive: C:
        // Drive M: has no medium; C: after it is checked as well, each on
        // a line of its own.
        {"100 MB: c: /echo /always", "0\r\n1234567890", 255},
        {"100 MB 1: /echo /always", "0", 255},    // names no drive: -1 bytes, 0.0 MiB
        {"100 1: /echo /always", "-1", 255},
        {"100 MB \xe9: /echo /always", "0", 255},  // a letter outside ASCII names no drive
        {"100 \x80\xff: /echo /always", "-1", 255},
        {"0 b on x: /echo", "0", 0},
        {"1457664 A: /echo /always", "0", 255},
        {"100 \\\\?\\e: /echo", "500", 0},        // short form: drive E by letter
        {"20496 Kb ON \\\\?\\E: /echo", "20497", 0},
        {"20496.6 Kb ON \\\\?\\E: /always", "20497", 255},  // 20496.5 KiB, not rounded
        {"100 MB \\\\server\\share /echo", "1024", 0},
        {"100 MB \\\\?\\1: /echo", "Syntax error in \\\\?\\1:\r\n", 1},
        {"100 MB \\\\?\\1:", "", 1},
        {"100 MB \\\\?\\1: /echo /q", "", 1},
        // After the first drive too: a drive specification that cannot be
        // read is never passed over, as a word that is none is.
        {"100 MB c: \\\\?\\1: /echo", "Syntax error in \\\\?\\1:\r\n", 1},
        {"100 MB c: \\\\?\\ /echo", "", 1},
        {"100 MB c: junk d: \\\\?\\1:\\x /echo /always", "Syntax error in \\\\?\\1:\\x\r\n", 1},
        {"100 MB fred /echo", "Syntax error in fred\r\n", 1},
        {"100 MB fred /echo /crlf", "Syntax error in fred\r\n", 1},
        {"100 MB fred", "", 1},
        {"100 MB fred /q /echo", "", 1},
        {"1e400 b c: /always", "1234567890", 255},
        {"1e-400 b c: /echo", "1234567890", 0},
        {"1e300 gb c: /always", "1.150", 255},
        {"+1177 MB c: /echo", "1177", 0},
        {"  .5E3 b c: /echo", "1234567890", 0},
        {"0 b c: /echo", "1234567890", 0},
    };
    check_rows(rows, sizeof rows / sizeof rows[0], example_machine);
}

TEST(Query, UnitsGluedToTheValue)
{
    // A unit written against the number reads as the word after it, in
    // every form; what follows then reads as it would have.
    const row rows[] = {
        {"1GB c: /echo", "1.150", 0},
        {"10GB on d: /always", "0.000", 255},  // no medium on D:
        {"10GB on c: /always", "1.150", 255},
        {"1.5tb c: /always", "0.001", 255},
        {"500M c: /echo", "1177", 0},
        {"1178m on drive c: /always /crlf", "1177\r\n", 255},
        {"100bytes c: /echo", "1234567890", 0},
        {"1e3KB c: /echo", "1205633", 0},
        {"1177 MB c: /echo", "1177", 0},
        {"20496Kb ON \\\\?\\E: /echo", "20497", 0},
        {"1177MB /echo", "", 2},            // one word alone names a path
        {"10GB MB c: /echo", "Syntax error in MB\r\n", 1},  // 'MB' stands where the drive goes
    };
    check_rows(rows, sizeof rows / sizeof rows[0], example_machine);
}

TEST(Query, ValuesThatHoldNoNumber)
{
    // A value that is no number, or a number followed by what is no unit
    // word, is a typo: answering it as 0 would say yes to every one.
    const char* lines[] = {
        "fred c:", "fred MB c:", "nan b c:", "inf b c:", "abc MB c:",
        "MB c:",  // '-5 MB c:', or an empty variable: the words shifted along
        "12abc c:", "0x10 b c:", "10x MB c:", "1e c:", "1.5.5 GB c:", ". MB c:", "+ b c:",
        "/sise c:",  // where '/' begins a path, a typo is no switch
        "//h c:",
    };
    for (const char* line : lines) {
        for (const char* switches : {"", " /echo /always /crlf"}) {
            fake_reset();
            example_machine();
            fake_set_slash_is_path(1);
            result got = run(std::string(line) + switches);
            EXPECT_EQ(1, got.code) << line;
            EXPECT_EQ("", got.output) << line;
            EXPECT_EQ("Drovek: cannot read the query '" + std::string(line) + "'; 'drovek --help' shows the help\n",
                      got.errors)
                << line;
        }
    }
}

TEST(Query, PathAskedFor)
{
    run_on_example("1 b \\\\?\\E:");
    EXPECT_STREQ("\\\\?\\E:\\|", fake_space_questions());
    run_on_example("1 mb \\\\?\\E:\\dir /");
    EXPECT_STREQ("\\\\?\\E:\\dir\\|", fake_space_questions());
    // Up to the longest path the system takes, a path is asked as it is;
    // beyond, it is no name at all, never cut into another path.
    for (int length : {300, path_limit - 1, path_limit, path_limit + 1}) {
        std::string path = "\\\\?\\E:\\" + std::string((size_t)length - 7, 'a');
        std::string asked = length < path_limit ? path + "\\" : path;
        result r = run_on_example("1 b " + path + " /echo /always");
        EXPECT_EQ(asked + "|", fake_space_questions()) << length;
        int refused = asked.size() > (size_t)plat_path_max;
        EXPECT_EQ(refused ? "" : "20988416", r.output) << length;
        EXPECT_EQ(refused ? 2 : 0, r.code) << length;
        EXPECT_EQ(refused ? "Drovek: '" + asked + "': error 36\n" : "", r.errors) << length;
    }
}

TEST(Query, BinaryUnitWords)
{
    // Every unit is binary already: KiB to PiB, in any case and glued to
    // the value, answer as KB to PB do.
    const row rows[] = {
        {"1205632.7 KiB c: /echo", "1205633", 0},
        {"1177 MiB c: /echo", "1177", 0},
        {"1178mib on c: /always", "1177", 255},
        {"1.149 GIB c: /echo", "1.150", 0},
        {"1.149gIb on drive c: /echo", "1.150", 0},
        {"0.001 TiB c: /echo", "0.001", 0},
        {"0 PiB c: /echo", "0.000001", 0},
        {"1pib c: /always", "0.000001", 255},
        {"100 KiBs c:", "", 1},
    };
    check_rows(rows, sizeof rows / sizeof rows[0], example_machine);
}

// A run on each system: the exit code, standard output and standard error.
struct told_row {
    const char* line;
    int code;
    const char* output;
    const char* errors;
};

void check_told(const told_row* rows, size_t count, int posix, void (*setup)(void))
{
    for (size_t i = 0; i < count; i++) {
        fake_reset();
        setup();
        fake_set_slash_is_path(posix);
        fake_set_line_end(posix ? "\n" : "\r\n");
        result got = run(rows[i].line);
        EXPECT_EQ(rows[i].code, got.code) << rows[i].line;
        EXPECT_EQ(rows[i].output, got.output) << rows[i].line;
        EXPECT_EQ(rows[i].errors, got.errors) << rows[i].line;
    }
}

// Drive C: and volumes that relative paths name, as the system resolves
// them against the current directory.
void native_machine(void)
{
    example_machine();
    fake_add_volume("data", 0, 3LL << 30, 4LL << 30);
    fake_add_volume("./data", 0, 42, 2000);
    fake_add_path("/home", 1);
    fake_add_volume("/home", 0, 512, 1024);
}

TEST(Query, EveryRunWithoutAnAnswerSaysWhyNatively)
{
    const told_row rows[] = {
        // Relative paths, as the argument syntax takes them.
        {"2 GB on data /echo", 0, "3.000", ""},
        {"5 GB on data /always /crlf", 255, "3.000\n", ""},
        {"1 b on ./data /echo", 0, "42", ""},
        {"1 b on var /echo", 2, "", "Drovek: 'var': error 2\n"},
        {"100 MB fred /echo", 2, "", "Drovek: 'fred': error 2\n"},
        {"/no/such /all", 2, "", "Drovek: '/no/such': error 2\n"},
        {"1 b on /no/such /echo /crlf", 2, "", "Drovek: '/no/such': error 2\n"},
        // An unset variable names no volume; no third argument is drive C:.
        {"1 b on '' /echo", 2, "", "Drovek: '': an empty argument names no drive or path\n"},
        {"1 b /echo", 0, "1234567890", ""},
        {"1 b q: /always /crlf", 255, "0\n", "Drovek: no drive Q:\n"},
        {"0 b on x: /echo", 0, "0", "Drovek: no drive X:\n"},
        {"5 /home", 1, "", "Drovek: no unit after '5': write one before '/home' ('5 GB /home'); 'drovek --help' "
                           "shows the help\n"},
        {"5 . /echo", 1, "", "Drovek: no unit after '5': write one before '.' ('5 GB .'); 'drovek --help' "
                             "shows the help\n"},
        {"100 kilo c:", 1, "", "Drovek: cannot read the query '100 kilo c:'; 'drovek --help' shows the help\n"},
        {"/q /echo", 1, "", "Drovek: nothing to answer: no drive, path or query was given; 'drovek --help' "
                            "shows the help\n"},
        {"100 MB \\\\?\\1: /echo", 1, "Syntax error in \\\\?\\1:\n",
         "Drovek: syntax error in '\\\\?\\1:': a drive is written with its colon\n"},
        {"100 MB \\\\?\\1:", 1, "", "Drovek: syntax error in '\\\\?\\1:': a drive is written with its colon\n"},
    };
    check_told(rows, sizeof rows / sizeof rows[0], 1, native_machine);
    // The path goes to the system as typed, for it to resolve.
    fake_reset();
    native_machine();
    fake_set_slash_is_path(1);
    run("1 b on data");
    EXPECT_STREQ("data|", fake_space_questions());
}

TEST(Query, EveryRunWithoutAnAnswerSaysWhyOnWindows)
{
    const told_row rows[] = {
        {"100 MB fred /echo", 1, "Syntax error in fred\r\n",
         "Drovek: syntax error in 'fred': a drive is written with its colon\r\n"},
        {"100 MB fred /q", 1, "", "Drovek: syntax error in 'fred': a drive is written with its colon\r\n"},
        {"100 MB data /always", 1, "", "Drovek: syntax error in 'data': a drive is written with its colon\r\n"},
        {"q:\\nowhere /all", 2, "", "Drovek: 'q:\\nowhere': error 2\r\n"},
        {"1 b on '' /echo", 2, "", "Drovek: '': an empty argument names no drive or path\r\n"},
        {"1 b /echo", 0, "1234567890", ""},
        {"1 b q: /always /crlf", 255, "0\r\n", "Drovek: no drive Q:\r\n"},
        {"5 \\\\srv\\share", 1, "", "Drovek: no unit after '5': write one before '\\\\srv\\share' "
                                    "('5 GB \\\\srv\\share'); 'Drovek /?' shows the help\r\n"},
        {"100 kilo c:", 1, "", "Drovek: cannot read the query '100 kilo c:'; 'Drovek /?' shows the help\r\n"},
    };
    check_told(rows, sizeof rows / sizeof rows[0], 0, example_machine);
}

TEST(Query, PathsThatDoNotExist)
{
    // Asked by path, a path that names nothing is missing (2), never "not
    // enough space"; a drive letter with no medium still has 0 bytes free.
    const row rows[] = {
        {"1 b \\\\?\\F:\\nowhere /echo /always /crlf", "", 2},
        {"1 b on \\\\nobody\\share /always", "", 2},
        {"0 b on \\\\nobody\\share /echo", "", 2},
        {"1 b on f: /always", "0", 255},
        {"1 b \\\\?\\F: /always", "", 2},      // a path with no medium behind it
        {"1 \\\\?\\F: /always", "0", 255},    // the short form asks by drive letter
    };
    check_rows(rows, sizeof rows / sizeof rows[0], example_machine);
}

TEST(Query, TraceShortFormSuccess)
{
    const row rows[] = {{"/debug 100 c:",
                         "argc=4\r\n"
                         "Checking argv[1]=(/debug)\r\n"
                         "Argv 1 is a switch (/debug)\r\n"
                         "Checking argv[2]=(100)\r\n"
                         "Checking argv[3]=(c:)\r\n"
                         "DEBUG: args=2\r\n"
                         "DEBUG: show_type display flag is 0\r\n"
                         "DEBUG: DONE Checking args\r\n"
                         "DEBUG: Setting up paths\r\n"
                         "DEBUG: Query syntax\r\n"
                         "DEBUG: checking [c:])\r\n"
                         "DEBUG: Getting free space\r\n"
                         "DEBUG: Set to Bytes\r\n"
                         "ECHO is False, CRLF is False\r\n"
                         "DEBUG: required(100.000000) free(1234567890.000000)\r\n"
                         "DEBUG: YES - we have 1,234,567,890 on drive C >= required value of 100\r\n",
                         0}};
    check_rows(rows, 1, example_machine);
}

// The trace says what set the free space: the volume, or the quota that
// binds the caller, and how each quota stood; the figures are the
// platform's, and a system that counts quotas in its answer adds no line.
TEST(Query, TraceSaysWhatSetTheFreeSpace)
{
    struct case_row {
        int user, group, project;
        const char* line;
    } rows[] = {
        {PLAT_QUOTA_OFF, PLAT_QUOTA_OFF, PLAT_QUOTA_UNSUPPORTED,
         "DEBUG: free space is the volume's (quotas: user off, group off, project unsupported)\n"},
        {PLAT_QUOTA_BINDS, PLAT_QUOTA_NO_LIMIT, PLAT_QUOTA_UNREADABLE,
         "DEBUG: free space is what the user quota leaves (quotas: user binds, group no limit, project unreadable)\n"},
        {PLAT_QUOTA_LEAVES_MORE, PLAT_QUOTA_BINDS, PLAT_QUOTA_OFF,
         "DEBUG: free space is what the group quota leaves (quotas: user leaves more, group binds, project off)\n"},
        {PLAT_QUOTA_NO_LIMIT, PLAT_QUOTA_LEAVES_MORE, PLAT_QUOTA_BINDS,
         "DEBUG: free space is what the project quota leaves (quotas: user no limit, group leaves more, project binds)\n"},
        {PLAT_QUOTA_NO_LIMIT, PLAT_QUOTA_OFF, PLAT_QUOTA_IN_FIGURES,
         "DEBUG: free space is the volume's (quotas: user no limit, group off, project in the volume's figures)\n"},
        {PLAT_QUOTA_NOT_ASKED, PLAT_QUOTA_NOT_ASKED, PLAT_QUOTA_NOT_ASKED, ""},
    };
    const char* lines[] = {"/debug 100 c:", "/debug 1 b on c:\\", "c: /debug"};
    for (const case_row& row : rows) {
        for (const char* line : lines) {
            fake_reset();
            example_machine();
            fake_set_quota_states(row.user, row.group, row.project);
            result r = run(line);
            size_t at = r.output.find("DEBUG: free space is");
            if (row.line[0] == '\0') {
                EXPECT_EQ(std::string::npos, at) << line << ": " << r.output;
                continue;
            }
            ASSERT_NE(std::string::npos, at) << line << ": " << r.output;
            EXPECT_EQ(row.line, r.output.substr(at, strlen(row.line))) << line;
            EXPECT_EQ(std::string::npos, r.output.find("DEBUG: free space is", at + 1)) << line;
        }
    }
    // No figures, no word on what bound them.
    fake_reset();
    example_machine();
    fake_set_quota_states(PLAT_QUOTA_BINDS, PLAT_QUOTA_OFF, PLAT_QUOTA_OFF);
    fake_force(FAKE_DISK_FREE_USER, PLAT_FAILED);
    EXPECT_EQ(std::string::npos, run("/debug 100 c:").output.find("free space is"));
}

TEST(Query, TraceFullFormFailure)
{
    const std::string windows = "argc=7\r\n"
                                "Checking argv[1]=(2000.5)\r\n"
                                "Checking argv[2]=(MB)\r\n"
                                "Checking argv[3]=(c:)\r\n"
                                "Checking argv[4]=(/always)\r\n"
                                "Argv 4 is a switch (/always)\r\n"
                                "Checking argv[5]=(/debug)\r\n"
                                "Argv 5 is a switch (/debug)\r\n"
                                "Checking argv[6]=(/crlf)\r\n"
                                "Argv 6 is a switch (/crlf)\r\n"
                                "DEBUG: args=3\r\n"
                                "DEBUG: show_type display flag is 0\r\n"
                                "DEBUG: DONE Checking args\r\n"
                                "DEBUG: Setting up paths\r\n"
                                "DEBUG: Query syntax\r\n"
                                "DEBUG: Checking flag type for [MB]\r\n"
                                "Press a key...\r\n"
                                "DEBUG: Getting free space\r\n"
                                "DEBUG: detected MB\r\n"
                                "ECHO is False, CRLF is True\r\n"
                                "DEBUG: required(2000.500000) free(1177.000000)\r\n"
                                "1177\r\n"
                                "DEBUG: NO - we need 2,000.500 but have only 1,177 on drive C:\r\n";
    for (const char* line_end : {"\r\n", "\n"}) {
        fake_reset();
        example_machine();
        fake_set_line_end(line_end);
        result r = run("2000.5 MB c: /always /debug /crlf");
        EXPECT_EQ(255, r.code);
        EXPECT_EQ(line_end[0] == '\r' ? windows : native_bytes(windows), r.output.substr(r.output.find("argc=")));
    }
}

TEST(Query, TraceOfQuietRunsAndPaths)
{
    result r = run_on_example("1 b c: /q /debug");
    EXPECT_EQ(0, r.code);
    EXPECT_EQ(std::string::npos, r.output.find("YES"));  // a quiet success ends at once
    r = run_on_example("2e9 b c: /q /debug");
    EXPECT_EQ(255, r.code);
    EXPECT_NE(std::string::npos,
              r.output.find(native_bytes("DEBUG: NO - we need 2,000,000,000 but have only 1,234,567,890 on drive C:\r\n")));
    r = run_on_example("1 kb \\\\?\\E: /debug");
    EXPECT_NE(std::string::npos,
              r.output.find(native_bytes("DEBUG: Getting free space\r\nDEBUG: UNC path free space for \\\\?\\E:\\ is "
                            "20496.500000\r\nECHO is")));
    EXPECT_NE(std::string::npos, r.output.find(native_bytes("on drive C >= required value of 1\r\n")));
    r = run_on_example("1e300 b c: /debug");
    EXPECT_NE(std::string::npos, r.output.find("we need 1.0000000000000001e+300 but have only 1,234,567,890"));
}

// ---- Argument syntax --------------------------------------------------------------

// Every drive after the amount is checked, each volume once, and /ECHO
// and /ALWAYS write a line for each; the last ends only with /CRLF, as the
// value of one drive does. A drive with no medium has 0 bytes free.
void backup_machine(void)
{
    example_machine();
    fake_add_path("c:\\backup", 1);
}

TEST(Query, EveryDriveAfterTheAmount)
{
    const row rows[] = {
        {"1 b c: e: /echo", "1234567890\r\n500", 0},
        {"600 b on c: e: /echo", "", 255},
        {"600 b on c: e: /always", "1234567890\r\n500", 255},
        {"600 b on c: e: /always /crlf", "1234567890\r\n500\r\n", 255},
        {"1 b on c: c:\\data e: /echo", "1234567890\r\n500", 0},  // c:\data is drive C:, checked once
        {"1 b on c: q: /always", "1234567890\r\n0", 255},
        {"0 b on c: q: /echo", "1234567890\r\n0", 0},
        {"1 MB c: e: /always", "1177\r\n0", 255},
        {"1 b c: e: /echo /q", "", 0},
        // With /MOUNTED a drive's path is the path: a folder on C: is no
        // volume's root, C:'s root is.
        {"1 b on c:\\backup /mounted /echo", "", 2},
        {"1 b on c:\\ e: /mounted /echo", "1234567890\r\n500", 0},
        {"1 b c:\\backup /mounted /echo", "", 2},
        {"1 b on c:\\backup /echo", "1234567890", 0},
    };
    check_rows(rows, sizeof rows / sizeof rows[0], backup_machine);
    result r = run_on(backup_machine, "1 b on c:\\backup e: /mounted");
    EXPECT_EQ("Drovek: 'c:\\backup' is not a mounted volume: it lies on C:\\\n", r.errors);
    r = run_on(backup_machine, "1 b on c: q: /always");
    EXPECT_EQ("Drovek: no drive Q:\n", r.errors);
    fake_reset();
    backup_machine();
    r = run_words({"1", "b", "c:", "", "/echo"});  // an empty word, as an unset variable leaves, names nothing
    EXPECT_EQ(2, r.code);
    EXPECT_EQ("", r.output);
    EXPECT_EQ("Drovek: '': an empty argument names no drive or path\n", r.errors);
}

// A switch given to a mode that has no use for it ends the run, named,
// rather than be passed over; those a batch file has always given to
// either syntax keep working there.
TEST(Entry, ASwitchWithNoUseInItsModeIsNamed)
{
    struct {
        const char* line;
        int code;
        const char* errors;
    } rows[] = {
        {"10 % c: /warn:20%", 1, "Drovek: '/warn:20%' works with /PLUGIN only\n"},
        {"c: /all -icrit:5", 1, "Drovek: '-icrit:5' works with /PLUGIN only\n"},
        {"1 b c: /csv", 1, "Drovek: '/csv' works with /LIST only\n"},
        {"c: /json /all", 1, "Drovek: '/json' works with /LIST only\n"},
        {"c: /volumes", 1, "Drovek: '/volumes' has no use in a report on one path\n"},
        {"c: /exclude:ntfs", 1, "Drovek: '/exclude:ntfs' has no use in a report on one path\n"},
        {"/list /kb", 1, "Drovek: '/kb' has no use with /LIST\n"},
        {"/list c: /echo /all", 1, "Drovek: '/echo' has no use with /LIST\n"},
        {"/list /warn:5", 1, "Drovek: '/warn:5' has no use with /LIST\n"},
        {"c: /list /plugin", 3, "Drovek: '/list' has no use with /PLUGIN\n"},
        {"1 b c: /exclude:ntfs", 1,
         "Drovek: '/exclude:ntfs' has no use without /VOLUMES: it leaves out only mounts that /VOLUMES finds\n"},
        {"/list c: -omit:c*", 1,
         "Drovek: '-omit:c*' has no use without /VOLUMES: it leaves out only mounts that /VOLUMES finds\n"},
        {"1 b c: /local", 1,
         "Drovek: '/LOCAL' has no use without /VOLUMES: it leaves out only mounts that /VOLUMES finds\n"},
        {"1 b c: /volumes /exclude:fat32 /only:c* /local", 0, ""},
        {"c: e: /exclude:ntfs /plugin", 0, ""},
        {"1 b c: /echo /kb /all /crlf", 0, ""},
        {"c: /echo /always /mounted /timeout:5", 0, ""},
    };
    for (const auto& row : rows) {
        result r = run_on(example_machine, row.line);
        EXPECT_EQ(row.code, r.code) << row.line;
        EXPECT_EQ(row.errors, r.errors) << row.line;
        if (row.code == 3) {
            EXPECT_EQ("DISK UNKNOWN - '/list' has no use with /PLUGIN\n", r.output) << row.line;
        }
    }
}

TEST(Report, WorkedExample)
{
    const row rows[] = {
        {"c:", "1234567890", 0},
        {"c: /SIZE", "5000000000", 0},
        {"c: /USED", "3765432110", 0},
        {"c: /COMMA", "1,234,567,890", 0},
        {"c: /KB", "1205632.7051", 0},
        {"c: /KB /COMMA", "1,205,632.70", 0},
        {"c: /MB", "1177.3757", 0},
        {"c: /MB /COMMA", "1,177.37", 0},
        {"c: /GB", "1.1498", 0},
        {"c: /GB /COMMA", "1.14978", 0},
        {"c: /TB", "0.0011", 0},
        {"c: /TB /COMMA", "0.00112", 0},
        {"c: /PB", "0.0000", 0},
        {"c: /PB /COMMA", "0.00000", 0},
        {"c: /SIZE /KB", "4882812.5000", 0},
        {"c: /PF", "24.69", 0},
        {"c: /PF /INT", "25", 0},
        {"c: /PU", "75.31", 0},
        {"c: /PU /INT", "76", 0},
        {"c: /ALL", "1234567890,3765432110,5000000000,24.69", 0},
        {"c: /ALL /INT", "1234567890,3765432110,5000000000,25", 0},
        {"c: /ALL /COMMA", "\"1,234,567,890\",\"3,765,432,110\",\"5,000,000,000\",\"24.69\"", 0},
        {"c: /ALL /INT /COMMA /CRLF", "\"1,234,567,890\",\"3,765,432,110\",\"5,000,000,000\",\"25\"\r\n", 0},
        {"c: /PF /PU", "24.69", 0},
        {"c: /PU /ALL", "75.31", 0},
        {"c: /ALL /SIZE /KB", "1234567890,3765432110,5000000000,24.69", 0},
        {"c: /PF /COMMA", "24.69", 0},
        {"c: /CRLF", "1234567890\r\n", 0},
        {"c: /Q", "", 0},
        {"c: /Q /CRLF", "\r\n", 0},
        {"c:\\ /MB", "1177.3757", 0},
        {"x:", "", 2},
        {"x: /crlf /all", "", 2},
        {"c:\\missing /q /crlf", "", 2},
    };
    check_rows(rows, sizeof rows / sizeof rows[0], example_machine);
}

struct volume_figures {
    int64_t free_bytes, size_bytes;
};

void report_rows(volume_figures v, const row* rows, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        fake_reset();
        fake_add_path("c:\\", 1);
        fake_add_volume("c:", v.free_bytes, v.free_bytes, v.size_bytes);
        result r = run(rows[i].line);
        EXPECT_EQ(rows[i].code, r.code) << rows[i].line;
        EXPECT_EQ(std::string(rows[i].output), r.output) << rows[i].line << " on " << v.free_bytes << "/"
                                                         << v.size_bytes;
    }
}

TEST(Report, UnusableFigures)
{
    const row empty[] = {
        {"c: /PF", "0", 0},
        {"c: /PU", "100", 0},
        {"c: /PF /INT", "0", 0},
        {"c: /ALL", "0,0,0,0.00", 0},
        {"c: /ALL /INT", "0,0,0,0.00", 0},
        {"c: /ALL /COMMA", "\"0\",\"0\",\"0\",\"0.00\"", 0},
        {"c:", "0", 0},
        {"c: /GB /COMMA", "0.00000", 0},
    };
    report_rows({0, 0}, empty, sizeof empty / sizeof empty[0]);
    const row more_free_than_size[] = {
        {"c: /ALL", "123456789,-123456789,0,0.00", 0},
        {"c: /ALL /INT", "123456789,-123456789,0,0.00", 0},
        {"c: /ALL /COMMA", "\"123456789\",\"-123456789\",\"0\",\"0.00\"", 0},  // not grouped
        {"c: /USED", "-123456789", 0},
        {"c: /USED /COMMA", "-123,456,789", 0},
        {"c: /PU /INT", "100", 0},
    };
    report_rows({123456789, 0}, more_free_than_size, sizeof more_free_than_size / sizeof more_free_than_size[0]);
    const row extreme[] = {
        {"c: /ALL", "9223372036854775807,-9223372036854775807,0,0.00", 0},
        {"c: /USED", "-9223372036854775800", 0},  // 17 significant digits, then zeros
    };
    report_rows({INT64_MAX, 0}, extreme, sizeof extreme / sizeof extreme[0]);
}

TEST(Report, Percentages)
{
    const row full[] = {{"c: /PF", "100.00", 0}, {"c: /PU", "0.00", 0}, {"c: /ALL /INT", "1000,0,1000,100", 0}};
    report_rows({1000, 1000}, full, sizeof full / sizeof full[0]);
    const row twelve[] = {
        {"c: /PF /INT", "13", 0},
        {"c: /PU /INT", "88", 0},  // the ceiling of 87.99: the two need not add up to 100
        {"c: /PF", "12.01", 0},
        {"c: /PU", "87.99", 0},
    };
    report_rows({1201, 10000}, twelve, sizeof twelve / sizeof twelve[0]);
    const row half[] = {{"c: /PF", "0.01", 0}};  // 0.005 % rounds half up
    report_rows({1, 20000}, half, 1);
    const row big[] = {
        {"c: /GB /COMMA", "500.00000", 0},
        {"c: /COMMA", "536,870,912,000", 0},
        {"c: /SIZE /TB /COMMA", "1,024.00000", 0},
        {"c: /SIZE /KB /COMMA", "1,099,511,627,776.00", 0},
    };
    report_rows({500LL << 30, 1LL << 50}, big, sizeof big / sizeof big[0]);
    const row huge[] = {{"c: /GB /COMMA", "8,589,934,592.000", 0}};  // above 2^30 GiB: three places
    report_rows({INT64_MAX, INT64_MAX}, huge, 1);
}

TEST(Report, PathPreparation)
{
    struct {
        const char* argument;
        const char* checked;
    } cases[] = {
        {"c:", "c:\\"},
        {"1:", "1:\\"},
        {"c:\\", "c:\\"},
        {"c:\\data", "c:\\data"},
        {"c:\\data\\", "c:\\data\\"},
        {"\\\\?\\c:\\data", "\\\\?\\c:\\data\\"},
        {"\\\\?\\c:\\data\\", "\\\\?\\c:\\data\\"},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
        {"data", "data"},
        {"\xe9\x80\xff", "\xe9\x80\xff"},  // bytes outside ASCII stay as typed
    };
    for (const auto& c : cases) {
        fake_reset();
        result r = run(std::string("/debug ") + c.argument);
        EXPECT_EQ(2, r.code) << c.argument;
        EXPECT_NE(std::string::npos, r.output.find("Checking path '" + std::string(c.checked) + "'\n"))
            << c.argument;
    }
}

TEST(Report, DevicePathsAtTheBufferEdge)
{
    // A path gains its separator while there is room for it; one too long
    // for the system is handed on whole and refused: exit code 2, as a path
    // that does not exist, and the reason on standard error.
    for (int length : {path_limit - 2, path_limit - 1, path_limit, path_limit + 1, path_limit + 300}) {
        std::string path = "\\\\?\\c:\\" + std::string((size_t)length - 7, 'a');
        std::string prepared = length < path_limit ? path + "\\" : path;
        fake_reset();
        fake_add_path(prepared.c_str(), 1);
        fake_add_volume("\\\\?\\c:", 10, 10, 20);
        result r = run(path + " /debug");
        EXPECT_NE(std::string::npos, r.output.find("Checking path '" + prepared + "'\n")) << length;
        if (prepared.size() <= (size_t)plat_path_max) {
            EXPECT_EQ(0, r.code) << length;
            EXPECT_EQ("10", r.output.substr(r.output.size() - 2)) << length;
            EXPECT_EQ("", r.errors) << length;
        } else {
            EXPECT_EQ(2, r.code) << length;
            EXPECT_EQ("Drovek: '" + prepared + "': error 36\n", r.errors) << length;
        }
    }
}

TEST(Report, TheTraceCarriesTheSystemsError)
{
    // After the existence question the trace shows the error the system
    // left: "not found" leaves one too.
    result missing = run_on_example("x:\\nowhere /debug");
    EXPECT_EQ(2, missing.code);
    EXPECT_NE(std::string::npos,
              missing.output.find(native_bytes("DEBUG: PRE Win error 0\r\nDEBUG: POST - Win error 2\r\n")));
    fake_reset();
    example_machine();
    fake_force(FAKE_PATH_EXISTS, PLAT_MISSING);
    fake_set_last_error(3);
    result r = run("c: /debug");
    EXPECT_EQ(2, r.code);  // without a call to test with, nothing exists
    EXPECT_NE(std::string::npos, r.output.find(native_bytes("DEBUG: PRE Win error 3\r\nDEBUG: POST - Win error 3\r\n")));
}

TEST(Report, FiguresWithoutACallToAskWith)
{
    fake_reset();
    example_machine();
    fake_force(FAKE_VOLUME_SPACE, PLAT_MISSING);
    result r = run("c: /all");
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("", r.output);
    EXPECT_EQ("Drovek: 'c:\\': the system has no call to ask with\n", r.errors);
}

// ---- The figures decided on -------------------------------------------------------

struct figure_row {
    uint64_t free_bytes, size_bytes;  // as the system counts them
    const char* line;
    const char* output;
    int code;
};

void check_figure_rows(const figure_row* rows, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const figure_row& f = rows[i];
        fake_reset();
        fake_add_path("c:\\", 1);
        // The platform carries unsigned counts in int64_t's bits.
        fake_add_volume("c:", (int64_t)f.free_bytes, (int64_t)f.free_bytes, (int64_t)f.size_bytes);
        result r = run(f.line);
        EXPECT_EQ(f.code, r.code) << f.line << " on " << f.free_bytes << "/" << f.size_bytes;
        EXPECT_EQ(std::string(f.output), r.output) << f.line << " on " << f.free_bytes << "/" << f.size_bytes;
        EXPECT_EQ("", r.errors) << f.line;
    }
}

const uint64_t gib = 1ULL << 30;
const uint64_t just_short_of_a_gib = gib - 512 * 1024;  // 0.9995 GiB
const uint64_t huge_size = 0 - 4096ULL;                 // 2^64 - 4096
const uint64_t half_of_2_64 = 1ULL << 63;

TEST(Figures, QueriesDecideOnExactBytes)
{
    // The echo shows the rounded figure, so it may read 1 beside a no.
    const figure_row rows[] = {
        {just_short_of_a_gib, 4 * gib, "1 GB c: /echo /always", "1.000", 255},
        {just_short_of_a_gib, 4 * gib, "0.9995 GB c: /echo", "1.000", 0},
        {just_short_of_a_gib, 4 * gib, "0.0009765625 TB c: /always", "0.001", 255},
        {just_short_of_a_gib, 4 * gib, "0.00000095367431640625 PB c: /always", "0.000001", 255},
        {just_short_of_a_gib, 4 * gib, "1024 MB c: /always", "1023", 255},
        {just_short_of_a_gib, 4 * gib, "1023.5 MB c: /echo", "1023", 0},
        {just_short_of_a_gib, 4 * gib, "1048064 KB c: /echo", "1048064", 0},
        {just_short_of_a_gib, 4 * gib, "1048064.001 KB c: /always", "1048064", 255},
        {just_short_of_a_gib, 4 * gib, "1073217536 b c: /echo", "1073217536", 0},
        {just_short_of_a_gib, 4 * gib, "1073217537 b c: /always", "1073217536", 255},
        {just_short_of_a_gib, 4 * gib, "1 GB c: /plugin", "DISK CRITICAL - 1023.500 MB free on c: (24.99 %) | "
                                                          "'c:'=1073217536B;;1073741824:;0;4294967296\n", 2},
    };
    check_figure_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(Figures, WholeSharesAreWholeUnderInt)
{
    // 7 of 100 blocks of 4 KiB: 7 / 100 * 100 is 7.000000000000001 in
    // binary, yet the share is 7 exactly; one byte more is a fraction.
    const uint64_t size = 100 * 4096, seven = 7 * 4096;
    const figure_row rows[] = {
        {seven, size, "c: /PF /INT", "7", 0},
        {seven, size, "c: /PF", "7.00", 0},
        {seven, size, "c: /PU /INT", "93", 0},
        {seven, size, "c: /ALL /INT", "28672,380928,409600,7", 0},
        {seven, size, "c: /ALL /INT /COMMA", "\"28,672\",\"380,928\",\"409,600\",\"7\"", 0},
        {seven, size, "7 % c: /echo /int", "7", 0},
        {seven, size, "7.0001 % c: /always /int", "7", 255},
        {seven, size, "7 % c: /plugin", "DISK OK - 28.000 KB free on c: (7.00 %) | 'c:'=28672B;;28672:;0;409600\n", 0},
        {seven + 1, size, "c: /PF /INT", "8", 0},
        {seven + 1, size, "c: /PU /INT", "93", 0},
        {seven - 1, size, "c: /PU /INT", "94", 0},
        {seven - 1, size, "7 % c: /always /int", "7", 255},
    };
    check_figure_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(Figures, AFullVolumeShareMeetsEveryPercentage)
{
    // An empty file system: as much free as its size.
    const figure_row rows[] = {
        {4096, 4096, "100 % c: /echo", "100.00", 0},
        {4096, 4096, "100 % c: /echo /int", "100", 0},
        {4096, 4096, "100 pct c: /plugin", "DISK OK - 4.000 KB free on c: (100.00 %) | 'c:'=4096B;;4096:;0;4096\n", 0},
        {4096, 4096, "1 % c: /plugin /warn:100%", "DISK OK - 4.000 KB free on c: (100.00 %) | 'c:'=4096B;4096:;41:;0;4096\n", 0},
        {4096, 4096, "c: /PF /INT", "100", 0},
        {4096, 4096, "c: /PU /INT", "0", 0},
        {4095, 4096, "100 % c: /always", "99.98", 255},
    };
    check_figure_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(Figures, CountsOf2To63AndMoreAreHeldAndSharesAreTrue)
{
    // Plain values are doubles, written with 17 significant digits; the
    // record's counts are written whole.
    const figure_row rows[] = {
        {half_of_2_64, huge_size, "c: /ALL", "9223372036854775807,9223372036854771712,9223372036854775807,50.00", 0},
        {half_of_2_64, huge_size, "c: /PF /INT", "51", 0},  // 2^63 of 2^64 - 4096: just over a half
        {half_of_2_64, huge_size, "c: /PU", "50.00", 0},
        {half_of_2_64, huge_size, "c: /SIZE", "9223372036854775800", 0},
        {half_of_2_64, huge_size, "c:", "9223372036854775800", 0},
        {half_of_2_64, huge_size, "c: /COMMA", "9,223,372,036,854,775,800", 0},
        {half_of_2_64, huge_size, "0 b c: /echo", "9223372036854775800", 0},
        {half_of_2_64, huge_size, "8388608 TB c: /echo", "8388608.000", 0},  // 2^63 bytes
        {half_of_2_64, huge_size, "50 % c:", "", 0},
        {half_of_2_64, huge_size, "51 % c:", "", 255},
        {half_of_2_64, huge_size, "1e19 b c: /always", "9223372036854775800", 255},
        {huge_size, huge_size, "c: /ALL", "9223372036854775807,0,9223372036854775807,100.00", 0},
        {huge_size, huge_size, "1e19 b c: /echo", "9223372036854775800", 0},
        {huge_size, huge_size, "1e20 b c: /always", "9223372036854775800", 255},
        {huge_size, huge_size, "1e20 b c: /plugin",
         "DISK CRITICAL - 16384.000 PB free on c: (100.00 %) | "
         "'c:'=9223372036854775807B;;9223372036854775807:;0;9223372036854775807\n", 2},
    };
    check_figure_rows(rows, sizeof rows / sizeof rows[0]);
}

TEST(Figures, AVolumeThatReportsNoSizeHasNoFigures)
{
    // A query has nothing to compare; the argument syntax writes the
    // record of unusable figures, and a plugin knows nothing.
    struct {
        const char* line;
        const char* output;
        int code;
        const char* errors;
    } rows[] = {
        {"0 b c: /echo /always", "", 1, "Drovek: 'c:' reports a size of 0: its volume has no figures to compare\n"},
        {"1 GB c: /always", "", 1, "Drovek: 'c:' reports a size of 0: its volume has no figures to compare\n"},
        {"5 % on c: /always", "", 1, "Drovek: 'c:' reports a size of 0: its volume has no figures to compare\n"},
        {"1 b c:\\ /always", "", 1, "Drovek: 'c:\\' reports a size of 0: its volume has no figures to compare\n"},
        {"1 b c: /plugin", "DISK UNKNOWN - 'c:' reports a size of 0\n", 3, ""},
        {"c: /plugin", "DISK UNKNOWN - 'c:' reports a size of 0\n", 3, ""},
        {"c: /ALL", "0,0,0,0.00", 0, ""},
        {"c: /PF", "0", 0, ""},
        {"c:", "0", 0, ""},
    };
    for (const auto& row : rows) {
        fake_reset();
        fake_add_path("c:\\", 1);
        fake_add_volume("c:", 0, 0, 0);
        result r = run(row.line);
        EXPECT_EQ(row.code, r.code) << row.line;
        EXPECT_EQ(std::string(row.output), r.output) << row.line;
        EXPECT_EQ(std::string(row.errors), r.errors) << row.line;
    }
}

}  // namespace
