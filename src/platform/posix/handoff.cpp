// The handoff between the caller and its probers: sequence words that one
// side adds to and the other sleeps on, in memory both see (shared by a
// clone, or a MAP_SHARED mapping for a forked prober).
//
// A post stores first and wakes after, with release order, so that what
// was written before it is seen by whoever sees the new value; a wait
// reads with acquire order, and sleeps only while the word still holds the
// value it knows: the kernel compares the word before it sleeps, so a post
// that comes between the read and the sleep makes the sleep return at once.
// The wake is never a private futex: a forked prober shares the word through
// a mapping, not through its address space, and a private wake would reach
// no one there. Raw system calls only (raw.h), for a prober that shares the
// caller's memory.
#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <time.h>

#include "platform/posix/posix.h"
#include "platform/posix/raw.h"

void (*posix_handoff_window)(void) = nullptr;
void (*posix_volume_hook)(int index) = nullptr;

int posix_handoff_post(int* word, int n, int wake_from)
{
    int value = __atomic_add_fetch(word, n, __ATOMIC_RELEASE);
    if (value >= wake_from)
        posix_raw(SYS_futex, (long)word, FUTEX_WAKE, INT_MAX);
    return value;
}

int posix_handoff_wait(int* word, int from, const struct timespec* deadline)
{
    for (;;) {
        int seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
        if (seen != from)
            return seen;
        if (posix_handoff_window != nullptr)
            posix_handoff_window();
        long waited = posix_raw(SYS_futex, (long)word, FUTEX_WAIT_BITSET, from, (long)deadline, 0,
                                FUTEX_BITSET_MATCH_ANY);
        if (waited == -ETIMEDOUT) {
            seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
            return seen != from ? seen : -1;
        }
        if (waited < 0 && waited != -EAGAIN && waited != -EINTR)
            return -2;  // the word cannot be waited on at all
    }
}
