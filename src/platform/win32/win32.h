// What the parts of the Windows layer share: the questions to the file
// system as the worker thread asks them, the volumes' questions as many
// workers ask them, and the error of the seam.
#ifndef DROVEK_WIN32_H
#define DROVEK_WIN32_H

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"
#include "platform/win32/utf16.h"

// The questions that can touch a volume.
enum win_question {
    ask_exists,          // plat_path_exists
    ask_find_directory,  // plat_find_directory
    ask_free_user,       // plat_disk_free_user
    ask_volume_space     // plat_volume_space
};

// A question to the file system and what it came to.
struct win_request {
    int question;         // a win_question
    const char* path;     // UTF-8, as the program passed it
    int status;           // a plat_status
    unsigned long error;  // the system's error when status is not PLAT_OK
    int64_t figures[3];   // free bytes for the caller, total bytes, and (win_free_user) free bytes for anyone
};

// Answers request on the calling thread (files.cpp).
void win_answer_question(win_request* request);

// Converts the UTF-8 path into out (utf16_path_size units); false, with
// the reason in *error, when it is no UTF-8 or too long (files.cpp).
int win_path_to_utf16(const char* path, wchar_t* out, unsigned long* error);

// Where the system form of a path is made, by whichever thread asks.
struct win_path_buffers {
    wchar_t absolute[utf16_path_size];
    wchar_t long_form[utf16_path_size];
};

// The form of the UTF-16 path that the system takes at its length: a
// '\\?\' path as it is; else the absolute form, in the '\\?\' form when it
// reaches MAX_PATH, in buffers. Null, with the reason in *error, when
// there is none (files.cpp).
const wchar_t* win_system_form(const wchar_t* path, win_path_buffers* buffers, unsigned long* error);

// Answers request with the free bytes available to the caller and the
// total bytes of the volume whose root is root, from GetDiskFreeSpaceExW;
// PLAT_MISSING where the call cannot be looked up (files.cpp).
void win_free_user(const wchar_t* root, win_request* request);

// The form of a volume's root (or of a full path) as labels show it and
// roots are compared, in out (size units): without the '\\?\' prefix of a
// drive path ('\\?\UNC\s\x' as '\\s\x'), the drive letter upper-cased,
// ending in one backslash. utf_no_room, out left empty, when it does not
// fit (volumes.cpp).
int win_root_form(const wchar_t* path, wchar_t* out, size_t size);

// Nonzero when the full path names the root itself: equal to it in root
// form, case ignored, with a trailing backslash or none (volumes.cpp).
int win_names_root(const wchar_t* full_path, const wchar_t* root);

// The id of the volume whose root is root (in root form; system_root, the
// same as the system takes it at its length): a hash of its volume GUID
// name where the system gives one, else of the upper-cased root
// (volumes.cpp).
uint64_t win_root_id(const wchar_t* root, const wchar_t* system_root);

// The longest file-system name the system gives, with its terminator.
const size_t win_type_size = 261;

// A question of a sitting (plat_ask_volume) as one thread answers it: texts of its
// own, so that a thread that is given up on writes nowhere else.
struct win_volume_answer {
    wchar_t path[utf16_path_size];  // in: the path asked about
    int root_asked;                 // in: whether root, type and id are wanted
    int status;                     // a plat_status
    unsigned long error;
    int is_root;
    uint64_t id;
    int64_t free_bytes, total_bytes, unused_bytes;
    wchar_t root[utf16_path_size];  // in root form
    wchar_t type[win_type_size];
};

// Answers answer on the calling thread (volumes.cpp).
void win_answer_volume(win_volume_answer* answer);

// Fills question from answer, its texts into the caller's buffers: a text
// that does not fit refuses the question, never comes cut (volumes.cpp).
void win_deliver_volume(const win_volume_answer* answer, plat_volume_question* question);

// The plat_status of a call that failed with the system's error: "not
// found" where the name leads nowhere, a name the system cannot take, or a
// refusal (files.cpp).
int win_status_of_error(unsigned long error);

// Answers request within the time limit (prober.cpp), and keeps the error
// of a failed answer for plat_last_error.
void win_ask(win_request* request);

// Nonzero once a question was given up on while a thread still asks it
// (prober.cpp): the process then ends without waiting for that thread.
int win_question_abandoned(void);

// Keeps code as the error that plat_last_error reports (process.cpp).
void win_set_last_error(unsigned long code);

#endif
