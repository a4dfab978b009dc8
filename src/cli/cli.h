// The command-line front end: the program's entry, the switches, the
// choice of mode, the two command modes and the plugin answer that either
// can give. Every run ends in finish(), which alone maps what happened to
// the process exit code.
#ifndef DROVEK_CLI_H
#define DROVEK_CLI_H

#include <stdint.h>

#include "volume/volume.h"

// The positional arguments, pointing into the command line.
const int max_args = 30;
struct arg_list {
    const char* item[max_args];
    uint16_t count;
};

// The values of a switch that adds up each time it is given
// (/EXCLUDE:tmpfs /EXCLUDE:overlay), the texts after its colon in the order
// given.
struct switch_values {
    const char* item[max_args];
    int count;
};

// The modes of a run, as bits: the query syntax, the argument syntax (the
// report on one path), /PLUGIN and /LIST.
enum mode_bit { mode_q = 1, mode_r = 2, mode_p = 4, mode_l = 8 };
const int mode_kinds = 4;

// What a listing writes: a table for people, or records for programs.
enum listing_format { listing_table, listing_csv, listing_json, listing_metrics };

// The options of one run, one field per switch: filled once from the
// command line, and only read afterwards.
struct run_settings {
    int32_t debug;            // /DEBUG anywhere: trace lines
    int16_t comma;            // /COMMA anywhere: grouped, quoted numbers
    int16_t echo;             // /ECHO: write the free amount on success
    int16_t always;           // /ALWAYS: write it on failure too
    int16_t crlf;             // /CRLF: a line end after the value
    int16_t show_type;        // /KB../PB: the unit code of the report
    int show_quantity;        // 0 free, /SIZE 1 size, /USED 2 used
    int16_t percent_free;     // /PF
    int16_t percent_used;     // /PU
    int16_t all;              // /ALL: the audit record
    int16_t integer_percent;  // /INT: whole-number percentages
    int32_t output_enabled;   // cleared by /Q
    int32_t time_limit;       // /TIMEOUT:n: seconds a volume has to answer, 0 none
    int16_t plugin;           // /PLUGIN anywhere: answer as a monitoring plugin
    int16_t list;             // /LIST: a listing of volumes
    int16_t list_format;      // /CSV, /JSON, /METRICS: a listing_format
    int16_t volumes;          // /VOLUMES: every mounted volume as well
    int16_t mounted;          // /MOUNTED: each path must be the root of a mounted volume
    int16_t local;            // /LOCAL: the mounts found leave out network and FUSE file systems
    int16_t skip_missing;     // /SKIPMISSING: named paths that name nothing are left out
    const char* warn;         // /WARN:n: the text after the colon; null when not given
    const char* inode_warn;   // /IWARN:n, as warn
    const char* inode_crit;   // /ICRIT:n, as warn
    switch_values exclude;    // /EXCLUDE:type,...: the file-system types the mounts found leave out
    switch_values omit;       // /OMIT:pattern,...: mount points the mounts found leave out
    switch_values only;       // /ONLY:pattern,...: the only mount points the mounts found keep
    const char* misplaced[mode_kinds];  // by mode bit: the first switch with no use in that mode, as typed
    int misplaced_modes[mode_kinds];    // and the mode bits of the modes it has a use in
    const char* unreadable;   // the first switch that is unknown or whose value cannot be read
};

// The seconds a volume has to answer when /TIMEOUT does not say: longer
// than a disk takes to spin up on a sleeping NAS.
const int32_t default_time_limit = 20;

// The unit code of a percentage of the volume's size (% or PCT); the codes
// below it are bytes, KB, MB, GB, TB and PB.
const int16_t unit_percent = 6;

// What a run came to; finish() turns it into the exit code.
enum outcome {
    outcome_enough_space,     // the query succeeded
    outcome_low_space,        // plugin mode: enough, but below the warning threshold
    outcome_reported,         // the report was written
    outcome_help_shown,       // the help text was shown, as asked
    outcome_version_shown,    // the version was written
    outcome_syntax_error,     // too many arguments; an unreadable drive
    outcome_help_instead,     // a query that could not be read, or nothing to answer
    outcome_no_temp,          // no temporary location could be found
    outcome_output_lost,      // standard output could not be written
    outcome_no_answer,        // a volume did not answer within the time limit
    outcome_interrupted,      // the user interrupted the run
    outcome_refused,          // the system refused the figures or the path's existence
    outcome_no_figures,       // the volume reports a size of 0: no figures to compare
    outcome_path_missing,     // the path asked about does not exist
    outcome_not_mounted,      // /MOUNTED: the path is no mounted volume's root
    outcome_volume_unknown,   // plugin mode: a volume's figures are not known; the answer says which
    outcome_not_enough_space  // the query failed
};

// Ends the process with the exit code of what happened; a run whose output
// could not be written whole ends as outcome_output_lost, saying why on
// standard error. In plugin mode a run that ends without an answer first
// writes its 'DISK UNKNOWN - ' line.
[[noreturn]] void finish(outcome result);

// Chooses how runs end from now on: as a monitoring plugin when on (exit
// codes 0 to 3, and a line for every run without an answer), else as a
// command for scripts. Forgets the last diagnostic.
void set_plugin_mode(int16_t on);

// Returns when status (a volume_status) says the system answered; else
// finishes the run: a path that does not exist as outcome_path_missing,
// saying so about subject (the path asked about) unless a diagnostic was
// written since diag_forget, a refusal as outcome_refused, so that no
// figure is made of either.
void require_answer(int status, const char* subject);

// The time limit's expiry handler: says on standard error what did not
// answer (within seconds, or, where since is given, while a prober of an
// earlier run has waited on it since then), and ends the process at once
// with outcome_no_answer's code, leaving nothing half-written on standard
// output.
[[noreturn]] void give_up_waiting(const char* subject, int seconds, const char* since);

// The interrupt handler: says on standard error that the run was
// interrupted, and while waiting on which subject (when not null), and ends
// the process at once with outcome_interrupted's code, as
// give_up_waiting does.
[[noreturn]] void give_up_interrupted(const char* subject);

// Writes message as it stands (when present and not empty), on standard
// output but in plugin mode, and as a diagnostic; then finishes.
[[noreturn]] void exit_with_message(const char* message, outcome result);

// Pages the help text, then finishes with outcome_help_shown.
[[noreturn]] void show_help_and_exit(void);

// --help: where paths begin with '/', writes the usage on standard output,
// unpaged, and finishes with outcome_help_shown; elsewhere pages the help
// as show_help_and_exit does.
[[noreturn]] void show_usage_and_exit(void);

// A command line of no argument at all: Drovek.exe pages the help, as batch
// files rely on; where paths begin with '/' it is nothing to answer, as
// show_help_instead ends it.
[[noreturn]] void show_help_unasked(void);

// In place of an answer to a command line that could not be read (args, its
// positional arguments; none when there was nothing to answer): pages the
// help on a console, and says why in one line on standard error, so that
// no help lands where a value was to be captured. Finishes with
// outcome_help_instead.
[[noreturn]] void show_help_instead(const arg_list* args);

// As show_help_instead, for a query whose value is followed by a path
// where its unit belongs ('5 /var'): the reason says that the unit is
// missing.
[[noreturn]] void unit_missing(const char* value, const char* path);

// The program's entry: reads the command line and runs it; never returns
// through the real platform.
int drovek_main(int argc, char** argv);

// Nonzero when path (with one trailing backslash ignored) finds a directory.
int16_t is_directory(const char* path);

// The query syntax: is at least a given amount free on a drive?
[[noreturn]] void run_query(const run_settings* settings, const arg_list* args);

// The argument syntax: the report on the volume that holds one path.
[[noreturn]] void run_report(const run_settings* settings, const arg_list* args);

// Writes the share part / whole (whole above 0, part at most whole) as /PF
// and /PU write a percentage: two decimals, or with /INT its exact ceiling
// as a whole number.
void write_share(const run_settings* settings, uint64_t part, uint64_t whole);

// Returns when a volume's size is above 0; else says on standard error that
// subject has no figures and finishes with outcome_no_figures: a file
// system that reports no size (/proc, some network shares) tells nothing
// about its space.
void require_figures(const char* subject, uint64_t size_bytes);

// A threshold of more bytes than any count can hold: never met.
const uint64_t beyond_any_count = UINT64_MAX;

// ---- Thresholds ----------------------------------------------------------------

// The unit code of a unit word (0 bytes, 1 KB to 5 PB, unit_percent), or
// -1 for a word that names no unit. Every unit is binary, so KiB is KB.
int16_t unit_of(const char* word);

// Whether a word where a unit belongs is a path instead ('5 /var').
int names_a_path(const char* word);

// Reads a value with an optional unit word glued to it ('10GB', '1.5tb')
// into amount, the unit in *glued (null when none). Returns 0 when the text
// holds no number, or one followed by what is no unit word ('12abc',
// '0x10'), so that a typo is never taken for 0 and answered yes.
int read_value(const char* text, double* amount, const char** glued);

// The bytes that value in unit comes to on a volume of these figures,
// rounded up as free space comes, exactly for a whole percentage: free
// bytes below it fall short. A percentage of figures that make none can
// never be met unless it is 0; one past any count is beyond_any_count.
uint64_t threshold_bytes(double value, int16_t unit, uint64_t free_bytes, uint64_t size_bytes);

// ---- Plugin mode ---------------------------------------------------------------

// The plugin mode: the free space of each path named and, with /VOLUMES,
// of every mounted volume, each by its own volume, as one answer for a
// monitoring engine.
[[noreturn]] void run_check(const run_settings* settings, const arg_list* args);

// Where /MOUNTED asks it: returns when path is the root of a mounted volume
// or cannot be found (the run then tells that as it would); else says where
// it lies on standard error and finishes with outcome_not_mounted.
void require_mounted(const run_settings* settings, const char* path);

// A volume's state in a plugin answer, mildest first.
enum volume_state { state_ok, state_warning, state_critical, state_unknown };

// The thresholds of a check, as read from its command line, and its paths.
struct check_plan {
    int has_critical, has_warning, has_inode_warning, has_inode_critical;
    double critical, warning, inode_warning, inode_critical;  // in the units below; inodes in %
    int16_t critical_unit, warning_unit;
    const char* paths[max_args];  // as typed
    int path_count;
};

// A check's thresholds on one volume, as the counts of bytes and inodes
// that free counts must reach.
struct volume_thresholds {
    int has_warning, has_critical, has_inode_warning, has_inode_critical;
    uint64_t warning, critical, inode_warning, inode_critical;
};

// The thresholds of plan on the measured volume v; inode thresholds only
// where v counts inodes.
void thresholds_of(const check_plan* plan, const surveyed_volume* v, volume_thresholds* thresholds);

// The volumes a run over many asks the volume layer for: the paths named
// (count of them) and what the switches of s select, into request. Ends the
// run where a switch's value cannot be read.
void fill_request(const run_settings* s, const char* const* paths, int count, volume_request* request);

// Writes the plugin answer on the volumes of the last survey (count
// records, each with its state as its verdict): 'DISK <state> - ', the
// summary and the performance data on the first line, then with several
// volumes a line for each; limit is the time limit in seconds, for the
// volumes that did not answer within it.
void write_check_answer(const check_plan* plan, int count, int state, int limit);

// Writes the one line of a plugin run without an answer: 'DISK UNKNOWN - ',
// then subject in quotes and a blank when subject is not null, then reason.
void write_plugin_unknown(const char* subject, const char* reason);

// Writes text as a plugin's whole answer, one line.
void write_plugin_line(const char* text);

// ---- The listing -----------------------------------------------------------------

// /LIST: every volume named or, with none named, every mounted volume, as a
// table for people or records for programs (s->list_format).
[[noreturn]] void run_listing(const run_settings* settings, const arg_list* args);

#endif
