// What the parts of the POSIX layer share: the questions to the file
// system as the prober asks them, and the terminal's way back.
#ifndef DROVEK_POSIX_H
#define DROVEK_POSIX_H

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <time.h>

#include "platform/platform.h"

// The questions that can touch a volume.
enum posix_question {
    ask_exists,          // plat_path_exists
    ask_find_directory,  // plat_find_directory
    ask_free_user,       // plat_disk_free_user
    ask_volume_space     // plat_volume_space
};

// What a question came to.
struct posix_answer {
    int status;          // a plat_status
    int error;           // errno when status is not PLAT_OK; a space answer's quota states when it is
    int64_t figures[2];  // free and total bytes
    int64_t unused;      // free bytes for anyone (a space answer); the free bytes where a quota binds
    int64_t inodes[2];   // free and total file nodes (a space answer)
};

// The bytes of the room a question needs for the native form of its path.
const size_t posix_native_size = plat_path_max + 1;

// Answers question about path in this process, with native (of
// posix_native_size bytes) as its room. It makes raw system calls only and
// touches no other memory, so that a prober sharing this process's memory
// can ask while the caller goes on (files.cpp).
void posix_answer_question(int question, const char* path, posix_answer* answer, char* native);

// The native path for path, as the program writes paths ('c:\\x' is '/x'),
// in out (posix_native_size bytes); else the answer's status and error say
// why there is none. Raw system calls only (files.cpp).
int posix_native_path(const char* path, char* out, posix_answer* answer);

// Answers plat_ask_volumes' question about path in this process: the
// figures of its volume and, where resolved is given (posix_native_size
// bytes), path with its links followed there; with no_quotas (from the
// mount table) a tmpfs's quotas are not looked up. Raw system calls only,
// and all that the system writes goes to native and resolved, or to the
// stack (files.cpp).
void posix_answer_volume(const char* path, int no_quotas, posix_answer* answer, char* native, char* resolved);

// Lowers the free and total bytes of answer, the volume's figures for
// native, to what the quotas that bind the caller leave, and packs how each
// quota stood into answer->error; fd names native (O_PATH will do). Raw
// system calls only, like posix_answer_question. native is changed for the
// while only (quota.cpp).
void posix_apply_quotas(long fd, char* native, posix_answer* answer);

// Packs into answer->error the quota states of a volume that keeps no
// quotas, as posix_apply_quotas finds them where the file system has
// none; the figures stay as they are (quota.cpp).
void posix_apply_no_quotas(posix_answer* answer);

// Learns, once, which quota calls the kernel has, so that no question
// asks again: called by the caller before its probers are made, which
// read what it learnt (quota.cpp).
void posix_learn_quota_calls(void);

// One quota as read for the caller: its state short of the comparison with
// the volume (NO_LIMIT once read, else OFF, UNSUPPORTED, UNREADABLE or
// IN_FIGURES), and once read, its block figures.
struct posix_quota_reading {
    int state;          // a plat_quota_state
    uint64_t hard;      // the hard limit in bytes; 0 for none
    uint64_t soft;      // the soft limit in bytes; 0 for none
    uint64_t used;      // bytes charged
    int64_t grace_end;  // when the soft limit starts to bind, in seconds since the epoch; 0 for not set
};

// Lowers figures (free and total bytes) to what the readings (one per
// plat_quota_kind) leave at now: the free bytes to the least any of them
// leaves, the total to that quota's limit. Returns the states packed.
int posix_weigh_quotas(const posix_quota_reading* readings, int64_t now, int64_t* figures);

// The plat_quota_state of kind in the states that posix_apply_quotas packed.
int posix_quota_state(int packed_states, int kind);

// Answers question about path within the time limit (prober.cpp), and keeps
// the error of a failed answer for plat_last_error. A question that the
// limit ended goes to the expiry handler, which ends the process.
void posix_ask(int question, const char* path, posix_answer* answer);

// Writes all n bytes to fd, going on after interruptions; 0, or the errno
// of the write that failed (process.cpp).
int posix_write_all(int fd, const char* bytes, size_t n);

// fd itself when it is above standard input, output and error, else a
// close-on-exec copy above them (fd is closed); -1 when none can be had.
// Should one of those three be closed, a descriptor the program opens must
// not take its number and receive what is written there (process.cpp).
int posix_clear_of_standard(int fd);

// The system's text for the errno value code, in out (size bytes, always
// terminated; error_texts.cpp).
void posix_error_text(int code, char* out, size_t size);

// Writes the decimal digits of value at out and returns their end; no
// terminator, and no C library, so that a prober may call it
// (error_texts.cpp).
char* posix_put_number(char* out, unsigned long value);

// Keeps code as the error that plat_last_error reports (process.cpp).
void posix_set_last_error(int code);

// The value of the environment variable name; null where it is not
// defined (process.cpp).
const char* posix_env_value(const char* name);

// The error of a question whose prober ended before it answered (killed,
// or gone for any other reason); beyond every errno value.
const int posix_error_prober_lost = 0x10000;

// The error of a question that was not asked since no prober could be
// started, with the errno value of the refusal in its low bits.
const int posix_error_no_prober = 0x20000;

// Makes the pages of the size bytes at start at once, where the kernel
// can (MADV_POPULATE_WRITE, Linux 5.14); elsewhere they fault as they are
// first written (process.cpp).
void posix_populate(void* start, size_t size);

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it
#endif

// Ends the run's probers, killed (under valgrind, told to end), and reaps
// those that end within a moment; one stuck in a call it cannot leave is
// left to the kernel (prober.cpp).
void posix_end_probers(void);

// The handoff over a sequence word, a count that only grows, between the
// caller and its probers (handoff.cpp). Adds n to word, which makes what
// was written before seen by whoever sees the new value, and wakes every
// waiter on it, in another process too, when the new value is at least
// wake_from; returns the new value.
int posix_handoff_post(int* word, int n, int wake_from);

// Waits until word holds a value other than from, and returns that value;
// -1 when deadline (CLOCK_MONOTONIC, absolute; null: none) passes first,
// -2 when the word cannot be waited on at all. Raw system calls only.
int posix_handoff_wait(int* word, int from, const struct timespec* deadline);

// Null but in tests, which make a post come into the one window of the
// wait: called after each read of the word, before the sleep on it.
extern void (*posix_handoff_window)(void);

// When a prober of an earlier run still waits on the volume of a question
// (its mark is held), the 'HH:MM:SS' it began to wait, local time; else
// null. path as the program names it; mount_id where path is a mount's
// root, else 0. The marks are read once a run, where they are kept
// (marks.cpp).
const char* posix_stuck_since(const char* path, uint64_t mount_id);

// Marks the volume of a question that the prober behind socket (pid) still
// waits on at the deadline, as having waited since began (seconds since the
// epoch): the mark is a lock that lives in the prober's socket, and so
// lasts exactly as long as the prober (marks.cpp).
void posix_mark_stuck(const char* path, uint64_t mount_id, int socket, long pid, int64_t began);

// Whether a question about path may be asked in the caller when no prober
// can be had: path is the mount point of a memory file system, reached
// through local file systems only, so no wait on a device or a daemon can
// hold it (marks.cpp).
int posix_safe_without_prober(const char* path);

// The reader of the mount table's text (/proc/self/mountinfo) as it comes,
// in pieces of any size: a line may straddle pieces, and no line is too
// long for it, since it keeps only the fields it gives (mounts.cpp).
const size_t posix_mount_type_size = plat_path_max + 1;
struct posix_mount_reader {
    plat_mount_visitor visit;
    void* context;
    int stopped;       // the visitor asked for no more
    int left_out;      // lines not visited: a mount point or type that did not fit, or no such line
    int left_out_error;
    int field;         // the field being read; past the optional fields' '-', type_field on
    size_t length;     // bytes of that field so far
    char first;        // its first byte
    int escape;        // -1, or the digits read of an octal escape ('\040')
    int escape_value;
    int too_long;      // the field being kept did not fit
    int device_part;   // 0 major, 1 minor, 2 neither (the field was ill-formed)
    unsigned long major, minor;
    size_t point_length, type_length;
    int quota_match;   // the bytes of "quota" just read in the file system's own options
    int quotas;        // and whether they name one
    char point[plat_path_max + 1];
    char type[posix_mount_type_size];
};

// Makes reader ready for a table's text, whose mounts go to visit.
void posix_mounts_begin(posix_mount_reader* reader, plat_mount_visitor visit, void* context);

// Reads n more bytes of the table, visiting each mount whose line ends in
// them; nonzero once the visitor has stopped the listing.
int posix_mounts_feed(posix_mount_reader* reader, const char* text, size_t n);

// Ends the table (a last line without its line end is taken too): PLAT_OK,
// or PLAT_FAILED with the error kept for plat_last_error when a line could
// not be visited whole (ENAMETOOLONG for a mount point or type beyond its
// room, EINVAL for a line that is no mount).
int posix_mounts_end(posix_mount_reader* reader);

// Nonzero for a file system of no blocks of its own, as df leaves out.
int posix_has_no_blocks(const char* type);

// Nonzero for a file system whose answers come over a network or from a
// process (FUSE), which /LOCAL leaves out.
int posix_is_remote(const char* type);

// Fills root, type, id and is_root of each question whose resolved path
// is given (resolved[i], null for none; its status PLAT_OK): the mount that
// holds it is the one on the longest mount point that leads to it, the
// last listed of several on that point. A text that does not fit its
// buffer makes the status PLAT_BAD_NAME. Reads the mount table once
// (mounts.cpp).
void posix_find_roots(plat_volume_question* questions, const char* const* resolved, int count);

// Null but in tests, which make a prober stall, end or hang on a chosen
// question: called by the prober with the index of each question of the
// run (from 0, in the order asked) before it asks it. It runs in the
// prober, so raw system calls only.
extern void (*posix_volume_hook)(int index);

// Follows the cursor over text written to standard output while it is a
// terminal (console.cpp).
void posix_follow_cursor(const char* bytes, size_t n);

// Puts the terminal back as it was before the program changed its mode;
// safe inside a signal handler (console.cpp).
void posix_restore_terminal(void);

#endif
