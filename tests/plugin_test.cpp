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
    fake_force(FAKE_ASK_VOLUMES, PLAT_FAILED);
}

void hanging_machine(void)
{
    example_machine();
    fake_set_late("c:");
}

// A console with a keyboard, where help would be paged.
void console_machine(void)
{
    example_machine();
    fake_set_console(25, 80);
    fake_set_keyboard(1);
}

// A terminal where paths begin with '/', where --help writes the usage.
void native_console_machine(void)
{
    console_machine();
    fake_set_slash_is_path(1);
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

// One volume each: labelled by its root, however it was named.
const answer_row answers[] = {
    {"1 GB on c: /plugin", "DISK OK - 1.150 GB free on C:\\ (24.69 %) | 'C:\\'=1234567890B;;1073741824:;0;5000000000\n",
     0, "C:\\", 1234567890},
    // Free bytes equal to the threshold are not below it.
    {"1234567890 c: /PLUGIN",
     "DISK OK - 1.150 GB free on C:\\ (24.69 %) | 'C:\\'=1234567890B;;1234567890:;0;5000000000\n", 0, "C:\\",
     1234567890},
    {"1234567891 b c: /plugin",
     "DISK CRITICAL - 1.150 GB free on C:\\ (24.69 %) | 'C:\\'=1234567890B;;1234567891:;0;5000000000\n", 2, "C:\\",
     1234567890},
    // /WARN in the query's unit.
    {"1 GB on c: /plugin /warn:2",
     "DISK WARNING - 1.150 GB free on C:\\ (24.69 %) | 'C:\\'=1234567890B;2147483648:;1073741824:;0;5000000000\n",
     1, "C:\\", 1234567890},
    {"1 GB on c: /plugin -WARN:1.1",
     "DISK OK - 1.150 GB free on C:\\ (24.69 %) | 'C:\\'=1234567890B;1181116007:;1073741824:;0;5000000000\n", 0,
     "C:\\", 1234567890},
    // Percentages in bytes, and units mixed.
    {"20 % on c: -plugin /warn:25%",
     "DISK WARNING - 1.150 GB free on C:\\ (24.69 %) | 'C:\\'=1234567890B;1250000000:;1000000000:;0;5000000000\n",
     1, "C:\\", 1234567890},
    {"25 pct C: /plugin /warn:1GB",
     "DISK CRITICAL - 1.150 GB free on C:\\ (24.69 %) | 'C:\\'=1234567890B;1073741824:;1250000000:;0;5000000000\n",
     2, "C:\\", 1234567890},
    {"24.6913578 % on C:\\data /plugin",
     "DISK OK - 1.150 GB free on C:\\ (24.69 %) | 'C:\\'=1234567890B;;1234567890:;0;5000000000\n", 0, "C:\\",
     1234567890},
    {"0.5 kb on c: /plugin /warn:2000000000b",
     "DISK WARNING - 1.150 GB free on C:\\ (24.69 %) | 'C:\\'=1234567890B;2000000000:;512:;0;5000000000\n", 1,
     "C:\\", 1234567890},
    {"1 b on drive e: /plugin", "DISK OK - 500 B free on E:\\ (50.00 %) | 'E:\\'=500B;;1:;0;1000\n", 0, "E:\\", 500},
    {"1MB /plugin", "DISK OK - 1.150 GB free on C:\\ (24.69 %) | 'C:\\'=1234567890B;;1048576:;0;5000000000\n", 0,
     "C:\\", 1234567890},
    {"1 MB /plugin", "DISK OK - 1.150 GB free on C:\\ (24.69 %) | 'C:\\'=1234567890B;;1048576:;0;5000000000\n", 0,
     "C:\\", 1234567890},
    // No threshold but a warning one, in its own unit or in bytes.
    {"c: /plugin /warn:1GB",
     "DISK OK - 1.150 GB free on C:\\ (24.69 %) | 'C:\\'=1234567890B;1073741824:;;0;5000000000\n", 0, "C:\\",
     1234567890},
    {"e: /plugin /warn:501", "DISK WARNING - 500 B free on E:\\ (50.00 %) | 'E:\\'=500B;501:;;0;1000\n", 1, "E:\\",
     500},
    // The output switches, /Q and /DEBUG have no part in a plugin's answer.
    {"c:\\ /plugin /all /gb /crlf /comma /q /debug",
     "DISK OK - 1.150 GB free on C:\\ (24.69 %) | 'C:\\'=1234567890B;;;0;5000000000\n", 0, "C:\\", 1234567890},
    {"/debug 1 GB on c: /plugin /echo /always /crlf",
     "DISK OK - 1.150 GB free on C:\\ (24.69 %) | 'C:\\'=1234567890B;;1073741824:;0;5000000000\n", 0, "C:\\",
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
    const std::string no_unit = "no unit after '10': write one before '/VOLUMES' ('10 GB /VOLUMES'); 'Drovek /?' "
                                "shows the help";
    std::string too_many = "1 b c:";
    for (int i = 4; i <= 31; i++)
        too_many += " " + std::to_string(i);
    struct {
        void (*setup)(void);
        std::string line;
        std::string reason;  // the UNKNOWN line's; the same on standard error, without "Drovek: "
    } rows[] = {
        {example_machine, "/plugin", nothing},
        {example_machine, "/plugin /q on", nothing},
        {console_machine, "/plugin /?", "the help was asked for; it is shown without /PLUGIN"},
        {console_machine, "--help /plugin", "the help was asked for; it is shown without /PLUGIN"},
        {native_console_machine, "/plugin --help", "the help was asked for; it is shown without /PLUGIN"},
        {example_machine, "/plugin --version", "the version was asked for; it is written without /PLUGIN"},
        {example_machine, "/VER /PLUGIN", "the version was asked for; it is written without /PLUGIN"},
        {console_machine, "10 kilo c: /plugin", cannot_read},
        {example_machine, "10 /volumes /plugin", no_unit},
        {example_machine, too_many + " /plugin", "too many parameters: use Drovek /? for help"},
        {machine_without_temp, "1 GB on c: /plugin", no_temp},
        // No switch goes unread: a check must never pass on a threshold it
        // did not take.
        {example_machine, "1 GB c: /wrn:20% /plugin", "unknown switch '/wrn:20%'"},
        {example_machine, "1 GB c: -w 20% /plugin", "unknown switch '-w'"},
        {example_machine, "-w /plugin", "unknown switch '-w'"},
        {example_machine, "1 GB c: --warn=20% /plugin", "unknown switch '--warn=20%'"},
        {example_machine, "/volumes /plugin /timeout:x", "cannot read '/timeout:x'"},
        {example_machine, "/volumes /plugin /iwarn:x", "cannot read '/IWARN:x'"},
        {example_machine, "/volumes /plugin /icrit:101", "cannot read '/ICRIT:101'"},
        {example_machine, "/volumes /plugin /icrit:5gb", "cannot read '/ICRIT:5gb'"},
        {example_machine, "/volumes /plugin /exclude:", "cannot read '/EXCLUDE:'"},
    };
    for (const auto& row : rows) {
        result r = run_on(row.setup, row.line);
        EXPECT_EQ(3, r.code) << row.line;
        EXPECT_EQ("DISK UNKNOWN - " + row.reason + "\n", r.output) << row.line;
        bool told = row.reason.find("the help was") == std::string::npos &&
                    row.reason.find("the version was") == std::string::npos;
        EXPECT_EQ(told ? "Drovek: " + row.reason + "\n" : "", r.errors) << row.line;
        // An engine that reads both streams as one finds the line first.
        EXPECT_EQ(r.output + r.errors, fake_streams()) << row.line;
        if (row.reason.find("read '/") != std::string::npos || row.reason.find("switch") != std::string::npos) {
            EXPECT_STREQ("", fake_asked()) << row.line << ": nothing is asked on an unread switch";
        }
    }
}

// A volume that cannot be measured is UNKNOWN in the answer, which says
// why; nothing more is said on standard error, and the run is not cut
// short.
TEST(Plugin, AVolumeWithoutFiguresIsUnknown)
{
    struct {
        void (*setup)(void);
        std::string line;
        std::string reason;
    } rows[] = {
        {example_machine, "1 GB on \\\\?\\c:\\nowhere /plugin", "'\\\\?\\c:\\nowhere' was not found"},
        {example_machine, "d:\\nowhere /plugin", "'d:\\nowhere' was not found"},
        {example_machine, "1 GB on q: /plugin", "'q:' was not found"},
        {example_machine, "10 MB fred /plugin /echo", "'fred' was not found"},
        {refusing_machine, "1 GB on c: /plugin", "'c:' error 5"},
        {hanging_machine, "1 GB on c: /plugin /timeout:2", "'c:' no answer within 2 s"},
        {hanging_machine, "/plugin /timeout:7 c:\\data", "'c:\\data' no answer within 7 s"},
    };
    for (const auto& row : rows) {
        result r = run_on(row.setup, row.line);
        EXPECT_EQ(3, r.code) << row.line;
        EXPECT_EQ("DISK UNKNOWN - " + row.reason + "\n", r.output) << row.line;
        EXPECT_EQ("", r.errors) << row.line;
        EXPECT_FALSE(fake_abandoned()) << row.line;
    }
}

TEST(Plugin, AWarningThresholdThatCannotBeReadIsUnknown)
{
    for (const char* warn : {"", "abc", "-1", "10x", "%", "0x10", "1e", "nan"}) {
        std::string line = std::string("1 GB on c: /plugin /warn:") + warn;
        std::string told = std::string("cannot read '/WARN:") + warn + "'";
        result r = run_on(example_machine, line);
        EXPECT_EQ(3, r.code) << line;
        EXPECT_EQ("DISK UNKNOWN - " + told + "\n", r.output) << line;
        EXPECT_EQ("Drovek: " + told + "\n", r.errors) << line;
        EXPECT_STREQ("", fake_asked()) << line;  // no volume was asked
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

// A host as the mount table has it: the root file system, two tmpfs under
// /srv (one nearly full, one bound again at a longer root), /run mounted
// twice (the last in sight), a volume out of inodes, a FUSE volume that
// never answers, one that reports no size, /proc, which holds no blocks,
// and a vfat volume, which counts no inodes at all.
const int64_t mib = 1 << 20;

void fleet_machine(void)
{
    fake_set_slash_is_path(1);
    fake_add_volume("/", 6000 * mib, 6000 * mib, 10000 * mib);
    fake_set_inodes("/", 900, 1000);
    fake_add_path("/mnt/backup", 1);
    fake_add_path("/srv/small", 1);
    fake_add_path("/srv/small/", 1);
    fake_add_volume("/srv/small", 50 * mib, 50 * mib, 100 * mib);
    fake_set_inodes("/srv/small", 990, 1000);
    fake_add_volume("/srv/full", 5 * mib, 5 * mib, 100 * mib);
    fake_set_inodes("/srv/full", 999, 1000);
    fake_add_volume("/srv/noinodes", 50 * mib, 50 * mib, 100 * mib);
    fake_set_inodes("/srv/noinodes", 0, 1000);
    fake_add_volume("/run", 1000, 1000, 4000);
    fake_add_volume("/srv/dead", 1, 1, 1);
    fake_set_late("/srv/dead");
    fake_add_volume("/srv/empty", 0, 0, 0);
    fake_add_volume("/proc", 0, 0, 0);
    fake_add_mount("/", "ext4", 1, 0);
    fake_add_mount("/proc", "proc", 2, 1);
    fake_add_mount("/srv/small", "tmpfs", 3, 0);
    fake_add_mount("/srv/full", "tmpfs", 4, 0);
    fake_add_mount("/srv/small-again", "tmpfs", 3, 0);
    fake_add_mount("/run", "tmpfs", 5, 0);
    fake_add_mount("/run", "tmpfs", 6, 0);
    fake_add_mount("/srv/noinodes", "ext4", 7, 0);
    fake_add_mount("/srv/dead", "fuse.drovekfs", 8, 0);
    fake_add_mount("/srv/empty", "fuse.drovekfs", 9, 0);
    fake_add_volume("/srv/vfat", 30 * mib, 30 * mib, 100 * mib);
    fake_add_mount("/srv/vfat", "vfat", 10, 0);
}

const char* const vfat_perf = "'/srv/vfat'=31457280B;;;0;104857600";

const char* const small_perf = "'/srv/small'=52428800B;;;0;104857600 '/srv/small inodes'=990;;;0;1000";
const char* const full_perf = "'/srv/full'=5242880B;;;0;104857600 '/srv/full inodes'=999;;;0;1000";

TEST(Fleet, EveryVolumeIsAnsweredUnderItsRoot)
{
    struct {
        std::string line;
        std::string output;
        int code;
    } rows[] = {
        // Several paths, one nearly full: the worst state, the volumes that
        // need a look first, then a line each.
        {"10 % on /srv/small /srv/full /plugin /warn:20%",
         "DISK CRITICAL - 5.000 MB free on /srv/full (5.00 %, inodes 99.90 %); 1 other volume OK | "
         "'/srv/small'=52428800B;20971520:;10485760:;0;104857600 '/srv/small inodes'=990;;;0;1000 "
         "'/srv/full'=5242880B;20971520:;10485760:;0;104857600 '/srv/full inodes'=999;;;0;1000\n"
         "OK: 50.000 MB free on /srv/small (50.00 %, inodes 99.00 %)\n"
         "CRITICAL: 5.000 MB free on /srv/full (5.00 %, inodes 99.90 %)\n",
         2},
        // Two paths on one volume are one volume, under its root.
        {"/srv/small/x /srv/small-again /srv/small /plugin",
         std::string("DISK OK - 50.000 MB free on /srv/small (50.00 %, inodes 99.00 %) | ") + small_perf + "\n", 0},
        // Every mounted volume, each once: no /proc, no volume of no size,
        // /run as it is in sight, the bound tmpfs at its shorter root.
        {"/volumes /plugin /timeout:5",
         std::string("DISK UNKNOWN - '/srv/dead' no answer within 5 s; 6 other volumes OK | "
                     "'/'=6291456000B;;;0;10485760000 '/ inodes'=900;;;0;1000 ") +
             small_perf + " " + full_perf +
             " '/run'=1000B;;;0;4000 '/srv/noinodes'=52428800B;;;0;104857600 '/srv/noinodes inodes'=0;;;0;1000 " +
             vfat_perf +
             "\n"
             "OK: 5.859 GB free on / (60.00 %, inodes 90.00 %)\n"
             "OK: 50.000 MB free on /srv/small (50.00 %, inodes 99.00 %)\n"
             "OK: 5.000 MB free on /srv/full (5.00 %, inodes 99.90 %)\n"
             "OK: 1000 B free on /run (25.00 %)\n"
             "OK: 50.000 MB free on /srv/noinodes (50.00 %, inodes 0.00 %)\n"
             "UNKNOWN: '/srv/dead' no answer within 5 s\n"
             "OK: 30.000 MB free on /srv/vfat (30.00 %)\n",
         3},
        // Named paths first, and their volumes not again; types left out.
        {"/srv/full/a /volumes /exclude:TMPFS,fuse.drovekfs /plugin",
         std::string("DISK OK - 4 volumes OK | ") + full_perf +
             " '/'=6291456000B;;;0;10485760000 '/ inodes'=900;;;0;1000 '/srv/noinodes'=52428800B;;;0;104857600 "
             "'/srv/noinodes inodes'=0;;;0;1000 " +
             vfat_perf +
             "\n"
             "OK: 5.000 MB free on /srv/full (5.00 %, inodes 99.90 %)\n"
             "OK: 5.859 GB free on / (60.00 %, inodes 90.00 %)\n"
             "OK: 50.000 MB free on /srv/noinodes (50.00 %, inodes 0.00 %)\n"
             "OK: 30.000 MB free on /srv/vfat (30.00 %)\n",
         0},
        // A volume that counts no inodes has none to fall short of: the
        // inode thresholds pass it by.
        {"/srv/vfat /srv/small /plugin /iwarn:50 /icrit:10",
         std::string("DISK OK - 2 volumes OK | ") + vfat_perf +
             " '/srv/small'=52428800B;;;0;104857600 '/srv/small inodes'=990;500:;100:;0;1000\n"
             "OK: 30.000 MB free on /srv/vfat (30.00 %)\n"
             "OK: 50.000 MB free on /srv/small (50.00 %, inodes 99.00 %)\n",
         0},
        // A volume short of its warning beside one that did not answer is
        // WARNING, named first: a volume that does not answer never hides
        // one that needs a look.
        {"/srv/dead /srv/full /plugin /warn:10MB /timeout:3",
         "DISK WARNING - 5.000 MB free on /srv/full (5.00 %, inodes 99.90 %); '/srv/dead' no answer within 3 s | "
         "'/srv/full'=5242880B;10485760:;;0;104857600 '/srv/full inodes'=999;;;0;1000\n"
         "UNKNOWN: '/srv/dead' no answer within 3 s\n"
         "WARNING: 5.000 MB free on /srv/full (5.00 %, inodes 99.90 %)\n",
         1},
        // A check left with no volume checked nothing: that is no OK.
        {"/volumes /exclude:ext4,tmpfs,fuse.drovekfs,vfat /plugin",
         "DISK UNKNOWN - no volume to check: every mount that /VOLUMES found was left out\n", 3},
        // Free inodes against their own thresholds, in counts of inodes.
        {"/srv/noinodes /srv/small /plugin /iwarn:99.5 /icrit:5%",
         "DISK CRITICAL - 50.000 MB free on /srv/noinodes (50.00 %, inodes 0.00 %); 50.000 MB free on /srv/small "
         "(50.00 %, inodes 99.00 %) | '/srv/noinodes'=52428800B;;;0;104857600 '/srv/noinodes inodes'=0;995:;50:;0;1000 "
         "'/srv/small'=52428800B;;;0;104857600 '/srv/small inodes'=990;995:;50:;0;1000\n"
         "CRITICAL: 50.000 MB free on /srv/noinodes (50.00 %, inodes 0.00 %)\n"
         "WARNING: 50.000 MB free on /srv/small (50.00 %, inodes 99.00 %)\n",
         2},
        // A mount point whose volume is gone is a folder of its parent:
        // CRITICAL where /MOUNTED asks, and named by its root where not.
        {"/mnt/backup /srv/small /plugin /mounted",
         std::string("DISK CRITICAL - /mnt/backup not mounted; 1 other volume OK | ") + small_perf +
             "\nCRITICAL: /mnt/backup not mounted\nOK: 50.000 MB free on /srv/small (50.00 %, inodes 99.00 %)\n",
         2},
        {"/mnt/backup /plugin",
         "DISK OK - 5.859 GB free on / (60.00 %, inodes 90.00 %) | '/'=6291456000B;;;0;10485760000 "
         "'/ inodes'=900;;;0;1000\n",
         0},
        // The order of states: CRITICAL, WARNING, UNKNOWN, then OK.
        {"1 GB /srv/dead nowhere /srv/small /plugin /timeout:3 /warn:60MB",
         "DISK CRITICAL - 50.000 MB free on /srv/small (50.00 %, inodes 99.00 %); '/srv/dead' no answer within 3 s; "
         "'nowhere' was not found | '/srv/small'=52428800B;62914560:;1073741824:;0;104857600 "
         "'/srv/small inodes'=990;;;0;1000\n"
         "UNKNOWN: '/srv/dead' no answer within 3 s\n"
         "UNKNOWN: 'nowhere' was not found\n"
         "CRITICAL: 50.000 MB free on /srv/small (50.00 %, inodes 99.00 %)\n",
         2},
        {"/srv/full /srv/small /plugin /warn:10MB",
         std::string("DISK WARNING - 5.000 MB free on /srv/full (5.00 %, inodes 99.90 %); 1 other volume OK | "
                     "'/srv/full'=5242880B;10485760:;;0;104857600 '/srv/full inodes'=999;;;0;1000 "
                     "'/srv/small'=52428800B;10485760:;;0;104857600 '/srv/small inodes'=990;;;0;1000\n"
                     "WARNING: 5.000 MB free on /srv/full (5.00 %, inodes 99.90 %)\n"
                     "OK: 50.000 MB free on /srv/small (50.00 %, inodes 99.00 %)\n"),
         1},
    };
    for (const auto& row : rows) {
        result r = run_on(fleet_machine, row.line);
        EXPECT_EQ(row.code, r.code) << row.line;
        EXPECT_EQ(row.output, r.output) << row.line;
        EXPECT_EQ("", r.errors) << row.line;
    }
}

TEST(Fleet, AQueryLeftWithNothingBySkipMissingIsAQuietYes)
{
    // /SKIPMISSING says that nothing may be there: no line to end, and no
    // word on standard error for a cron job to mail; without it, a query
    // over nothing has no answer.
    const char* const none = " /volumes /exclude:ext4,tmpfs,fuse.drovekfs,vfat";
    struct {
        std::string line;
        const char* output;
        int code;
        const char* errors;
    } rows[] = {
        {std::string("1 b") + none + " /echo /crlf", "", 1,
         "Drovek: no volume to check: every mount that /VOLUMES found was left out\n"},
        {std::string("1 b") + none + " /skipmissing /echo /crlf", "", 0, ""},
        {"1 b nowhere /skipmissing /echo /crlf", "", 0, ""},
        {"1 b nowhere /srv/small /skipmissing /echo /crlf", "52428800\n", 0, ""},
    };
    for (const auto& row : rows) {
        result r = run_on(fleet_machine, row.line);
        EXPECT_EQ(row.code, r.code) << row.line;
        EXPECT_EQ(row.output, r.output) << row.line;
        EXPECT_EQ(row.errors, r.errors) << row.line;
    }
}

// A mount left out still hides the one it is mounted over: its root
// answers with its own figures, never the hidden one's.
void stacked_machine(void)
{
    fake_set_slash_is_path(1);
    fake_add_volume("/", 6000 * mib, 6000 * mib, 10000 * mib);
    fake_add_volume("/srv/over", 1000, 1000, 4000);
    fake_add_mount("/", "ext4", 1, 0);
    fake_add_mount("/srv/over", "ext4", 2, 0);
    fake_add_mount("/srv/over", "tmpfs", 3, 0);
    fake_add_mount("/proc", "ext4", 5, 0);
    fake_add_mount("/proc", "proc", 4, 1);
}

TEST(Fleet, AMountLeftOutStillHidesTheOneBeneath)
{
    for (const char* line : {"/volumes /exclude:tmpfs /plugin", "/volumes /exclude:ext4,tmpfs /plugin"}) {
        result r = run_on(stacked_machine, line);
        EXPECT_EQ(std::string::npos, r.output.find("/srv/over")) << line << ": " << r.output;
        EXPECT_EQ(std::string::npos, r.output.find("/proc")) << line << ": " << r.output;
    }
    result r = run_on(stacked_machine, "/volumes /exclude:ext4 /plugin");
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("DISK OK - 1000 B free on /srv/over (25.00 %) | '/srv/over'=1000B;;;0;4000\n", r.output);
}

// A mount that the system lists as keeping no quotas is asked as one: its
// quotas are not looked up. A path named on the command line is looked up
// in full, even on such a volume: the path may lie on another one.
void quota_free_machine(void)
{
    fleet_machine();
    fake_set_no_quotas("/srv/small");
    fake_set_no_quotas("/srv/full");
}

TEST(Fleet, OnlyMountsListedWithoutQuotasAreAskedWithout)
{
    run_on(quota_free_machine, "/volumes /plugin");
    EXPECT_STREQ("volumes /|volumes-no-quotas /srv/small|volumes-no-quotas /srv/full|volumes /run|"
                 "volumes /srv/noinodes|volumes /srv/dead|volumes /srv/empty|volumes /srv/vfat|",
                 fake_asked());
    run_on(quota_free_machine, "/srv/full /srv/small/x /plugin");
    EXPECT_STREQ("volumes /srv/full|volumes /srv/small/x|", fake_asked());
}

// However many volumes do not answer, the run waits out one time limit.
TEST(Fleet, TheLateWaitOutOneLimitTogether)
{
    result r = run_on(fleet_machine, "/srv/dead /srv/dead/a/b /volumes /plugin /timeout:4");
    EXPECT_EQ(3, r.code);
    EXPECT_EQ(4000, fake_clock_ms());
    EXPECT_EQ(0u, r.output.find("DISK UNKNOWN - '/srv/dead' no answer within 4 s; '/srv/dead/a/b' no answer "
                                "within 4 s; '/srv/dead' no answer within 4 s; 6 other volumes OK | "))
        << r.output;
}

// /EXCLUDE names whole types: a prefix of a type ('fuse' of
// 'fuse.drovekfs', 'ext' of 'ext4') leaves nothing out, so that a typo
// never stops a volume from being checked.
TEST(Fleet, ExcludeNamesWholeTypes)
{
    result all = run_on(fleet_machine, "/volumes /plugin /timeout:5");
    result prefixes = run_on(fleet_machine, "/volumes /exclude:fuse,ext,tmp,VFA /plugin /timeout:5");
    EXPECT_EQ(all.code, prefixes.code);
    EXPECT_EQ(all.output, prefixes.output);
    result whole = run_on(fleet_machine, "/volumes /exclude:fuse.drovekfs,EXT4 /plugin /timeout:5");
    EXPECT_EQ(0, whole.code);
    EXPECT_EQ(0u, whole.output.find("DISK OK - 4 volumes OK | '/srv/small'")) << whole.output;
}

// Where /MOUNTED finds a path that is not a mounted volume's root, or no
// path at all, the volume that holds it is still checked as what it is.
TEST(Fleet, AVolumeBeneathAPathNotMountedIsStillChecked)
{
    for (const char* line : {"/mnt/backup /volumes /mounted /plugin /timeout:5",
                             "gone /volumes /mounted /plugin /timeout:5"}) {
        result r = run_on(fleet_machine, line);
        EXPECT_NE(0, r.code) << line;
        EXPECT_NE(std::string::npos, r.output.find("\nOK: 5.859 GB free on / (60.00 %, inodes 90.00 %)\n"))
            << line << ": " << r.output;
        EXPECT_NE(std::string::npos, r.output.find(" '/'=6291456000B;;;0;10485760000 ")) << line << ": " << r.output;
    }
}

// A volume reached by two roots is named by the same one whatever order
// the mounts were made in, so that its series keeps its name: the shorter
// root, and of two as long the first in byte order.
void bound_machine(int bind_first, const char* bind_root)
{
    fake_set_slash_is_path(1);
    fake_add_volume("/", 6000 * mib, 6000 * mib, 10000 * mib);
    fake_add_volume("/srv/data", 7 * mib, 7 * mib, 8 * mib);
    fake_add_volume(bind_root, 7 * mib, 7 * mib, 8 * mib);
    fake_add_mount("/", "ext4", 1, 0);
    if (bind_first)
        fake_add_mount(bind_root, "ext4", 2, 0);
    fake_add_mount("/srv/data", "ext4", 2, 0);
    if (!bind_first)
        fake_add_mount(bind_root, "ext4", 2, 0);
}

TEST(Fleet, AVolumeKeepsItsNameWhateverTheMountOrder)
{
    struct {
        const char* bind_root;
        const char* name;
    } rows[] = {{"/srv/data-bound", "/srv/data"}, {"/srv/bind", "/srv/bind"}, {"/srv/aaaa", "/srv/aaaa"},
                {"/srv/zzzz", "/srv/data"}};
    for (const auto& row : rows) {
        std::string outputs[2];
        for (int bind_first = 0; bind_first < 2; bind_first++) {
            fake_reset();
            bound_machine(bind_first, row.bind_root);
            outputs[bind_first] = run("/volumes /plugin").output;
        }
        EXPECT_EQ(outputs[0], outputs[1]) << row.bind_root;
        EXPECT_NE(std::string::npos, outputs[0].find(std::string("'") + row.name + "'=7340032B"))
            << row.bind_root << ": " << outputs[0];
    }
}

// A mount over another on the same root is the one in sight, however many
// mounts came between them (the look-up of roots grows as the table is
// read, and finds every root again once it has grown).
void stacked_many_machine(void)
{
    fake_set_slash_is_path(1);
    fake_add_volume("/", 6000 * mib, 6000 * mib, 10000 * mib);
    fake_add_mount("/", "ext4", 1, 0);
    for (int i = 0; i < 40; i++) {
        std::string root = "/v" + std::to_string(i);
        fake_add_volume(root.c_str(), 100 + i, 100 + i, 4000);
        fake_add_mount(root.c_str(), "tmpfs", 100 + (uint64_t)i, 0);
    }
    for (int i = 0; i < 40; i += 3)
        fake_add_mount(("/v" + std::to_string(i)).c_str(), "tmpfs", 200 + (uint64_t)i, 0);
}

TEST(Fleet, AMountOverAnotherIsSeenOnce)
{
    result r = run_on(stacked_many_machine, "/volumes /plugin");
    EXPECT_EQ(0, r.code);
    EXPECT_EQ(0u, r.output.find("DISK OK - 41 volumes OK | ")) << r.output.substr(0, 200);
    for (int i = 0; i < 40; i++) {
        std::string line = "\nOK: " + std::to_string(100 + i) + " B free on /v" + std::to_string(i) + " (";
        size_t at = r.output.find(line);
        EXPECT_NE(std::string::npos, at) << i;
        EXPECT_EQ(std::string::npos, r.output.find(line, at + 1)) << i;
    }
}

// However little memory a check is given, it never answers for fewer
// volumes than it found as if they were all: it answers whole, or it is
// UNKNOWN and says what it left out.
TEST(Fleet, ACheckShortOfMemoryIsNeverOk)
{
    result whole = run_on(fleet_machine, "/volumes /exclude:fuse.drovekfs /plugin");
    ASSERT_EQ(0, whole.code);
    for (size_t limit : {1, 64, 100, 160, 256, 400, 640, 1000, 2000, 4096, 16384}) {
        fake_reset();
        fleet_machine();
        fake_limit_regions(limit);
        result r = run("/volumes /exclude:fuse.drovekfs /plugin");
        if (r.code == 0) {
            EXPECT_EQ(whole.output, r.output) << limit;
            continue;
        }
        EXPECT_EQ(3, r.code) << limit;
        bool says = r.output.find("'/VOLUMES' left out ") != std::string::npos ||
                    r.output.find("DISK UNKNOWN - no memory for a check of ") == 0;
        EXPECT_TRUE(says) << limit << ": " << r.output;
    }
}

// The query checks every path after its amount and, with /VOLUMES, every
// mounted volume: exit 0 only when each has it; a volume that cannot be
// answered ends the run as it would alone, the first in order.
TEST(Fleet, TheQueryChecksEveryVolume)
{
    struct {
        std::string line;
        std::string output;
        int code;
        std::string errors;
    } rows[] = {
        {"5 MB on /srv/small /srv/full /echo", "50\n5", 0, ""},
        {"6 MB on /srv/small /srv/full /echo", "", 255, ""},
        {"6 MB on /srv/small /srv/full /always /crlf", "50\n5\n", 255, ""},
        {"1 b /srv/small /srv/small/x /srv/small-again /echo", "52428800", 0, ""},
        {"1 b /srv/small nowhere /srv/dead /timeout:3 /echo", "", 2, "Drovek: 'nowhere': error 2\n"},
        {"1 b /srv/small /srv/dead nowhere /timeout:3 /echo", "", 1,
         "Drovek: no answer about '/srv/dead' within 3 s\n"},
        {"1 b /srv/small /srv/empty", "", 1,
         "Drovek: '/srv/empty' reports a size of 0: its volume has no figures to compare\n"},
        {"1 b /srv/small /mnt/backup /mounted", "", 2, "Drovek: '/mnt/backup' is not a mounted volume: it lies on /\n"},
        {"1 b /srv/small nowhere /skipmissing /echo", "52428800", 0, ""},
        {"1 b nowhere /skipmissing /echo", "", 0, ""},
        // Every mounted volume after those named, less what is left out;
        // /EXCLUDE adds up.
        {"1 b /volumes /exclude:fuse.drovekfs /echo", "6291456000\n52428800\n5242880\n1000\n52428800\n31457280", 0,
         ""},
        {"1001 b /volumes /exclude:fuse.drovekfs /always", "6291456000\n52428800\n5242880\n1000\n52428800\n31457280",
         255, ""},
        {"1GB /volumes /exclude:fuse.drovekfs /exclude:tmpfs /always", "5.859\n0.049\n0.029", 255, ""},
        {"1 b /volumes /only:/srv/* /omit:*/noinodes,/srv/v?at /local /echo", "52428800\n5242880", 0, ""},
        {"1 b /volumes /only:/srv/* /echo /timeout:2", "", 1, "Drovek: no answer about '/srv/dead' within 2 s\n"},
        {"1 b /volumes /exclude:ext4,tmpfs,fuse.drovekfs,vfat", "", 1,
         "Drovek: no volume to check: every mount that /VOLUMES found was left out\n"},
        {"1 b /volumes /exclude:ext4,tmpfs,fuse.drovekfs,vfat /skipmissing", "", 0, ""},
    };
    for (const auto& row : rows) {
        result r = run_on(fleet_machine, row.line);
        EXPECT_EQ(row.code, r.code) << row.line;
        EXPECT_EQ(row.output, r.output) << row.line;
        EXPECT_EQ(row.errors, r.errors) << row.line;
    }
}

// A volume that a prober of an earlier run still waits on is answered at
// once, as no answer, and says since when.
void stuck_machine(void)
{
    fleet_machine();
    fake_set_stuck("/srv/dead", "12:34:56");
}

TEST(Fleet, AVolumeAnEarlierRunWaitsOnIsNoAnswer)
{
    result r = run_on(stuck_machine, "/srv/small /srv/dead /plugin");
    EXPECT_EQ(3, r.code);
    EXPECT_EQ(0u, r.output.find("DISK UNKNOWN - '/srv/dead' no answer (an earlier check has waited since 12:34:56); "
                                "1 other volume OK | "))
        << r.output;
    r = run_on(stuck_machine, "1 b /srv/small /srv/dead");
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("Drovek: no answer about '/srv/dead' (an earlier check has waited since 12:34:56)\n", r.errors);
    r = run_on(stuck_machine, "/srv/dead/x /all");
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("", r.output);
    EXPECT_EQ("Drovek: no answer about '/srv/dead/x' (an earlier check has waited since 12:34:56)\n", r.errors);
}

// What plugin mode's switches select among the mounts found, and a named
// path under /MOUNTED that names nothing: CRITICAL, as not mounted.
TEST(Fleet, ThePluginSelectsTheVolumesFound)
{
    struct {
        std::string line;
        std::string first_line;
        int code;
    } rows[] = {
        {"/volumes /only:/srv/s* /plugin", std::string("DISK OK - 50.000 MB free on /srv/small (50.00 %, inodes 99.00 %) | ") +
                                               small_perf, 0},
        {"/volumes /only:/SRV/S* /plugin", "DISK UNKNOWN - no volume to check: every mount that /VOLUMES found was left out",
         3},
        {"/volumes /local /omit:/,/run,/srv/[fn]* /plugin", std::string("DISK OK - 2 volumes OK | ") + small_perf + " " +
                                                                 vfat_perf, 0},
        {"gone /srv/small /mounted /plugin",
         std::string("DISK CRITICAL - gone not mounted; 1 other volume OK | ") + small_perf, 2},
        {"gone /srv/small /mounted /skipmissing /plugin",
         std::string("DISK OK - 50.000 MB free on /srv/small (50.00 %, inodes 99.00 %) | ") + small_perf, 0},
        {"gone /skipmissing /plugin", "DISK OK - no volume to check", 0},
        {"/volumes /exclude:ext4 /exclude:tmpfs /exclude:fuse.drovekfs,vfat /plugin",
         "DISK UNKNOWN - no volume to check: every mount that /VOLUMES found was left out", 3},
        {"/volumes /exclude: /plugin", "DISK UNKNOWN - cannot read '/EXCLUDE:'", 3},
        {"/volumes /omit: /plugin", "DISK UNKNOWN - cannot read '/OMIT:'", 3},
    };
    for (const auto& row : rows) {
        result r = run_on(fleet_machine, row.line);
        EXPECT_EQ(row.code, r.code) << row.line;
        EXPECT_EQ(row.first_line, r.output.substr(0, r.output.find('\n'))) << row.line;
    }
}

// A mount table that cannot be read is UNKNOWN, and never hides a volume
// named beside it that is full.
void unreadable_table_machine(void)
{
    fleet_machine();
    fake_set_last_error(13);
    fake_force(FAKE_EACH_MOUNT, PLAT_FAILED);
}

TEST(Fleet, AMountTableThatCannotBeReadIsUnknown)
{
    result r = run_on(unreadable_table_machine, "/volumes /plugin");
    EXPECT_EQ(3, r.code);
    EXPECT_EQ("DISK UNKNOWN - 'the mount table' error 13\n", r.output);
    EXPECT_STREQ("", fake_asked());
    r = run_on(unreadable_table_machine, "10 MB /srv/full /volumes /plugin");
    EXPECT_EQ(2, r.code);
    EXPECT_EQ(std::string("DISK CRITICAL - 5.000 MB free on /srv/full (5.00 %, inodes 99.90 %); 'the mount table' "
                          "error 13 | '/srv/full'=5242880B;;10485760:;0;104857600 '/srv/full inodes'=999;;;0;1000\n"
                          "CRITICAL: 5.000 MB free on /srv/full (5.00 %, inodes 99.90 %)\n"
                          "UNKNOWN: 'the mount table' error 13\n"),
              r.output);
}

// Outside plugin mode an unknown switch is still ignored, but named; and
// /MOUNTED ends the run as a path not found does, saying where it lies.
TEST(Fleet, TheOtherModesNameUnknownSwitchesAndKeepToMountedVolumes)
{
    struct {
        std::string line;
        std::string output;
        int code;
        std::string errors;
    } rows[] = {
        {"52428800 b on /srv/small /echo -gib", "52428800", 0, "Drovek: unknown switch '-gib' ignored\n"},
        {"/srv/small /all --warn=5 /timeout:1x",
         "52428800,52428800,104857600,50.00", 0,
         "Drovek: unknown switch '--warn=5' ignored\nDrovek: cannot read '/timeout:1x'; ignored\n"},
        {"/mnt/backup /all /mounted", "", 2, "Drovek: '/mnt/backup' is not a mounted volume: it lies on /\n"},
        {"1 b on /mnt/backup /mounted /always", "", 2,
         "Drovek: '/mnt/backup' is not a mounted volume: it lies on /\n"},
        {"/srv/small/ /pf -mounted", "50.00", 0, ""},
        {"1 b on /srv/small /mounted /echo", "52428800", 0, ""},
    };
    for (const auto& row : rows) {
        result r = run_on(fleet_machine, row.line);
        EXPECT_EQ(row.code, r.code) << row.line;
        EXPECT_EQ(row.output, r.output) << row.line;
        EXPECT_EQ(row.errors, r.errors) << row.line;
    }
    result r = run_on(example_machine, "1 GB c: /gib /echo");
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("1.150", r.output);
    EXPECT_EQ("Drovek: unknown switch '/gib' ignored\n", r.errors);
}

// Only the plugin's lines end with the system's own line end: a CR would
// be part of the last performance value where lines end with LF.
TEST(Plugin, TheLinesEndAsTheSystemsLinesEnd)
{
    for (const char* line_end : {"\n", "\r\n"}) {
        fake_reset();
        example_machine();
        fake_set_line_end(line_end);
        result r = run("1 b on e: /plugin");
        EXPECT_EQ(std::string("DISK OK - 500 B free on E:\\ (50.00 %) | 'E:\\'=500B;;1:;0;1000") + line_end, r.output);
        fake_reset();
        example_machine();
        fake_set_line_end(line_end);
        r = run("1 b on q: /plugin");
        EXPECT_EQ(std::string("DISK UNKNOWN - 'q:' was not found") + line_end, r.output);
        fake_reset();
        example_machine();
        fake_set_line_end(line_end);
        r = run("c: e: /plugin");
        std::string e = line_end;
        EXPECT_EQ("DISK OK - 2 volumes OK | 'C:\\'=1234567890B;;;0;5000000000 'E:\\'=500B;;;0;1000" + e +
                      "OK: 1.150 GB free on C:\\ (24.69 %)" + e + "OK: 500 B free on E:\\ (50.00 %)" + e,
                  r.output);
    }
}

// A root is quoted as the performance data quotes labels, and stays on its
// line: nothing in it can end the line or start the performance data.
TEST(Plugin, ALabelHoldsAnyPath)
{
    fake_reset();
    fake_set_slash_is_path(1);
    std::string path = "/it's|a=b\x1b\n \x7f\xc3\xa9~";
    fake_add_volume(path.c_str(), 4096, 4096, 8192);
    fake_add_mount(path.c_str(), "tmpfs", 9, 0);
    result r = run_words({path + "/x", "/plugin"});
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("DISK OK - 4.000 KB free on /it's\\x7ca=b\\x1b\\n \\x7f\xc3\xa9~ (50.00 %) | "
              "'/it''s\\x7ca\\x3db\\x1b\\n \\x7f\xc3\xa9~'=4096B;;;0;8192\n",
              r.output);
}

// A label far longer than the pieces the answer is written in comes out
// whole, each escape with it.
TEST(Plugin, ALongLabelComesOutWhole)
{
    fake_reset();
    fake_set_slash_is_path(1);
    std::string path = "/", shown = "/";
    for (int i = 0; i < 700; i++) {
        path += i % 2 ? "a|" : "b\n";
        shown += i % 2 ? "a\\x7c" : "b\\n";
    }
    fake_add_volume(path.c_str(), 4096, 4096, 8192);
    result r = run_words({path, "/plugin"});
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("DISK OK - 4.000 KB free on " + shown + " (50.00 %) | '" + shown + "'=4096B;;;0;8192\n", r.output);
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
