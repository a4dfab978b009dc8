// The program's entry: the switches, the positional arguments, the
// version, the temporary-location check and the choice of mode.
#include "cli/cli.h"

#include <string.h>

#include "console/console.h"
#include "format/format.h"
#include "platform/platform.h"

namespace {

enum match_rule {
    match_exact,   // the whole text, case-sensitive
    match_first3,  // the first three characters, case-sensitive
    match_nocase,  // the whole text, ignoring case
    match_value,   // the text ignoring case, then a well-formed value
    match_prefix   // the text ignoring case, then anything: the value is read later
};

enum switch_action {
    act_help, act_version, act_gnu_version, act_echo, act_always, act_crlf, act_kb, act_mb, act_gb, act_tb, act_pb,
    act_gnu_help, act_size, act_used, act_percent_free, act_percent_used, act_all, act_integer, act_quiet, act_timeout,
    act_plugin, act_warn, act_inode_warn, act_inode_crit, act_exclude, act_omit, act_only, act_local,
    act_skip_missing, act_volumes, act_mounted, act_list, act_csv, act_json, act_metrics
};

// The text is held in the row, not pointed to, so that the table costs no
// relocations when the program starts.
struct switch_row {
    char text[16];
    match_rule rule;
    switch_action action;
    int modes;  // the mode bits of the modes it has a use in
};

// The switches, in the order of comparison: the first row that matches
// acts (listed in switches.txt).
const switch_row switch_table[] = {
#include "cli/switch_rows.inc"
};

const int max_time_limit = 86400;

// The seconds of a /TIMEOUT:n switch, or -1 when n is not a whole number
// from 0 to max_time_limit.
int time_limit_of(const char* arg)
{
    if (!(arg[0] == '/' || arg[0] == '-') || !starts_with_nocase(arg + 1, "TIMEOUT:"))
        return -1;
    const char* digits = arg + 9;
    int seconds = 0;
    for (const char* p = digits; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        seconds = seconds * 10 + (*p - '0');
        if (seconds > max_time_limit)
            return -1;
    }
    return digits[0] != '\0' ? seconds : -1;
}

const char noise_words[][6] = {"FREE", "ON", "IN", "DRIVE"};

// A switch written with a slash or a minus sign, ignoring case.
int is_switch_text(const char* arg, const char* name)
{
    return (arg[0] == '/' || arg[0] == '-') && same_text_nocase(arg + 1, name);
}

int row_matches(const switch_row* row, const char* arg)
{
    switch (row->rule) {
    case match_exact:
        return strcmp(arg, row->text) == 0;
    case match_first3:
        return strncmp(arg, row->text, 3) == 0;
    case match_nocase:
        return same_text_nocase(arg, row->text);
    case match_value:
        return time_limit_of(arg) >= 0;
    case match_prefix:
        return starts_with_nocase(arg, row->text);
    }
    return 0;
}

// Every row begins with '/' and a character that an argument must have
// in its place, whatever its case, for any rule to match: a look at that
// character passes over the other rows at the cost of a compare.
const switch_row* find_switch(const char* arg)
{
    char second = upper_ascii(arg[1]);
    for (const switch_row& row : switch_table)
        if (upper_ascii(row.text[1]) == second && row_matches(&row, arg))
            return &row;
    return nullptr;
}

int is_noise_word(const char* arg)
{
    for (const char* word : noise_words)
        if (same_text_nocase(arg, word))
            return 1;
    return 0;
}

[[noreturn]] void show_version(const run_settings* s)
{
    if (s->plugin)
        finish(outcome_version_shown);
    out_printf("%s", "1.07");
    if (s->crlf)
        out_crlf();
    finish(outcome_version_shown);
}

// --version as GNU tools give it, for people and for tools that read the
// first line: lines end as the system's own text does.
[[noreturn]] void show_gnu_version(const run_settings* s)
{
    if (s->plugin)
        finish(outcome_version_shown);
    out_text("drovek 1.07\n"
             "Copyright (C) 2026 Drovek developers\n"
             "License MIT <https://opensource.org/license/mit>: free to use, change and share, with NO WARRANTY.\n");
    finish(outcome_version_shown);
}

// Adds the value of a switch that adds up to values; a run given more
// than the list holds ends, rather than drop any of them.
void add_value(switch_values* values, const char* arg, const char* value)
{
    if (values->count == max_args) {
        diag_printf("more than %d switches such as '%s'", max_args, arg);
        finish(outcome_help_instead);
    }
    values->item[values->count++] = value;
}

void apply_switch(const switch_row* row, const char* arg, run_settings* s)
{
    switch (row->action) {
    case act_help: show_help_and_exit();
    case act_gnu_help: show_usage_and_exit();
    case act_version: show_version(s);
    case act_gnu_version: show_gnu_version(s);
    case act_echo: s->echo = 1; break;
    case act_always: s->always = 1; break;
    case act_crlf: s->crlf = 1; break;
    case act_kb: s->show_type = 1; break;
    case act_mb: s->show_type = 2; break;
    case act_gb: s->show_type = 3; break;
    case act_tb: s->show_type = 4; break;
    case act_pb: s->show_type = 5; break;
    case act_size: s->show_quantity = 1; break;
    case act_used: s->show_quantity = 2; break;
    case act_percent_free: s->percent_free = 1; break;
    case act_percent_used: s->percent_used = 1; break;
    case act_all: s->all = 1; break;
    case act_integer: s->integer_percent = 1; break;
    case act_quiet: s->output_enabled = 0; break;
    case act_timeout: s->time_limit = time_limit_of(arg); break;
    case act_plugin: s->plugin = 1; break;
    case act_warn: s->warn = arg + 6; break;
    case act_inode_warn: s->inode_warn = arg + 7; break;
    case act_inode_crit: s->inode_crit = arg + 7; break;
    case act_exclude: add_value(&s->exclude, arg, arg + 9); break;
    case act_omit: add_value(&s->omit, arg, arg + 6); break;
    case act_only: add_value(&s->only, arg, arg + 6); break;
    case act_local: s->local = 1; break;
    case act_skip_missing: s->skip_missing = 1; break;
    case act_volumes: s->volumes = 1; break;
    case act_mounted: s->mounted = 1; break;
    case act_list: s->list = 1; break;
    case act_csv: s->list_format = listing_csv; break;
    case act_json: s->list_format = listing_json; break;
    case act_metrics: s->list_format = listing_metrics; break;
    }
}

// Notes, for each mode that has no use for the switch, the first such
// switch given: the mode is chosen only once every switch is read.
void note_modes(const switch_row* row, const char* arg, run_settings* s)
{
    for (int k = 0; k < mode_kinds; k++)
        if (!(row->modes & (1 << k)) && s->misplaced[k] == nullptr) {
            s->misplaced[k] = arg;
            s->misplaced_modes[k] = row->modes;
        }
}

// The mode the command line chose: /PLUGIN, /LIST, one path alone the
// argument syntax, anything else the query syntax, a value alone over
// /VOLUMES too ('1GB /VOLUMES', or '5 /VOLUMES', which lacks its unit).
int mode_of(const run_settings* s, const arg_list* args)
{
    if (s->plugin)
        return mode_p;
    if (s->list)
        return mode_l;
    double value = 0.0;
    const char* glued = nullptr;
    if (args->count == 1 && !(s->volumes && read_value(args->item[0], &value, &glued)))
        return mode_r;
    return mode_q;
}

// Ends a query or a listing given a switch that chooses among the mounts
// found where it finds none (no /VOLUMES, or paths named to a listing):
// passed over, it would leave the user believing that it had left a path
// out. Plugin mode has always let such switches be (an engine may pass
// them to every check of a host), and does.
void refuse_idle_selection(const run_settings* s, int mode, const arg_list* args)
{
    if (mode == mode_p || s->volumes || (mode == mode_l && args->count == 0))
        return;
    // The texts after the colon point into the switches as typed.
    const char* arg = s->exclude.count > 0 ? s->exclude.item[0] - 9
                      : s->omit.count > 0  ? s->omit.item[0] - 6
                      : s->only.count > 0  ? s->only.item[0] - 6
                      : s->local           ? "/LOCAL"
                                           : nullptr;
    if (arg == nullptr)
        return;
    diag_printf("'%s' has no use without /VOLUMES: it leaves out only mounts that /VOLUMES finds", arg);
    finish(outcome_help_instead);
}

// Ends the run where a switch was given that the mode has no use for:
// passed over, it would leave the user believing it had acted.
void refuse_misplaced(const run_settings* s, int mode)
{
    int k = 0;
    while ((1 << k) != mode)
        k++;
    const char* arg = s->misplaced[k];
    if (arg == nullptr)
        return;
    static const char mode_names[][24] = {"the query syntax", "a report on one path", "/PLUGIN", "/LIST"};
    int modes = s->misplaced_modes[k];
    int syntax = mode == mode_q || mode == mode_r;
    if (syntax && (modes == mode_p || modes == mode_l))
        diag_printf("'%s' works with %s only", arg, modes == mode_p ? "/PLUGIN" : "/LIST");
    else
        diag_printf("'%s' has no use %s %s", arg, syntax ? "in" : "with", mode_names[k]);
    finish(outcome_help_instead);
}

void pre_scan(int argc, char** argv, run_settings* s)
{
    for (int i = 1; i < argc; i++) {
        if (is_switch_text(argv[i], "DEBUG"))
            s->debug = 1;
        else if (is_switch_text(argv[i], "COMMA"))
            s->comma = 1;
        else if (is_switch_text(argv[i], "PLUGIN"))
            s->plugin = 1;
    }
    // A plugin's standard output holds its one line and nothing else: no
    // trace, and no text that a command for scripts would write there.
    if (s->plugin) {
        s->debug = 0;
        s->output_enabled = 0;
    }
}

// Where absolute paths begin with '/', a slash-led text typed as such that
// is no switch at all (row is its switch-table row) names a path ('/home'),
// not an unknown switch. A /TIMEOUT: with a value that cannot be read is
// still a switch, and ignored.
int is_slash_path(const char* arg, const switch_row* row, int typed_slash)
{
    return typed_slash && row == nullptr && plat_slash_is_path() && !is_switch_text(arg, "DEBUG") &&
           !is_switch_text(arg, "COMMA") && !starts_with_nocase(arg, "/TIMEOUT:");
}

[[noreturn]] void too_many_parameters(const run_settings* s)
{
    diag_printf("too many parameters: use %s for help", plat_help_command());
    if (s->debug)
        out_text("Failed whilst collecting arg[]s\n");
    if (s->output_enabled)
        out_text("Too many parameters" ": use Drovek /? for help\n");
    finish(outcome_syntax_error);
}

// A switch that no row knows, or a /TIMEOUT: whose value cannot be read,
// as typed (minus sign included): a plugin keeps the first to answer
// UNKNOWN, since a check must not pass on a threshold it never read; the
// other modes ignore it as they always have, but say so.
void unknown_switch(char* arg, char typed, const switch_row* row, run_settings* s)
{
    if (row != nullptr || is_switch_text(arg, "DEBUG") || is_switch_text(arg, "COMMA"))
        return;
    arg[0] = typed;
    if (s->plugin) {
        if (s->unreadable == nullptr)
            s->unreadable = arg;
    } else if (starts_with_nocase(arg + 1, "TIMEOUT:")) {
        diag_printf("cannot read '%s'; ignored", arg);
    } else {
        diag_printf("unknown switch '%s' ignored", arg);
    }
}

// Reads switches into s and positional arguments into args, in order.
void main_pass(int argc, char** argv, run_settings* s, arg_list* args)
{
    for (int i = 1; i < argc; i++) {
        char* arg = argv[i];
        char typed = arg[0];
        int typed_slash = arg[0] == '/';
        if (arg[0] == '-')
            arg[0] = '/';  // a minus sign introduces a switch as a slash does
        if (s->debug)
            out_printf("Checking argv[%i]=(%s)\n", i, arg);
        const switch_row* row = arg[0] == '/' ? find_switch(arg) : nullptr;
        if (arg[0] == '/' && !is_slash_path(arg, row, typed_slash)) {
            if (s->debug)
                out_printf("Argv %i is a switch (%s)\n", i, arg);
            if (row != nullptr) {
                apply_switch(row, arg, s);
                note_modes(row, arg, s);
                arg[0] = typed;  // as typed, should a diagnostic name it
            }
            unknown_switch(arg, typed, row, s);
            continue;
        }
        if (is_noise_word(arg))
            continue;
        if (args->count == max_args)
            too_many_parameters(s);
        args->item[args->count++] = arg;
    }
}

// A temporary location that the environment names needs no question.
int temporary_location_named(void)
{
    return plat_env_defined("TEMP") || plat_env_defined("TMP");
}

// The directory whose existence stands for a temporary location.
const char* const temporary_root = "c:\\";

int temporary_location_exists(void)
{
    return temporary_location_named() || is_directory(temporary_root);
}

// What is_directory asks about: path without one trailing backslash, in
// probe (261 bytes).
const char* directory_probe(const char* path, char* probe)
{
    copy_text(probe, path, 260);
    size_t length = strlen(probe);
    if (length > 0 && probe[length - 1] == '\\')
        probe[length - 1] = '\0';
    return probe;
}

}  // namespace

int16_t is_directory(const char* path)
{
    char probe[261];
    directory_probe(path, probe);
    return diag_refusal(plat_find_directory(probe), probe) == PLAT_OK ? 1 : 0;
}

int drovek_main(int argc, char** argv)
{
    run_settings s = {};
    s.output_enabled = 1;
    s.time_limit = default_time_limit;
    arg_list args = {{nullptr}, 0};

    pre_scan(argc, argv, &s);
    set_plugin_mode(s.plugin);
    plat_on_interrupt(give_up_interrupted);
    if (s.debug)
        out_printf("argc=%i\n", argc);
    if (argc < 2)
        show_help_unasked();
    main_pass(argc, argv, &s, &args);
    if (s.unreadable != nullptr) {
        diag_printf("%s '%s'", starts_with_nocase(s.unreadable + 1, "TIMEOUT:") ? "cannot read" : "unknown switch",
                    s.unreadable);
        finish(outcome_help_instead);
    }
    plat_set_time_limit(s.time_limit, give_up_waiting);
    if (s.debug) {
        out_printf("DEBUG: args=%i\n", args.count);
        out_printf("DEBUG: show_type display flag is %i\n", s.show_type);
    }
    // Switches or noise words alone are what an unset variable leaves of a
    // command line ('%DRIVE% /all'): there is nothing to answer.
    if (args.count == 0 && !(s.plugin && s.volumes) && !s.list)
        show_help_instead(&args);
    int mode = mode_of(&s, &args);
    refuse_misplaced(&s, mode);
    refuse_idle_selection(&s, mode, &args);
    if (s.debug)
        out_text("DEBUG: DONE Checking args\n");
    if (!temporary_location_exists())
        exit_with_message("Error: Can't find a writable temp location - check ENVironment", outcome_no_temp);
    if (s.debug)
        out_text("DEBUG: Setting up paths\n");
    if (mode == mode_p)
        run_check(&s, &args);
    if (mode == mode_l)
        run_listing(&s, &args);
    if (mode == mode_r)
        run_report(&s, &args);
    run_query(&s, &args);
}
