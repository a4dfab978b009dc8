// The time limit on questions to the file system.
#include "platform/platform.h"

namespace {

int limit_seconds = 0;
plat_expiry_handler on_expiry = nullptr;

}  // namespace

void plat_set_time_limit(int seconds, plat_expiry_handler handler)
{
    limit_seconds = seconds;
    on_expiry = handler;
}
