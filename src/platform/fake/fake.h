// Control of the scriptable platform that the unit tests link instead of
// the real one: volumes and paths that exist, environment variables,
// forced results of chosen questions and writes, questions that take time
// or never return, the captured standard output and standard error, and
// the process exit caught as a return.
#ifndef DROVEK_FAKE_H
#define DROVEK_FAKE_H

#include <stddef.h>
#include <stdint.h>

// The calls whose result can be forced. The first four are questions to
// the file system, which the time limit bounds; the next two list the
// mounts and ask about many volumes at once.
enum fake_call {
    FAKE_PATH_EXISTS,
    FAKE_FIND_DIRECTORY,
    FAKE_DISK_FREE_USER,
    FAKE_VOLUME_SPACE,
    FAKE_EACH_MOUNT,
    FAKE_ASK_VOLUMES,
    FAKE_WRITE_OUT,
    FAKE_WRITE_ERR,
    FAKE_CALL_COUNT
};

// The error of a question about a text longer than plat_path_max, which
// the fake takes for no name at all (PLAT_BAD_NAME), as the real systems do.
const unsigned long fake_error_too_long = 36;

// The error a question leaves when what it names does not exist.
const unsigned long fake_error_not_found = 2;

// What fake_run returns for a run that would have hung for ever: a call
// that never returns, asked with no time limit.
const int fake_hung = -2000;

// Forgets every volume, path, variable, forced result, question and
// output; TEMP is defined, standard output is no console and there is no
// keyboard.
void fake_reset(void);

// A volume: every question whose text begins with prefix (case-insensitive,
// the longest prefix wins) reports these figures.
void fake_add_volume(const char* prefix, int64_t free_user, int64_t free_bytes, int64_t total_bytes);

// The file nodes of the volume added with prefix: free and total.
void fake_set_inodes(const char* prefix, int64_t free_inodes, int64_t total_inodes);

// A mount in the mount table, listed in the order added: its root, type
// and id as plat_each_mount gives them; remote where the type is a FUSE
// one ('fuse.*'), nfs, nfs4 or cifs. plat_await_volumes names the volume
// that holds a path by the longest mount root that holds it.
void fake_add_mount(const char* root, const char* type, uint64_t id, int no_blocks);

// Lists the mount on root as one that keeps no quotas (plat_mount's no_quotas).
void fake_set_no_quotas(const char* root);

// Makes every later question of plat_await_volumes about a path that begins
// with prefix go unanswered within the time limit (PLAT_LATE).
void fake_set_late(const char* prefix);

// Makes every later question of plat_await_volumes about a path that begins
// with prefix refused by the system with error (PLAT_FAILED).
void fake_set_refused(const char* prefix, unsigned long error);

// Makes every later question about a path that begins with prefix one that
// a prober of an earlier run still waits on since since ('HH:MM:SS'): a
// question of a sitting is PLAT_STUCK, and any other ends the run at once
// through the expiry handler, given since.
void fake_set_stuck(const char* prefix, const char* since);

// Makes every region that plat_region_grow makes from now on hold at most
// bytes (0: as much as a test needs), as a system short of memory would.
void fake_limit_regions(size_t bytes);

// The free bytes for anyone (plat_volume_question's unused_bytes) of the
// volume added with prefix; they are its free_bytes until set.
void fake_set_unused(const char* prefix, int64_t unused_bytes);

// A file or directory that exists (case-insensitive, exact text).
void fake_add_path(const char* path, int is_directory);

// Defines (or, with defined 0, removes) an environment variable; one it
// defines has an empty value.
void fake_set_env(const char* name, int defined);

// Defines an environment variable with value (at most 63 bytes kept).
void fake_set_env_value(const char* name, const char* value);

// The time that plat_utc_seconds gives, in seconds since 1970 (after a
// reset, fake_utc_default).
void fake_set_utc(int64_t seconds);
const int64_t fake_utc_default = 1797597296;  // 2026-12-18 12:34:56 UTC

// Makes every later call of call give status (PLAT_FAILED, PLAT_MISSING,
// PLAT_NOT_FOUND or PLAT_BAD_NAME; PLAT_OK restores normal behaviour). A failure's error
// code is the one fake_set_last_error gave.
void fake_force(fake_call call, int status);

// Makes every later asking of a question take ms of the simulated clock; -1
// makes it never return.
void fake_set_duration(fake_call call, int ms);

// Makes the user interrupt every later question of call while it is
// pending, as Ctrl-C does: the interrupt handler is called with its subject.
void fake_interrupt(fake_call call);

// The simulated clock: milliseconds slept or spent in questions since the reset.
long fake_clock_ms(void);

// The time limit the program set, in seconds (-1 when it set none).
int fake_time_limit(void);

// Whether the last run ended through plat_abandon.
int fake_abandoned(void);

// Whether a '/' path that is no switch counts as a path, as on POSIX; the
// help is then named "drovek --help", else "Drovek /?".
void fake_set_slash_is_path(int on);

// The line end of the system's own text that plat_line_end gives: "\n" (the
// default) or "\r\n", as on Windows.
void fake_set_line_end(const char* line_end);

// The error code of forced failures, and what plat_last_error reports.
// plat_error_text gives "error <code>" for it.
void fake_set_last_error(unsigned long code);

// How each quota stands (plat_quota_state) after every later space
// question answered PLAT_OK; the figures are the volumes' as given.
void fake_set_quota_states(int user, int group, int project);

// The texts handed to plat_volume_space and plat_disk_free_user, in order,
// each followed by '|'.
const char* fake_space_questions(void);

// The questions the program asked, in order, each as '<kind> <text>|', the
// kind one of exists, directory, free, space and volumes (plat_path_exists,
// plat_find_directory, plat_disk_free_user, plat_volume_space, each
// question of a sitting (plat_ask_volume); volumes-no-quotas for one that says its
// volume keeps none).
const char* fake_asked(void);

// The bytes written to standard output since the reset.
const char* fake_output(void);
size_t fake_output_length(void);

// The bytes written to standard error since the reset; its lines end in
// "\n".
const char* fake_errors(void);

// Standard output and standard error together, in the order they were
// written, as one file that both go to holds them.
const char* fake_streams(void);

// Runs entry(argc, argv) and returns the exit code it ended the process
// with (or -1000 - its return value if it returned).
int fake_run(int (*entry)(int, char**), int argc, char** argv);

// ---- Console and keyboard ----------------------------------------------------
//
// The console is a grid of cells that text written to standard output lands
// in, as a console window shows it: a carriage return goes to column 0, a
// line feed one row down (and to column 0 where the line end is "\n", as a
// terminal turns it into CR LF), a character in the last column moves the cursor
// to the next row, and a line feed on the bottom row scrolls the grid up.
// Rows and columns here are 0-based.

// The largest window the fake can show.
const int fake_max_rows = 200;
const int fake_max_columns = 320;

// Makes standard output a console window of rows x columns, blank in
// attribute 7 with the cursor at the top left, or, with rows 0, no console.
void fake_set_console(int rows, int columns);

// Whether the console shows text attributes (plat_out_takes_colour); it
// does after fake_set_console until told otherwise, as TERM=dumb does.
void fake_set_console_colour(int shows);

// Places the window at (left, top) of a taller, wider screen buffer: the
// screen info reports window edges and cursor shifted by this origin.
void fake_set_window_origin(int left, int top);

// Makes the standard output handle invalid (0) or valid (1, the default).
void fake_set_out_handle_valid(int valid);

// The text on a row of the window, trailing blanks removed.
const char* fake_screen_row(int row);

// The attribute of one cell of the window.
uint16_t fake_screen_attribute(int row, int column);

// The cursor cell, 0-based within the window.
int fake_cursor_x(void);
int fake_cursor_y(void);

// Makes a keyboard present (or absent).
void fake_set_keyboard(int present);

// Scripts keys typed later, in groups separated by a code of -1. A group
// arrives whole when the program sleeps or reads a key while none is
// waiting, so codes after the first that the program does not read stay
// waiting, like keys typed ahead. Once the script is used up, each wait
// brings an Esc, so that a listing under test always ends.
void fake_queue_keys(const int* codes, int count);

// Codes that are waiting already, typed before the program's next call.
void fake_press_keys(const int* codes, int count);

// Makes each scripted group arrive only after the program has slept ms
// (of the simulated clock) since the last one, as a user who takes a while.
void fake_set_key_delay(int ms);

// The number of codes waiting that the program has not read.
int fake_keys_waiting(void);

// The screen as it stood when scripted group k (0-based) arrived, that is
// what the user saw when typing it: the text on a row, trailing blanks
// removed; the empty text for a group that has not arrived.
const char* fake_screen_seen(int group, int row);

// Makes the window rows high when scripted group k (0-based) arrives, as
// if the user resized it before typing the group.
void fake_resize_at_group(int group, int rows);

// The number of scripted groups that have arrived.
int fake_groups_arrived(void);

// The longest run of key checks that found nothing without a sleep in
// between: a polling loop that does not sleep makes it large.
int fake_longest_unslept_polls(void);

// A log of the console operations, each in brackets ("[clear]",
// "[attr 1F]", "[cursor 0,22]", "[title Drovek]"), interleaved
// with the text written while standard output was a console.
const char* fake_console_log(void);

#endif
