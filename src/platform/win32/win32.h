// What the parts of the Windows layer share: the questions to the file
// system as the worker thread asks them, and the error of the seam.
#ifndef DROVEK_WIN32_H
#define DROVEK_WIN32_H

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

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
    int64_t figures[2];   // free and total bytes
};

// Answers request on the calling thread (files.cpp).
void win_answer_question(win_request* request);

// The UTF-16 form of path that the system takes at its length: a '\\?\'
// path as it is; else the absolute form, in the '\\?\' form when it
// reaches MAX_PATH. Null, with the reason in *error, when there is none.
// The text lives in a buffer of files.cpp until the next question.
const wchar_t* win_system_path(const char* path, unsigned long* error);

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
// form, case ignored, a trailing backslash or none (volumes.cpp).
int win_names_root(const wchar_t* full_path, const wchar_t* root);

// The id of the volume whose root (in root form) is root: a hash of its
// volume GUID name where the system gives one, else of the upper-cased
// root (volumes.cpp).
uint64_t win_root_id(const wchar_t* root);

// The plat_status of a call that failed with the system's error: "not
// found" where the name leads nowhere, a name the system cannot take, or a
// refusal (files.cpp).
int win_status_of_error(unsigned long error);

// Answers request within the time limit (prober.cpp), and keeps the error
// of a failed answer for plat_last_error.
void win_ask(win_request* request);

// Names subject (null: none) as the question being asked, for an
// interrupt to name; for questions asked outside win_ask (prober.cpp).
void win_asking(const char* subject);

// Keeps code as the error that plat_last_error reports (process.cpp).
void win_set_last_error(unsigned long code);

#endif
