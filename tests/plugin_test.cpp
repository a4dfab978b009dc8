// Percent thresholds and plugin mode over the fake platform: command lines
// in, exact bytes, exit codes and diagnostics out; and the performance data
// as the Monitoring Plugins library itself reads it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/fake/fake.h"
#include "platform/platform.h"
#include "program_run.h"

namespace {

void refusing_machine(void)
{
    example_machine();
    fake_set_last_error(5);
    fake_force(FAKE_DISK_FREE_USER, PLAT_FAILED);
    fake_force(FAKE_VOLUME_SPACE, PLAT_FAILED);
}

void hanging_machine(void)
{
    example_machine();
    fake_set_duration(FAKE_DISK_FREE_USER, -1);
    fake_set_duration(FAKE_VOLUME_SPACE, -1);
}

// A console with a keyboard, where help would be paged.
void console_machine(void)
{
    example_machine();
    fake_set_console(25, 80);
    fake_set_keyboard(1);
}

// No TEMP, no TMP, no root directory on C:.
void machine_without_temp(void)
{
    fake_add_volume("C:", example_free, example_free, example_size);
    fake_set_env("TEMP", 0);
}

// ---- Percent thresholds in the query syntax ----------------------------------

TEST(Percent, QueriesAgainstTheFreeShareOfTheSize)
{
    struct {
        const char* line;
        const char* output;
        int code;
    } rows[] = {
        {"24 % on c: /echo", "24.69", 0},
        {"24.6913578 % on c: /echo", "24.69", 0},  // exactly the free bytes
        {"24.6913579 pct on c: /always", "24.69", 255},
        {"25% c: /always /int", "25", 255},  // as /PF /INT writes it: rounded up
        {"24PCT on c: /echo /crlf", "24.69\n", 0},
        {"24 percent on c: /echo", "24.69", 0},
        {"25PERCENT c: /always", "24.69", 255},
        {"24 Pct c: /echo /q", "", 0},
        {"52.47 % on \\\\?\\E: /echo", "52.47", 0},  // asked by path
        {"52.48 % on \\\\?\\E: /always", "52.47", 255},
        {"50 % on e: /echo", "50.00", 0},
        {"0 % on q: /echo", "0", 0},  // no medium: no percentage, and none asked for
        {"0.001 % on q: /always", "0", 255},
        {"101 % on e: /always", "50.00", 255},
    };
    for (const auto& row : rows) {
        result r = run_on(example_machine, row.line);
        EXPECT_EQ(row.code, r.code) << row.line;
        EXPECT_EQ(row.output, r.output) << row.line;
        EXPECT_EQ(strstr(row.line, "q:") ? "Drovek: no drive Q:\n" : "", r.errors) << row.line;
    }
}

TEST(Percent, WordsThatAreNoPercentUnit)
{
    // Help in place of an answer: never a percentage of something else.
    for (const char* line : {"10 percents on c:", "10%% on c:", "10 %% c:", "10 pc c:", "10%x c:"}) {
        result r = run_on(example_machine, line);
        EXPECT_EQ(1, r.code) << line;
        EXPECT_EQ("", r.output) << line;
        EXPECT_NE(std::string::npos, r.errors.find("cannot read the query")) << line;
    }
}

// ---- Plugin answers ------------------------------------------------------------

struct answer_row {
    const char* line;
    const char* output;
    int code;
    const char* label;  // as the performance data holds it
    long long free;
};

const answer_row answers[] = {
    {"1 GB on c: /plugin", "DISK OK - 1.150 GB free on c: (24.69 %) | 'c:'=1234567890B;;1073741824:;0;5000000000\n",
     0, "c:", 1234567890},
    // Free bytes equal to the threshold are not below it.
    {"1234567890 c: /PLUGIN",
     "DISK OK - 1.150 GB free on c: (24.69 %) | 'c:'=1234567890B;;1234567890:;0;5000000000\n", 0, "c:",
     1234567890},
    {"1234567891 b c: /plugin",
     "DISK CRITICAL - 1.150 GB free on c: (24.69 %) | 'c:'=1234567890B;;1234567891:;0;5000000000\n", 2, "c:",
     1234567890},
    // /WARN in the query's unit.
    {"1 GB on c: /plugin /warn:2",
     "DISK WARNING - 1.150 GB free on c: (24.69 %) | 'c:'=1234567890B;2147483648:;1073741824:;0;5000000000\n", 1,
     "c:", 1234567890},
    {"1 GB on c: /plugin -WARN:1.1",
     "DISK OK - 1.150 GB free on c: (24.69 %) | 'c:'=1234567890B;1181116007:;1073741824:;0;5000000000\n", 0, "c:",
     1234567890},
    // Percentages in bytes, and units mixed.
    {"20 % on c: -plugin /warn:25%",
     "DISK WARNING - 1.150 GB free on c: (24.69 %) | 'c:'=1234567890B;1250000000:;1000000000:;0;5000000000\n", 1,
     "c:", 1234567890},
    {"25 pct C: /plugin /warn:1GB",
     "DISK CRITICAL - 1.150 GB free on C: (24.69 %) | 'C:'=1234567890B;1073741824:;1250000000:;0;5000000000\n", 2,
     "C:", 1234567890},
    {"24.6913578 % on C: /plugin",
     "DISK OK - 1.150 GB free on C: (24.69 %) | 'C:'=1234567890B;;1234567890:;0;5000000000\n", 0, "C:", 1234567890},
    {"0.5 kb on c: /plugin /warn:2000000000b",
     "DISK WARNING - 1.150 GB free on c: (24.69 %) | 'c:'=1234567890B;2000000000:;512:;0;5000000000\n", 1, "c:",
     1234567890},
    {"1 gb on \\\\?\\E: /plugin",
     "DISK CRITICAL - 20.016 MB free on \\\\?\\E: (52.47 %) | '\\\\?\\E:'=20988416B;;1073741824:;0;40000000\n", 2,
     "\\\\?\\E:", 20988416},
    {"1 b on drive e: /plugin", "DISK OK - 500 B free on e: (50.00 %) | 'e:'=500B;;1:;0;1000\n", 0, "e:", 500},
    {"1 MB /plugin", "DISK OK - 1.150 GB free on C: (24.69 %) | 'C:'=1234567890B;;1048576:;0;5000000000\n", 0, "C:",
     1234567890},
    // The argument syntax: no thresholds; its output switches, /Q and
    // /DEBUG have no part in a plugin's one line.
    {"c:\\ /plugin", "DISK OK - 1.150 GB free on c:\\ (24.69 %) | 'c:\\'=1234567890B;;;0;5000000000\n", 0, "c:\\",
     1234567890},
    {"c: /plugin /all /gb /crlf /comma /q /debug",
     "DISK OK - 1.150 GB free on c: (24.69 %) | 'c:'=1234567890B;;;0;5000000000\n", 0, "c:", 1234567890},
    {"/debug 1 GB on c: /plugin /echo /always /crlf",
     "DISK OK - 1.150 GB free on c: (24.69 %) | 'c:'=1234567890B;;1073741824:;0;5000000000\n", 0, "c:",
     1234567890},
};

TEST(Plugin, StatesAndPerformanceData)
{
    for (const answer_row& row : answers) {
        result r = run_on(example_machine, row.line);
        EXPECT_EQ(row.code, r.code) << row.line;
        EXPECT_EQ(row.output, r.output) << row.line;
        EXPECT_EQ("", r.errors) << row.line;
    }
}

// Every run that ends without an answer is UNKNOWN, with its one line on
// standard output and, where there is one, the usual diagnostic on
// standard error.
TEST(Plugin, EveryRunWithoutAnAnswerIsUnknown)
{
    const std::string cannot_read = "cannot read the query '10 kilo c:'; 'Drovek /?' shows the help";
    const std::string nothing = "nothing to answer: no drive, path or query was given; 'Drovek /?' shows the help";
    const std::string no_temp = "Error: Can't find a writable temp location - check ENVironment";
    const std::string warn_alone = "/WARN: needs a query ('10 % on c:'); a drive or path alone has no thresholds";
    const std::string fred = "syntax error in 'fred': a drive is written with its colon";
    std::string too_many = "1 b c:";
    for (int i = 4; i <= 31; i++)
        too_many += " " + std::to_string(i);
    struct {
        void (*setup)(void);
        std::string line;
        std::string reason;  // the UNKNOWN line's
        std::string told;    // on standard error, without "Drovek: "; empty for nothing
    } rows[] = {
        {example_machine, "1 GB on \\\\?\\c:\\nowhere /plugin", "'\\\\?\\c:\\nowhere' was not found", ""},
        {example_machine, "c:\\nowhere /plugin", "'c:\\nowhere' was not found", ""},
        {example_machine, "1 GB on q: /plugin", "'q:' was not found", ""},
        {example_machine, "1 GB on 1: /plugin", "'1:' was not found", ""},
        {refusing_machine, "1 GB on c: /plugin", "'C:\\': error 5", "'C:\\': error 5"},
        {refusing_machine, "c: /plugin", "'c:\\': error 5", "'c:\\': error 5"},
        {hanging_machine, "1 GB on c: /plugin /timeout:2", "no answer about 'C:\\' within 2 s",
         "no answer about 'C:\\' within 2 s"},
        {hanging_machine, "/plugin /timeout:7 c:", "no answer about 'c:\\' within 7 s",
         "no answer about 'c:\\' within 7 s"},
        {example_machine, "/plugin", nothing, nothing},
        {example_machine, "/plugin /q on", nothing, nothing},
        {console_machine, "/plugin /?", "the help was asked for; it is shown without /PLUGIN", ""},
        {console_machine, "--help /plugin", "the help was asked for; it is shown without /PLUGIN", ""},
        {example_machine, "/plugin --version", "the version was asked for; it is written without /PLUGIN", ""},
        {example_machine, "/VER /PLUGIN", "the version was asked for; it is written without /PLUGIN", ""},
        {console_machine, "10 kilo c: /plugin", cannot_read, cannot_read},
        {example_machine, "10 MB fred /plugin /echo", fred, fred},
        {example_machine, too_many + " /plugin", "too many parameters: use Drovek /? for help",
         "too many parameters: use Drovek /? for help"},
        {machine_without_temp, "1 GB on c: /plugin", no_temp, no_temp},
        {example_machine, "c: /plugin /warn:1GB", warn_alone, warn_alone},
    };
    for (const auto& row : rows) {
        result r = run_on(row.setup, row.line);
        EXPECT_EQ(3, r.code) << row.line;
        EXPECT_EQ("DISK UNKNOWN - " + row.reason + "\n", r.output) << row.line;
        EXPECT_EQ(row.told.empty() ? "" : "Drovek: " + row.told + "\n", r.errors) << row.line;
        // An engine that reads both streams as one finds the line first.
        EXPECT_EQ(r.output + r.errors, fake_streams()) << row.line;
    }
    // The line of a question that never returned is written before the
    // process is ended where it stands.
    run_on(hanging_machine, "1 GB on c: /plugin /timeout:2");
    EXPECT_TRUE(fake_abandoned());
}

TEST(Plugin, AWarningThresholdThatCannotBeReadIsUnknown)
{
    for (const char* warn : {"", "abc", "-1", "10x", "%", "0x10", "1e", "nan"}) {
        std::string line = std::string("1 GB on c: /plugin /warn:") + warn;
        std::string told = std::string("cannot read the warning threshold '/WARN:") + warn +
                           "'; 'Drovek /?' shows the help";
        result r = run_on(example_machine, line);
        EXPECT_EQ(3, r.code) << line;
        EXPECT_EQ("DISK UNKNOWN - " + told + "\n", r.output) << line;
        EXPECT_EQ("Drovek: " + told + "\n", r.errors) << line;
        EXPECT_STREQ("", fake_space_questions()) << line;  // no volume was asked
    }
}

TEST(Plugin, AnAnswerThatCannotBeWrittenIsUnknown)
{
    fake_reset();
    example_machine();
    fake_set_last_error(28);
    fake_force(FAKE_WRITE_OUT, PLAT_FAILED);
    result r = run("1 GB on c: /plugin");
    EXPECT_EQ(3, r.code);
    EXPECT_EQ("Drovek: write error: error 28\n", r.errors);
}

// Only the plugin's line ends with the system's own line end: a CR would
// be part of the last performance value where lines end with LF.
TEST(Plugin, TheLineEndsAsTheSystemsLinesEnd)
{
    for (const char* line_end : {"\n", "\r\n"}) {
        fake_reset();
        example_machine();
        fake_set_line_end(line_end);
        result r = run("1 b on e: /plugin");
        EXPECT_EQ(std::string("DISK OK - 500 B free on e: (50.00 %) | 'e:'=500B;;1:;0;1000") + line_end, r.output);
        fake_reset();
        example_machine();
        fake_set_line_end(line_end);
        r = run("1 b on q: /plugin");
        EXPECT_EQ(std::string("DISK UNKNOWN - 'q:' was not found") + line_end, r.output);
    }
}

// A path is quoted as the performance data quotes labels, and stays on its
// line: nothing in it can end the line or start the performance data.
TEST(Plugin, ALabelHoldsAnyPath)
{
    fake_reset();
    fake_set_slash_is_path(1);
    fake_add_volume("/", 4096, 4096, 8192);
    std::string path = "/it's|a=b\x1b\n ";
    fake_add_path(path.c_str(), 1);
    result r = run_words({path, "/plugin"});
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("DISK OK - 4.000 KB free on /it's\\x7ca=b\\x1b\\n  (50.00 %) | "
              "'/it''s\\x7ca\\x3db\\x1b\\n '=4096B;;;0;8192\n",
              r.output);
}

// The Monitoring Plugins library reads each answer's performance data as
// meant: the label, the free bytes in B, min 0, and thresholds that give
// the state the exit code gave.
TEST(PluginOnPosix, TheLibraryReadsThePerformanceData)
{
#ifndef DROVEK_PERFDATA_PARSER
    GTEST_SKIP() << "the parser runs natively only";
#else
    if (system("perl -MMonitoring::Plugin::Performance -e 1 2>/dev/null") != 0)
        GTEST_SKIP() << "no Monitoring::Plugin::Performance (libmonitoring-plugin-perl)";
    char lines_file[] = "/tmp/drovek-perfdata-XXXXXX";
    int fd = mkstemp(lines_file);
    ASSERT_GE(fd, 0);
    FILE* lines = fdopen(fd, "w");
    for (const answer_row& row : answers)
        fputs(run_on(example_machine, row.line).output.c_str(), lines);
    fclose(lines);
    std::string command = std::string("perl ") + DROVEK_PERFDATA_PARSER + " < " + lines_file;
    FILE* parsed = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, parsed);
    char buffer[512];
    for (const answer_row& row : answers) {
        ASSERT_NE(nullptr, fgets(buffer, sizeof buffer, parsed)) << row.line;
        std::vector<std::string> fields;
        std::string item(buffer);
        item.pop_back();  // the line feed
        size_t start = 0, tab;
        while ((tab = item.find('\t', start)) != std::string::npos) {
            fields.push_back(item.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(item.substr(start));
        ASSERT_EQ(8u, fields.size()) << row.line << ": " << item;
        EXPECT_EQ(row.label, fields[0]) << row.line;
        EXPECT_EQ(std::to_string(row.free), fields[1]) << row.line;
        EXPECT_EQ("B", fields[2]) << row.line;
        EXPECT_EQ("0", fields[5]) << row.line;
        EXPECT_EQ(std::to_string(row.code), fields[7]) << row.line << ": the library's state";
    }
    EXPECT_EQ(nullptr, fgets(buffer, sizeof buffer, parsed));
    EXPECT_EQ(0, pclose(parsed));
    remove(lines_file);
#endif
}

}  // namespace
