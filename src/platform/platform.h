// The seam between the program and the operating system.
//
// Every facility the program needs from the system is one plain function
// here. src/platform/win32 implements them with Win32 calls, src/platform/posix
// with our own POSIX layer, and src/platform/fake with a scriptable stand-in
// for the unit tests; which one a binary gets is decided when it is linked.
//
// Texts are NUL-terminated UTF-8 (on POSIX: bytes, as the system has them).
// The Windows layer converts them to UTF-16 only at the system calls, so
// the rest of the program never sees a wide character. Functions that fill
// a buffer take its size and never write past it.
#ifndef DROVEK_PLATFORM_H
#define DROVEK_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

enum plat_status {
    PLAT_OK = 0,         // the call succeeded
    PLAT_FAILED = 1,     // the system refused to answer; plat_last_error says why
    PLAT_MISSING = 2,    // the call is not available on this system
    PLAT_NOT_FOUND = 3,  // the system says that what it names does not exist
    PLAT_BAD_NAME = 4,   // the system cannot take the name at all (too long, ill-formed)
    PLAT_LATE = 5,       // no answer within the time limit (plat_await_volumes)
    PLAT_STUCK = 6       // not asked: a prober of an earlier run still waits on the volume
};

// ---- The program --------------------------------------------------------------

// The program's own entry, provided by the program. The system's entry
// (main, or wmain on Windows) calls it with the command line as UTF-8 texts,
// which the program may change in place.
int drovek_main(int argc, char** argv);

// ---- Questions to the file system -------------------------------------------
//
// Every question in this group is bounded by the time limit: when the
// system does not answer in time, the expiry handler is called and the
// process ends without the caller ever seeing a result. On POSIX the
// questions are asked by prober processes, so that a volume stuck in an
// uninterruptible wait can never hold the process that the caller waits
// for. Where no prober can be started (a process limit, a filter refusing
// every clone and fork), only a question that cannot wait on a device or
// a daemon (the mount point of a memory file system) is asked directly;
// every other one is refused (PLAT_FAILED) with a reason of its own. A
// volume that a prober of an earlier run still waits on is not asked at
// all (the expiry handler is called at once, with since). On Windows,
// where no worker thread can be made, they are asked directly, unbounded.
// Asking never changes the caller's processor affinity.
//
// plat_last_error gives the system's code after every answer other than
// PLAT_OK, "not found" included (2 or 3 on Windows, ENOENT on POSIX).
//
// Byte counts are unsigned, carried in int64_t: a count of 2^63 bytes or
// more (a network or object-store volume that reports itself unlimited)
// comes as its uint64_t bits, and one past 2^64 - 1 as 2^64 - 1 (-1), so
// that no count ever wraps to a small one.

// The longest path, in bytes, that the system accepts. POSIX: PATH_MAX less
// its terminator. Windows: the 32,767 UTF-16 units of a '\\?\' path, each
// at most three bytes of UTF-8.
#ifdef _WIN32
const int plat_path_max = 3 * 32767;
#else
const int plat_path_max = 4095;
#endif

// Called with the text a question was about and the limit in seconds when
// the system did not answer in time; since is null then. Where the question
// was not asked, since a prober of an earlier run still waits on its volume,
// since is when that one began to wait ('HH:MM:SS', local time). It must
// end the process through plat_abandon; should it return, the process ends
// with code 1.
typedef void (*plat_expiry_handler)(const char* subject, int seconds, const char* since);

// Bounds each later question to seconds, from the moment it is asked until
// it is answered (0: no bound, the questions are asked directly).
void plat_set_time_limit(int seconds, plat_expiry_handler handler);

// Called when the user interrupts the run (Ctrl-C, Ctrl-Break, the console
// closed), with the text of the question then pending, or null when none
// is. It must end the process through plat_abandon; should it return, the
// process ends with code 1.
typedef void (*plat_interrupt_handler)(const char* subject);

// Makes handler answer the user's interrupts from now on, where the system
// would otherwise end the process with a code of success (Windows under
// Wine ends it with 0 on Ctrl-C). Where a signal ends the process, as on
// POSIX, the signal already tells the caller that no answer came, and
// nothing changes.
void plat_on_interrupt(plat_interrupt_handler handler);

// PLAT_OK when a file or directory named path exists, PLAT_NOT_FOUND when
// it does not, PLAT_BAD_NAME when path is no name the system takes,
// PLAT_FAILED when the system cannot tell.
int plat_path_exists(const char* path);

// The directory probe of the temporary-location check: PLAT_OK when a
// directory search for pattern finds an entry that is a directory,
// PLAT_NOT_FOUND when it finds none or a file. A bare drive ('c:') names
// that drive's root where the system has no current directory per drive.
int plat_find_directory(const char* pattern);

// Free bytes available to the calling user, and the drive's total bytes as
// that user sees them, from one question about the drive whose root text is
// root ('C:\'); PLAT_MISSING when the call cannot be looked up.
int plat_disk_free_user(const char* root, int64_t* free_bytes, int64_t* total_bytes);

// Free bytes and total bytes of the volume that holds path, both from one
// question about one place: the directory itself when path names one (so a
// mount point reports its own volume), else the directory that holds the
// file that path names once links are followed. PLAT_MISSING when the call
// cannot be looked up. Products of cluster figures are formed in 64 bits.
int plat_volume_space(const char* path, int64_t* free_bytes, int64_t* total_bytes);

// The disk quotas that can bind the caller, and how each stood when the
// last plat_volume_space or plat_disk_free_user answered: the free bytes
// are the least of the volume's and of what every binding quota leaves.
enum plat_quota_kind { PLAT_QUOTA_USER, PLAT_QUOTA_GROUP, PLAT_QUOTA_PROJECT, PLAT_QUOTA_KINDS };
enum plat_quota_state {
    PLAT_QUOTA_NOT_ASKED,    // not asked apart (Windows counts quotas in its answer), or no answer
    PLAT_QUOTA_UNSUPPORTED,  // the file system or the kernel keeps no such quota
    PLAT_QUOTA_OFF,          // kept, but its limits are not enforced
    PLAT_QUOTA_UNREADABLE,   // enforced, but the system would not tell the figures
    PLAT_QUOTA_NO_LIMIT,     // enforced, with no limit for the caller
    PLAT_QUOTA_LEAVES_MORE,  // limits the caller, yet leaves more than the figures answered
    PLAT_QUOTA_BINDS,        // set the free bytes, and its limit the total
    PLAT_QUOTA_IN_FIGURES    // unreadable, but the file system applies it to the volume's figures
};

// How the quota of kind (a plat_quota_kind) stood in the last space answer.
int plat_quota_state(int kind);

// ---- Volumes --------------------------------------------------------------------
//
// A check over many volumes: the volumes the system has mounted, and the
// figures of each, asked in one sitting: the caller appends each question
// as it has it, the system answers as they come, and the caller awaits them
// all within one time limit, so that a volume that never answers costs the
// run its limit once, however many there are.

// A volume that the system lists as mounted. The texts live until the
// visitor returns.
struct plat_mount {
    const char* root;  // where it is mounted: '/srv', 'C:\', or the folder it is mounted on, with its backslash
    const char* type;  // its file-system type ('tmpfs', 'NTFS'); empty when the system does not tell
    uint64_t id;       // the same for every root of one volume (the device number on POSIX)
    int no_blocks;     // a file system of no blocks of its own (proc, sysfs, cgroup), as df leaves out
    int no_quotas;     // no quota can bind its space (a tmpfs mounted without quotas), so none is looked up
    int remote;        // its answers come over a network or from a process (NFS, SMB, FUSE), not from a disk
};

// Called for each mounted volume with context; nonzero stops the listing.
typedef int (*plat_mount_visitor)(const plat_mount* mount, void* context);

// Calls visit for each mounted volume in the system's order, where the
// last of several mounts on one root is the one in sight: POSIX reads its
// mount table, Windows its drives with a medium and its folder mounts.
// PLAT_FAILED when the list cannot be read whole (a mount point too long
// for any path fails it after the others are visited). POSIX asks no
// volume anything;
// Windows asks each drive whether it holds a medium, and its type.
int plat_each_mount(plat_mount_visitor visit, void* context);

// One question about a volume: the figures of the volume that holds path
// and, where root is given, which volume that is.
struct plat_volume_question {
    const char* path;      // in: a path, a mount's root, or a drive ('d:', 'd:\data')
    char* root;            // in: where the root of the volume goes (root_size bytes); null: not asked
    size_t root_size;
    char* type;            // in: where its file-system type goes (type_size bytes), when root is asked
    size_t type_size;
    uint64_t mount_id;     // in: where path is a mount's root, the id plat_each_mount gave it; 0: not known
    int no_quotas;         // in: plat_mount said so of the volume at path; its quotas are not looked up
    int status;            // PLAT_OK, PLAT_NOT_FOUND, PLAT_BAD_NAME, PLAT_FAILED, PLAT_LATE or PLAT_STUCK
    unsigned long error;   // the system's code when status is PLAT_FAILED, PLAT_NOT_FOUND or PLAT_BAD_NAME
    char since[9];         // PLAT_STUCK: when the earlier run began to wait, 'HH:MM:SS' local time
    int is_root;           // with root: path names that root itself, once links are followed
    uint64_t id;           // with root: the volume, as plat_mount gives its id
    int64_t free_bytes;    // as plat_volume_space: free to the caller, quotas weighed; unsigned counts
    int64_t total_bytes;
    int64_t unused_bytes;  // free to anyone, blocks kept for the superuser included; where a quota
                           // binds the caller, the same as free_bytes
    int64_t free_inodes;   // free file nodes; both 0 where the file system keeps no count (Windows)
    int64_t total_inodes;
};

// The most questions one sitting holds: far more than the mounts of any
// host we know of.
const int plat_sitting_most = 1 << 20;

// Appends question to the sitting under way, which the first question
// begins: the system may answer it at once, while the caller goes on (and
// reads more of the mount table). Until plat_await_volumes returns, the
// question and the texts it points to stay where they are, unchanged; the
// answer is written into it only then. A question past plat_sitting_most
// is refused (PLAT_FAILED).
void plat_ask_volume(plat_volume_question* question);

// Waits for the answers of the sitting's questions, all within the time
// limit counted from its first question (plat_set_time_limit; 0, no bound),
// and writes them into the questions: a volume that does not answer in time
// is PLAT_LATE and keeps none of the others waiting, and the expiry handler
// is never called. Ends the sitting; with no question appended, returns.
void plat_await_volumes(void);

// ---- Memory that grows ------------------------------------------------------------

// A range of memory that grows in place, so that what points into it stays
// valid: its pages are made, zeroed, as it grows, never all that it holds.
struct plat_region {
    char* base;       // null until the first plat_region_grow
    size_t size;      // bytes usable from base
    size_t reserved;  // bytes of address space held for it
};

// Makes at least size bytes usable at region->base, holding up to most bytes
// of address space for it at the first call; PLAT_FAILED when size is past
// what is held or the system has no memory for it.
int plat_region_grow(plat_region* region, size_t size, size_t most);

// ---- Errors and the environment ------------------------------------------------

// Why the last failed call of this seam failed, as the system's code (errno,
// GetLastError); 0 while none has failed.
unsigned long plat_last_error(void);

// The system's text for an error code (strerror, FormatMessage), without a
// line end or final period, in out (size bytes, always terminated).
void plat_error_text(unsigned long code, char* out, size_t size);

// Nonzero when the environment variable name is defined.
int plat_env_defined(const char* name);

// Nonzero when the environment variable name is defined with a value of at
// least one character: NO_COLOR, defined but empty, asks for nothing.
int plat_env_nonempty(const char* name);

// The current time, in whole seconds since 1970-01-01 00:00:00 UTC.
int64_t plat_utc_seconds(void);

// Nonzero when an argument that begins with '/' and is no known switch is
// to be read as a path (on systems whose absolute paths begin with '/').
int plat_slash_is_path(void);

// ---- Standard output, standard error and the process ------------------------

// Writes n bytes, exactly as given, to standard output; PLAT_FAILED when not
// all of them could be written. A Windows console shows UTF-8 text as the
// characters it encodes; anywhere else the bytes go as they are.
int plat_write_out(const char* bytes, size_t n);

// Writes n bytes to standard error, as plat_write_out does.
int plat_write_err(const char* bytes, size_t n);

// The line end of the system's own text ("\r\n" on Windows, "\n" on POSIX),
// which every line the program writes ends with.
const char* plat_line_end(void);

// The command that shows the help, as messages name it: "Drovek /?" on
// Windows, "drovek --help" on POSIX.
const char* plat_help_command(void);

// Nonzero when standard output is a console (a terminal on POSIX).
int plat_out_is_console(void);

// Nonzero when standard output is a console that shows text attributes: on
// Windows any console, on POSIX a terminal whose TERM names a kind ('dumb'
// and an empty or missing TERM show none).
int plat_out_takes_colour(void);

// Ends the process with code, leaving no helper process of its own behind.
// Buffered output must be flushed before.
[[noreturn]] void plat_exit(int code);

// Ends the process with code at once, even while a question is still
// pending: nothing more is written to standard output and no exit handler
// runs; a terminal whose mode the program changed is put back first.
[[noreturn]] void plat_abandon(int code);

// ---- Console behind standard output ----------------------------------------

// The console screen buffer as the console reports it: 0-based cells.
struct plat_screen {
    int16_t left, top, right, bottom;  // the visible window in the buffer
    int16_t size_x, size_y;            // the whole screen buffer
    int16_t cursor_x, cursor_y;        // the cursor cell
    uint16_t attributes;               // the text attribute in force
};

// Fills screen; PLAT_FAILED when standard output is no console. A terminal
// is never asked where its cursor is: the POSIX layer follows the cursor
// through everything the program writes to it.
int plat_screen_info(plat_screen* screen);

// Asks for a console of the process's own (fails when it has one already).
int plat_alloc_console(void);

// Nonzero when the standard output handle is valid.
int plat_out_handle_valid(void);

// Blanks the whole screen buffer in the attribute in force and puts the
// cursor in the top-left cell.
void plat_clear_screen(void);

// Sets the attribute of the text written next.
void plat_set_attribute(uint16_t attribute);

// Puts the cursor in the 0-based cell (x, y).
void plat_set_cursor(int16_t x, int16_t y);

// Sets the console window's title and removes the window's icons; a
// terminal's title is left alone, since it could not be given back.
void plat_set_title(const char* title);

// After a listing blanked its last line up to the last column but one:
// a terminal's cursor goes back to column 1, where the shell writes its
// prompt next; a console's stays where the console's own tools leave it.
void plat_listing_closed(void);

// ---- Keyboard ---------------------------------------------------------------

// Key codes as plat_read_key gives them: Esc, the prefix of a cursor-block
// key, and the scan codes that follow that prefix.
const int plat_key_escape = 27;
const int plat_key_extended = 224;
const int plat_scan_home = 71;
const int plat_scan_up = 72;
const int plat_scan_page_up = 73;
const int plat_scan_left = 75;
const int plat_scan_right = 77;
const int plat_scan_end = 79;
const int plat_scan_down = 80;
const int plat_scan_page_down = 81;
const int plat_scan_insert = 82;
const int plat_scan_delete = 83;

// Nonzero when a console keyboard exists that keys can come from.
int plat_keyboard_present(void);

// Nonzero when a key code is waiting (as _kbhit).
int plat_key_waiting(void);

// Reads one key code without echo (as _getch); a cursor-block key arrives
// as 224 followed by its scan code, a function or keypad key as 0 and its
// scan code.
int plat_read_key(void);

// Sleeps for ms milliseconds. Waiting for keys is never bounded by the
// time limit.
void plat_sleep_ms(int ms);

#endif
