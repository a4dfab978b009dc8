// A sitting of questions about volumes, as the program holds one: each
// question appended in turn, then all awaited.
#ifndef DROVEK_TESTS_SITTING_H
#define DROVEK_TESTS_SITTING_H

#include "platform/platform.h"

inline void ask_in_one_sitting(plat_volume_question* questions, int count)
{
    for (int i = 0; i < count; i++)
        plat_ask_volume(&questions[i]);
    plat_await_volumes();
}

#endif
