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

// The plat_status of a call that failed with the system's error: "not
// found" where the name leads nowhere, a name the system cannot take, or a
// refusal (files.cpp).
int win_status_of_error(unsigned long error);

// Answers request within the time limit (prober.cpp), and keeps the error
// of a failed answer for plat_last_error.
void win_ask(win_request* request);

// Keeps code as the error that plat_last_error reports (process.cpp).
void win_set_last_error(unsigned long code);

#endif
