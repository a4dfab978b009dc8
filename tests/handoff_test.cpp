// The handoff over a sequence word (src/platform/posix/handoff.cpp), as the
// caller and a prober use it: each side writes a payload, posts, and waits
// for the other's post, round after round, with a bounded wait per round.
// Both sides run on one processor, so that a post and the other side's
// sleep interleave as the scheduler makes them: a wake before the store
// is lost there (the side woken reads the old value, and sleeps again),
// and a private futex wakes no one in a forked prober. A lost wake-up
// costs a round its bound, and fails it. Built with ThreadSanitizer
// (handoff_tsan_test), the rounds run between two threads, and a post or a
// wait without release and acquire order leaves the payload's write and
// read unordered, which the sanitizer reports.
#include <gtest/gtest.h>

#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/posix/posix.h"

namespace {

// What the two sides share: a word each side posts, and the payload each
// round hands over.
struct exchange {
    int question;   // posted by the caller
    int answer;     // posted by the prober
    long payload;   // written before each post, read after each wait
    int late;       // the round of the first wait that met its bound, plus 1
    int wrong;      // the round of the first payload not the one posted, plus 1
};

const int rounds = 3000;
const int bound_seconds = 2;

struct timespec in_seconds(int seconds)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += seconds;
    return t;
}

// One side: for each round, waits for the other's post (unless it opens),
// checks the payload, writes its own and posts. The caller opens.
void play(exchange* x, int* mine, int* theirs, int opens)
{
    for (int round = 0; round < rounds; round++) {
        if (!opens || round > 0) {
            struct timespec bound = in_seconds(bound_seconds), now;
            int expected = opens ? round : round + 1;
            int seen = posix_handoff_wait(theirs, expected - 1, &bound);
            clock_gettime(CLOCK_MONOTONIC, &now);
            // A wake-up lost sleeps until the bound, where the wait reads
            // the word once more: late, whatever it finds then.
            if (seen != expected || now.tv_sec > bound.tv_sec ||
                (now.tv_sec == bound.tv_sec && now.tv_nsec >= bound.tv_nsec)) {
                if (x->late == 0)
                    x->late = round + 1;
                return;
            }
            if (x->payload != 1000L * expected + (opens ? 2 : 1) && x->wrong == 0)
                x->wrong = round + 1;
        }
        x->payload = 1000L * (round + 1) + (opens ? 1 : 2);
        posix_handoff_post(mine, 1, 0);
    }
}

int prober_side(void* argument)
{
    exchange* x = (exchange*)argument;
    play(x, &x->answer, &x->question, 0);
    return 0;
}

// Keeps this process to the processor it runs on for the test's while.
class OneProcessor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, sched_getaffinity(0, sizeof kept, &kept));
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
        void* mapped = mmap(nullptr, sizeof(exchange), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(MAP_FAILED, mapped);
        x = new (mapped) exchange{0, 0, 0, 0, 0};
    }
    void TearDown() override
    {
        sched_setaffinity(0, sizeof kept, &kept);
        munmap(x, sizeof(exchange));
    }
    void expect_every_round(const char* way)
    {
        EXPECT_EQ(0, x->late) << way << ": the first round whose wake-up was lost";
        EXPECT_EQ(0, x->wrong) << way << ": the first round whose payload was not the one posted";
        EXPECT_EQ(rounds, x->question) << way;
        EXPECT_EQ(rounds, x->answer) << way;
    }
    cpu_set_t kept;
    exchange* x = nullptr;
};

#if !defined(__SANITIZE_THREAD__)

// A prober made as the program makes one that shares its memory.
TEST_F(OneProcessor, EveryRoundWithAClonedProber)
{
    static char stack[1 << 16];
    pid_t pid = clone(prober_side, stack + sizeof stack, CLONE_VM | SIGCHLD, x);
    ASSERT_GT(pid, 0);
    play(x, &x->question, &x->answer, 1);
    if (x->late != 0)
        kill(pid, SIGKILL);
    ASSERT_EQ(pid, waitpid(pid, nullptr, 0));
    expect_every_round("cloned");
}

// A forked prober shares only the mapping the words lie in.
TEST_F(OneProcessor, EveryRoundWithAForkedProber)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        prober_side(x);
        _exit(0);
    }
    play(x, &x->question, &x->answer, 1);
    if (x->late != 0)
        kill(pid, SIGKILL);
    ASSERT_EQ(pid, waitpid(pid, nullptr, 0));
    expect_every_round("forked");
}

// A post that comes after the waiting side has read the word, and before
// it sleeps, is seen at once; a word that does not move is waited for
// until the deadline.
TEST(Handoff, APostInTheWindowIsSeenAndTheDeadlineHolds)
{
    static int word;
    static std::atomic<int> windows;
    word = 5;
    windows = 0;
    posix_handoff_window = [] {
        if (windows++ == 0)
            std::thread([] { posix_handoff_post(&word, 1, 0); }).join();
    };
    struct timespec bound = in_seconds(20);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(6, posix_handoff_wait(&word, 5, &bound));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    posix_handoff_window = nullptr;
    struct timespec past;
    clock_gettime(CLOCK_MONOTONIC, &past);
    EXPECT_EQ(-1, posix_handoff_wait(&word, 6, &past));
    EXPECT_EQ(7, posix_handoff_post(&word, 1, INT_MAX));
}

#endif

// The same rounds between two threads, as a cloned prober shares memory;
// built with ThreadSanitizer, an order weaker than release and acquire is
// reported as a race on the payload.
TEST_F(OneProcessor, EveryRoundBetweenThreads)
{
    std::thread prober([this] { prober_side(x); });
    play(x, &x->question, &x->answer, 1);
    if (x->late != 0)
        posix_handoff_post(&x->question, rounds, 0);  // lets the other side run out
    prober.join();
    expect_every_round("threads");
}

}  // namespace
