// What the parts of the POSIX layer share: the questions to the file
// system as the prober asks them, and the terminal's way back.
#ifndef DROVEK_POSIX_H
#define DROVEK_POSIX_H

#include <stddef.h>
#include <stdint.h>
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
};

// The bytes of the room a question needs for the native form of its path.
const size_t posix_native_size = plat_path_max + 1;

// Answers question about path in this process, with native (of
// posix_native_size bytes) as its room. It makes raw system calls only and
// touches no other memory, so that a prober sharing this process's memory
// can ask while the caller goes on (files.cpp).
void posix_answer_question(int question, const char* path, posix_answer* answer, char* native);

// Lowers the free and total bytes of answer, the volume's figures for
// native, to what the quotas that bind the caller leave, and packs how each
// quota stood into answer->error; raw system calls only, like
// posix_answer_question. native is changed for the while only (quota.cpp).
void posix_apply_quotas(char* native, posix_answer* answer);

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
// the error of a failed answer for plat_last_error.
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

// The error of a question whose prober ended before it answered (killed,
// or gone for any other reason); beyond every errno value.
const int posix_error_prober_lost = 0x10000;

// Ends the prober in service, if one was started, and reaps it: it waits
// for a question, so it ends at once (prober.cpp).
void posix_end_prober(void);

// The handoff between the caller and its prober over one futex word
// (prober.cpp). Waits until word holds a value other than from, and
// returns that value; -1 when deadline (CLOCK_MONOTONIC, absolute; null:
// none) passes first, and 0 when the word cannot be waited on at all (as
// when the other side has ended). Raw system calls only.
int posix_handoff_wait(int* word, int from, const struct timespec* deadline);

// Stores value in word and wakes one waiter on it, in another process too.
void posix_handoff_post(int* word, int value);

// Null but in tests, which make it post into the one window of the wait:
// called after each read of the word, before the wait on it.
extern void (*posix_handoff_window)(void);

// Follows the cursor over text written to standard output while it is a
// terminal (console.cpp).
void posix_follow_cursor(const char* bytes, size_t n);

// Puts the terminal back as it was before the program changed its mode;
// safe inside a signal handler (console.cpp).
void posix_restore_terminal(void);

#endif
