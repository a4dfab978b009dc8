// The time limit on questions to the file system.
#include "platform/posix/posix.h"

namespace {

int limit_seconds = 0;
plat_expiry_handler on_expiry = nullptr;

}  // namespace

void plat_set_time_limit(int seconds, plat_expiry_handler handler)
{
    limit_seconds = seconds;
    on_expiry = handler;
}

void posix_ask(int question, const char* path, posix_answer* answer)
{
    posix_answer_question(question, path, answer);
    if (answer->status == PLAT_FAILED)
        posix_set_last_error(answer->error);
}
