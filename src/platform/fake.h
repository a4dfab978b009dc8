// Control of the scriptable platform that the unit tests link instead of
// the real one: volumes and paths that exist, environment variables,
// forced results of chosen calls, the captured standard output, and the
// process exit caught as a return.
#ifndef DROVEK_FAKE_H
#define DROVEK_FAKE_H

#include <stddef.h>
#include <stdint.h>

// The calls whose result can be forced.
enum fake_call {
    FAKE_PATH_EXISTS,
    FAKE_DIRECTORY_EXISTS,
    FAKE_FIND_DIRECTORY,
    FAKE_DISK_FREE_USER,
    FAKE_DISK_SPACE,
    FAKE_FULL_PATH,
    FAKE_CALL_COUNT
};

// Forgets every volume, path, variable, forced result, query and output;
// the current directory becomes "C:\work", TEMP is defined, standard output
// is no console and there is no keyboard.
void fake_reset(void);

// A volume: every query text that begins with prefix (case-insensitive,
// the longest prefix wins) reports these figures.
void fake_add_volume(const char* prefix, int64_t free_user, int64_t free_bytes, int64_t total_bytes);

// A file or directory that exists (case-insensitive, exact text).
void fake_add_path(const char* path, int is_directory);

// Defines (or, with defined 0, removes) an environment variable.
void fake_set_env(const char* name, int defined);

// Makes every later call of call give status (PLAT_FAILED or PLAT_MISSING;
// PLAT_OK restores normal behaviour).
void fake_force(fake_call call, int status);

// The current directory against which relative names resolve.
void fake_set_cwd(const char* cwd);

// Whether a '/' path that is no switch counts as a path.
void fake_set_slash_is_path(int on);

// The last-error code that plat_last_error reports.
void fake_set_last_error(unsigned long code);

// The texts handed to plat_disk_space and plat_disk_free_user, in order,
// each followed by '|'.
const char* fake_disk_queries(void);

// The bytes written to standard output since the reset.
const char* fake_output(void);
size_t fake_output_length(void);

// Runs entry(argc, argv) and returns the exit code it ended the process
// with (or -1000 - its return value if it returned).
int fake_run(int (*entry)(int, char**), int argc, char** argv);

// ---- Console and keyboard ----------------------------------------------------

// Makes standard output a console window of rows x columns (cursor at the
// top left), or, with rows 0, no console.
void fake_set_console(int rows, int columns);

// Makes a keyboard present (or absent) and queues codes as keys typed
// later, one at each wait; a code of -1 in the list separates "typed
// before the prompt" groups (see fake_console.cpp).
void fake_set_keyboard(int present);
void fake_queue_keys(const int* codes, int count);

// A log of the console operations, each in brackets ("[clear]",
// "[attr 1F]", "[cursor 0,22]", "[title Drovek]"), interleaved with the
// text written while standard output was a console.
const char* fake_console_log(void);

#endif
