// The listing over the fake platform: the exact bytes of the table, of the
// CSV records, of the JSON document and of the metrics, over volumes that
// answer, hang, are refused, count no inodes or have names that each
// format must escape; the exit codes and the one line on standard error;
// the table's width and colours on consoles of two widths.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "cli/cli.h"
#include "platform/fake/fake.h"
#include "platform/platform.h"
#include "program_run.h"

namespace {

const int64_t mib = 1 << 20;

// A name that every format must take care of: a comma and a quote (CSV), a
// line feed (every format), and a byte that is no UTF-8.
const char* const odd_root = "/srv/a,b\"c\nd\xff";

// '/' has blocks kept for the superuser: 3500 MiB used, 6000 free to the
// caller, of 10000. /srv/full is nearly full, /srv/vfat counts no inodes,
// /srv/dead never answers, the system refuses /srv/nas, and /srv/empty
// reports a size of 0.
void listing_machine(void)
{
    fake_set_slash_is_path(1);
    fake_add_volume("/", 6000 * mib, 6000 * mib, 10000 * mib);
    fake_set_unused("/", 6500 * mib);
    fake_set_inodes("/", 900, 1000);
    fake_add_mount("/", "ext4", 1, 0);
    fake_add_volume("/srv/full", 5 * mib, 5 * mib, 100 * mib);
    fake_set_inodes("/srv/full", 999, 1000);
    fake_add_mount("/srv/full", "tmpfs", 2, 0);
    fake_add_volume("/srv/vfat", 30 * mib, 30 * mib, 100 * mib);
    fake_add_mount("/srv/vfat", "vfat", 3, 0);
    fake_add_volume("/srv/dead", 1, 1, 1);
    fake_set_late("/srv/dead");
    fake_add_mount("/srv/dead", "fuse.drovekfs", 4, 0);
    fake_add_volume("/srv/nas", 1, 1, 1);
    fake_set_refused("/srv/nas", 13);
    fake_add_mount("/srv/nas", "nfs4", 5, 0);
    fake_add_volume(odd_root, 1 * mib, 1 * mib, 2 * mib);
    fake_add_mount(odd_root, "tmpfs", 6, 0);
    fake_add_volume("/srv/empty", 0, 0, 0);
    fake_add_path("/srv/full/sub", 1);
}

// The machine on a console of rows x columns.
void console_of(int rows, int columns)
{
    listing_machine();
    fake_set_console(rows, columns);
}

void console_80(void)
{
    console_of(40, 80);
}

void console_120(void)
{
    console_of(40, 120);
}

const std::string csv_head = "time,volume,type,size,used,free,free_percent,inodes,free_inodes,state\n";

const std::string csv_records =
    "2026-12-18T12:34:56Z,/,ext4,10485760000,3670016000,6291456000,60.00,1000,900,ok\n"
    "2026-12-18T12:34:56Z,/srv/full,tmpfs,104857600,99614720,5242880,5.00,1000,999,ok\n"
    "2026-12-18T12:34:56Z,/srv/vfat,vfat,104857600,73400320,31457280,30.00,,,ok\n"
    "2026-12-18T12:34:56Z,/srv/dead,fuse.drovekfs,,,,,,,no answer within 20 s\n"
    "2026-12-18T12:34:56Z,/srv/nas,nfs4,,,,,,,error 13\n"
    "2026-12-18T12:34:56Z,\"/srv/a,b\"\"c\nd\xff\",tmpfs,2097152,1048576,1048576,50.00,,,ok\n";

const std::string json_objects =
    "{\"volume\":\"/\",\"type\":\"ext4\",\"state\":\"ok\",\"size\":10485760000,\"used\":3670016000,"
    "\"free\":6291456000,\"free_percent\":60.00,\"inodes\":1000,\"free_inodes\":900},\n"
    "{\"volume\":\"/srv/full\",\"type\":\"tmpfs\",\"state\":\"ok\",\"size\":104857600,\"used\":99614720,"
    "\"free\":5242880,\"free_percent\":5.00,\"inodes\":1000,\"free_inodes\":999},\n"
    "{\"volume\":\"/srv/vfat\",\"type\":\"vfat\",\"state\":\"ok\",\"size\":104857600,\"used\":73400320,"
    "\"free\":31457280,\"free_percent\":30.00,\"inodes\":null,\"free_inodes\":null},\n"
    "{\"volume\":\"/srv/dead\",\"type\":\"fuse.drovekfs\",\"state\":\"no answer within 20 s\",\"size\":null,"
    "\"used\":null,\"free\":null,\"free_percent\":null,\"inodes\":null,\"free_inodes\":null},\n"
    "{\"volume\":\"/srv/nas\",\"type\":\"nfs4\",\"state\":\"error 13\",\"size\":null,"
    "\"used\":null,\"free\":null,\"free_percent\":null,\"inodes\":null,\"free_inodes\":null},\n"
    "{\"volume\":\"/srv/a,b\\\"c\\nd\xef\xbf\xbd\",\"type\":\"tmpfs\",\"state\":\"ok\",\"size\":2097152,"
    "\"used\":1048576,\"free\":1048576,\"free_percent\":50.00,\"inodes\":null,\"free_inodes\":null}\n";

// The labels of each volume in the metrics, in survey order.
const char* const labels[] = {
    "{volume=\"/\",type=\"ext4\"}",
    "{volume=\"/srv/full\",type=\"tmpfs\"}",
    "{volume=\"/srv/vfat\",type=\"vfat\"}",
    "{volume=\"/srv/dead\",type=\"fuse.drovekfs\"}",
    "{volume=\"/srv/nas\",type=\"nfs4\"}",
    "{volume=\"/srv/a,b\\\"c\\nd\xef\xbf\xbd\",type=\"tmpfs\"}",
};

std::string family(const char* name, const char* help)
{
    return std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
}

const std::string timestamp =
    family("drovek_run_timestamp_seconds", "When the answers of the run came, in seconds since the epoch.") +
    "drovek_run_timestamp_seconds 1797597296\n";

std::string metrics(void)
{
    std::string m = family("drovek_volume_answered",
                           "Whether the volume answered with its figures within the time limit (1) or not (0).");
    const char* answered[] = {"1", "1", "1", "0", "0", "1"};
    for (int i = 0; i < 6; i++)
        m += std::string("drovek_volume_answered") + labels[i] + " " + answered[i] + "\n";
    const int measured[] = {0, 1, 2, 5};
    struct {
        const char* name;
        const char* help;
        const char* values[4];
    } figures[] = {
        {"drovek_volume_size_bytes", "Size of the volume in bytes.", {"10485760000", "104857600", "104857600", "2097152"}},
        {"drovek_volume_used_bytes",
         "Bytes used on the volume, blocks kept for the superuser not counted, as df's Used.",
         {"3670016000", "99614720", "73400320", "1048576"}},
        {"drovek_volume_free_bytes", "Bytes free to the user that ran drovek, quotas weighed, as df's Avail.",
         {"6291456000", "5242880", "31457280", "1048576"}},
    };
    for (const auto& f : figures) {
        m += family(f.name, f.help);
        for (int k = 0; k < 4; k++)
            m += std::string(f.name) + labels[measured[k]] + " " + f.values[k] + "\n";
    }
    m += family("drovek_volume_inodes", "File nodes of the volume, where it counts them.");
    m += std::string("drovek_volume_inodes") + labels[0] + " 1000\n";
    m += std::string("drovek_volume_inodes") + labels[1] + " 1000\n";
    m += family("drovek_volume_free_inodes", "Free file nodes of the volume, where it counts them.");
    m += std::string("drovek_volume_free_inodes") + labels[0] + " 900\n";
    m += std::string("drovek_volume_free_inodes") + labels[1] + " 999\n";
    return m + timestamp;
}

const char* const late_line = "Drovek: '/srv/dead': no answer within 20 s\n";

// ---- The formats for programs -------------------------------------------------------

TEST(Listing, EachFormatForProgramsExactly)
{
    struct {
        const char* line;
        std::string output;
    } rows[] = {
        {"/list /csv", csv_head + csv_records},
        {"/LIST /JSON", "{\"time\":\"2026-12-18T12:34:56Z\",\"volumes\":[\n" + json_objects + "]}\n"},
        {"/list /metrics", metrics()},
        // The last format named is the one written.
        {"/list /json /metrics /csv", csv_head + csv_records},
    };
    for (const auto& row : rows) {
        result r = run_on(listing_machine, row.line);
        EXPECT_EQ(1, r.code) << row.line;
        EXPECT_EQ(row.output, r.output) << row.line;
        EXPECT_EQ(late_line, r.errors) << row.line;
    }
}

// Each record of a run carries the time the answers came in, from the
// system's clock, once.
TEST(Listing, TheTimeIsTheClocksOnceTheAnswersAreIn)
{
    fake_reset();
    listing_machine();
    fake_set_utc(951782400);
    result r = run("/list / /srv/full /csv");
    EXPECT_EQ(0, r.code);
    EXPECT_EQ(csv_head + "2000-02-29T00:00:00Z,/,ext4,10485760000,3670016000,6291456000,60.00,1000,900,ok\n"
                         "2000-02-29T00:00:00Z,/srv/full,tmpfs,104857600,99614720,5242880,5.00,1000,999,ok\n",
              r.output);
}

// Drovek.exe ends every line with CR LF, the line feed in a quoted name too.
TEST(Listing, WindowsLineEnds)
{
    fake_reset();
    listing_machine();
    fake_set_line_end("\r\n");
    result r = run("/list /srv/vfat d: /csv");
    EXPECT_EQ(2, r.code);
    EXPECT_EQ("time,volume,type,size,used,free,free_percent,inodes,free_inodes,state\r\n"
              "2026-12-18T12:34:56Z,/srv/vfat,vfat,104857600,73400320,31457280,30.00,,,ok\r\n"
              "2026-12-18T12:34:56Z,d:,,,,,,,,was not found\r\n",
              r.output);
}

// A name that would send a terminal sequence: the table shows it escaped,
// JSON escapes the control, CSV and the metrics keep it (their grammars
// allow it), and a wide character takes two columns of the table.
TEST(Listing, ControlsAndWideCharacters)
{
    auto machine = [] {
        fake_set_slash_is_path(1);
        fake_add_volume("/srv/\x1b[31m\xe6\x97\xa5", mib, mib, 2 * mib);
        fake_add_mount("/srv/\x1b[31m\xe6\x97\xa5", "tmpfs", 1, 0);
        fake_add_volume("/srv/x", mib, mib, 2 * mib);
        fake_add_mount("/srv/x", "tmpfs", 2, 0);
    };
    EXPECT_EQ("{\"time\":\"2026-12-18T12:34:56Z\",\"volumes\":[\n"
              "{\"volume\":\"/srv/\\u001b[31m\xe6\x97\xa5\",\"type\":\"tmpfs\",\"state\":\"ok\",\"size\":2097152,"
              "\"used\":1048576,\"free\":1048576,\"free_percent\":50.00,\"inodes\":null,\"free_inodes\":null},\n"
              "{\"volume\":\"/srv/x\",\"type\":\"tmpfs\",\"state\":\"ok\",\"size\":2097152,"
              "\"used\":1048576,\"free\":1048576,\"free_percent\":50.00,\"inodes\":null,\"free_inodes\":null}\n]}\n",
              run_on(machine, "/list /json").output);
    EXPECT_EQ(csv_head + "2026-12-18T12:34:56Z,/srv/\x1b[31m\xe6\x97\xa5,tmpfs,2097152,1048576,1048576,50.00,,,ok\n"
                         "2026-12-18T12:34:56Z,/srv/x,tmpfs,2097152,1048576,1048576,50.00,,,ok\n",
              run_on(machine, "/list /csv").output);
    // '/srv/\x1b[31m' and the wide character: 15 columns.
    EXPECT_EQ("Volume           Type   Size  Used Avail Use%\n"
              "/srv/\\x1b[31m\xe6\x97\xa5  tmpfs  2.0M  1.0M  1.0M  50% [" + std::string(16, '#') +
                  std::string(15, '.') + "]\n"
                  "/srv/x           tmpfs  2.0M  1.0M  1.0M  50% [" + std::string(16, '#') + std::string(15, '.') +
                  "]\n",
              run_on(machine, "/list").output);
}

// ---- Exit codes ---------------------------------------------------------------------

TEST(Listing, ExitCodesAndTheLineThatSaysWhy)
{
    struct {
        const char* line;
        int code;
        std::string errors;
    } rows[] = {
        {"/list / /srv/full /srv/vfat /csv", 0, ""},
        // A size of 0 is an answer.
        {"/list /srv/empty /csv", 0, ""},
        {"/list /srv/nas /srv/full /csv", 1, "Drovek: '/srv/nas': error 13\n"},
        {"/list /srv/full /srv/dead /srv/nas /json", 1, late_line},
        // A path that names nothing comes first, wherever it stands.
        {"/list /srv/dead gone/x /csv", 2, "Drovek: 'gone/x': was not found\n"},
        {"/list /srv/full/sub /mounted /metrics", 2, "Drovek: '/srv/full/sub': not mounted\n"},
        {"/list gone/x /skipmissing /srv/full /csv", 0, ""},
        // Nothing written, the same code and line.
        {"/list /q", 1, late_line},
        {"/list gone/x /q", 2, "Drovek: 'gone/x': was not found\n"},
        // The time limit as the reason gives it.
        {"/list /srv/dead /timeout:3 /csv", 1, "Drovek: '/srv/dead': no answer within 3 s\n"},
    };
    for (const auto& row : rows) {
        result r = run_on(listing_machine, row.line);
        EXPECT_EQ(row.code, r.code) << row.line;
        EXPECT_EQ(row.errors, r.errors) << row.line;
        if (strstr(row.line, "/q") != nullptr) {
            EXPECT_EQ("", r.output) << row.line;
        }
    }
}

// A switch that a listing has no use for, or one of the listing's given
// to another mode, ends the run, named.
TEST(Listing, SwitchesOfOtherModes)
{
    struct {
        const char* line;
        int code;
        const char* output;
        const char* errors;
    } rows[] = {
        {"/list / /echo", 1, "", "Drovek: '/echo' has no use with /LIST\n"},
        {"/list / /warn:10%", 1, "", "Drovek: '/warn:10%' has no use with /LIST\n"},
        {"/ /csv", 1, "", "Drovek: '/csv' works with /LIST only\n"},
        {"/list / -plugin", 3, "DISK UNKNOWN - '/list' has no use with /PLUGIN\n",
         "Drovek: '/list' has no use with /PLUGIN\n"},
    };
    for (const auto& row : rows) {
        result r = run_on(listing_machine, row.line);
        EXPECT_EQ(row.code, r.code) << row.line;
        EXPECT_EQ(row.output, r.output) << row.line;
        EXPECT_EQ(row.errors, r.errors) << row.line;
    }
}

TEST(Listing, AVolumeThatAnEarlierRunStillWaitsOn)
{
    fake_reset();
    listing_machine();
    fake_set_stuck("/srv/full", "12:00:00");
    result r = run("/list /srv/full /csv");
    EXPECT_EQ(1, r.code);
    // A path named is known by its root and type only once it answers.
    EXPECT_EQ(csv_head + "2026-12-18T12:34:56Z,/srv/full,,,,,,,,"
                         "no answer (an earlier check has waited since 12:00:00)\n",
              r.output);
    EXPECT_EQ("Drovek: '/srv/full': no answer (an earlier check has waited since 12:00:00)\n", r.errors);
}

// A mount table that could not be read is a record of its own, and the
// listing is no success.
TEST(Listing, AMountTableNotReadWhole)
{
    fake_reset();
    listing_machine();
    fake_set_last_error(5);
    fake_force(FAKE_EACH_MOUNT, PLAT_FAILED);
    result r = run("/list /srv/full /volumes /json");
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.output.find("{\"volume\":\"the mount table\",\"type\":\"\",\"state\":\"error 5\","
                                               "\"size\":null,"))
        << r.output;
    EXPECT_EQ("Drovek: 'the mount table': error 5\n", r.errors);
}

// Every mount left out: the shape of each format with nothing in it; no
// success unless /SKIPMISSING says that nothing may be there.
TEST(Listing, NothingToList)
{
    const std::string none = "Drovek: no volume to list: every mount that /VOLUMES found was left out\n";
    const char* all_types = "/exclude:ext4,tmpfs,vfat,fuse.drovekfs,nfs4";
    struct {
        const char* format;
        std::string output;
    } rows[] = {
        {"", "Volume  Type  Size  Used Avail Use%\n"},
        {"/csv", csv_head},
        {"/json", "{\"time\":\"2026-12-18T12:34:56Z\",\"volumes\":[\n]}\n"},
        {"/metrics", timestamp},
    };
    for (const auto& row : rows) {
        std::string line = std::string("/list ") + all_types + " " + row.format;
        result r = run_on(listing_machine, line);
        EXPECT_EQ(1, r.code) << line;
        EXPECT_EQ(row.output, r.output) << line;
        EXPECT_EQ(none, r.errors) << line;
        r = run_on(listing_machine, line + " /skipmissing");
        EXPECT_EQ(0, r.code) << line;
        EXPECT_EQ(row.output, r.output) << line;
        EXPECT_EQ("", r.errors) << line;
    }
}

// ---- The table ------------------------------------------------------------------------

// Into a file or a pipe: 80 columns, no colour.
const std::string table_80 =
    "Volume             Type           Size  Used Avail Use%                  IFree%\n"
    "/                  ext4           9.8G  3.5G  5.9G  37% [######........]    90%\n"
    "/srv/full          tmpfs          100M   95M  5.0M  95% [##############]    99%\n"
    "/srv/vfat          vfat           100M   70M   30M  70% [##########....]      -\n"
    "/srv/dead          fuse.drovekfs no answer within 20 s\n"
    "/srv/nas           nfs4          error 13\n"
    "/srv/a,b\"c\\nd\\xff  tmpfs          2.0M  1.0M  1.0M  50% [#######.......]      -\n";

TEST(Listing, TheTableIntoAFile)
{
    result r = run_on(listing_machine, "/list");
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(table_80, r.output);
    EXPECT_EQ(late_line, r.errors);
    // /VOLUMES with no path is the same listing.
    EXPECT_EQ(table_80, run_on(listing_machine, "/list /volumes").output);
}

// On a console: the width is the window's, the bar grows with it, and
// nothing reaches the last column.
TEST(Listing, TheTableAtTwoWidths)
{
    fake_reset();
    console_80();
    fake_set_env_value("NO_COLOR", "1");
    result r = run("/list");
    EXPECT_EQ(table_80, r.output);
    fake_reset();
    console_120();
    fake_set_env_value("NO_COLOR", "1");
    r = run("/list");
    std::string bar_37(19, '#'), bar_95(48, '#'), bar_70(35, '#'), bar_50(25, '#');
    EXPECT_EQ("Volume             Type           Size  Used Avail Use%" + std::string(54, ' ') + "IFree%\n"
              "/                  ext4           9.8G  3.5G  5.9G  37% [" + bar_37 + std::string(31, '.') + "]    90%\n"
              "/srv/full          tmpfs          100M   95M  5.0M  95% [" + bar_95 + std::string(2, '.') + "]    99%\n"
              "/srv/vfat          vfat           100M   70M   30M  70% [" + bar_70 + std::string(15, '.') + "]      -\n"
              "/srv/dead          fuse.drovekfs no answer within 20 s\n"
              "/srv/nas           nfs4          error 13\n"
              "/srv/a,b\"c\\nd\\xff  tmpfs          2.0M  1.0M  1.0M  50% [" + bar_50 + std::string(25, '.') +
                  "]      -\n",
              r.output);
    for (int row = 0; row < 7; row++)
        EXPECT_GT(120u, strlen(fake_screen_row(row))) << row;
}

// On a console too narrow for the names, a longer name takes a line of its
// own; none is cut, and no row is wider than the window.
TEST(Listing, ANameTooLongForTheWidthTakesALineOfItsOwn)
{
    fake_reset();
    listing_machine();
    const std::string long_root = "/srv/" + std::string(50, 'n');
    fake_add_volume(long_root.c_str(), mib, mib, 4 * mib);
    fake_add_mount(long_root.c_str(), "tmpfs", 7, 0);
    fake_set_console(40, 64);
    result r = run("/list / " + long_root);
    EXPECT_EQ(0, r.code);
    EXPECT_EQ("Volume                      Type   Size  Used Avail Use% IFree%\n"
              "/                           ext4   9.8G  3.5G  5.9G  37%    90%\n" +
                  long_root + "\n"
                  "                            tmpfs  4.0M  3.0M  1.0M  75%      -\n",
              r.output);
    EXPECT_EQ(long_root, fake_screen_row(2));
}

// A reason too long for what the row leaves of the line goes beneath it,
// whole: a volume an earlier run still waits on says since when.
TEST(Listing, ALongReasonTakesALineOfItsOwn)
{
    fake_reset();
    listing_machine();
    fake_set_stuck("/srv/dead", "12:34:56");
    fake_set_console(40, 64);
    result r = run("/list / /srv/dead /srv/nas");
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("Volume     Type  Size  Used Avail Use%                   IFree%\n"
              "/          ext4  9.8G  3.5G  5.9G  37% [######.........]    90%\n"
              "/srv/dead\n"
              "    no answer (an earlier check has waited since 12:34:56)\n"
              "/srv/nas        error 13\n",
              r.output);
}

// Use % green below 75, yellow to 90, red from 90 and a volume without an
// answer red, in the console's attributes, on its background; the
// attribute in force before comes back after each.
TEST(Listing, ColoursOnAConsoleThatShowsThem)
{
    result r = run_on(console_80, "/list /srv/vfat /srv/full /volumes /exclude:ext4,nfs4,tmpfs");
    const std::string log = fake_console_log();
    EXPECT_NE(std::string::npos, log.find("  [attr 02]70%[attr 07] [[attr 02]" + std::string(16, '#') + "[attr 07]" +
                                          std::string(6, '.') + "]"))
        << log;
    EXPECT_NE(std::string::npos, log.find("  [attr 04]95%[attr 07] [[attr 04]" + std::string(21, '#') + "[attr 07]" +
                                          std::string(1, '.') + "]"))
        << log;
    EXPECT_NE(std::string::npos, log.find("[attr 04]/srv/dead  fuse.drovekfs no answer within 20 s[attr 07]\n"))
        << log;
    // The text is the same as without colour.
    EXPECT_EQ(run_on(listing_machine, "/list /srv/vfat /srv/full /volumes /exclude:ext4,nfs4,tmpfs").output,
              r.output);
}

TEST(Listing, NoColourWhereItIsNotWanted)
{
    struct {
        const char* name;
        void (*setup)(void);
        int coloured;
    } rows[] = {
        {"a console", [] { console_80(); }, 1},
        {"NO_COLOR empty", [] { console_80(); fake_set_env_value("NO_COLOR", ""); }, 1},
        {"NO_COLOR set", [] { console_80(); fake_set_env_value("NO_COLOR", "1"); }, 0},
        {"a console that shows none (TERM=dumb)", [] { console_80(); fake_set_console_colour(0); }, 0},
        {"a file", listing_machine, 0},
    };
    for (const auto& row : rows) {
        result r = run_on(row.setup, "/list /srv/full");
        EXPECT_EQ(row.coloured, strstr(fake_console_log(), "[attr") != nullptr) << row.name;
        EXPECT_EQ(0, r.code) << row.name;
    }
    // The records for programs are never coloured.
    run_on(console_80, "/list /srv/full /csv");
    EXPECT_EQ(nullptr, strstr(fake_console_log(), "[attr"));
}

// A console whose text stands on another background keeps it, and gets
// its own attribute back.
TEST(Listing, ColoursKeepTheConsolesBackground)
{
    fake_reset();
    console_80();
    set_text_attribute(0x1f);
    run("/list /srv/full");
    const std::string log = fake_console_log();
    EXPECT_NE(std::string::npos, log.find("  [attr 14]95%[attr 1F]")) << log;
}

}  // namespace
