// The POSIX layer's prober: the handoff over one futex word, which cannot
// lose a wake-up, and the prober as the program uses it: one prober takes
// every question of a run as it comes, and is reaped at the end.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "processes.h"

namespace {

// ---- The handoff ------------------------------------------------------------------

int word;
std::atomic<int> windows_seen;
std::atomic<int> post_window;  // the window the post is forced into
std::atomic<int> posted;

void post_answer(void)
{
    if (posted.exchange(1) == 0)
        posix_handoff_post(&word, 2);
}

// Called by the waiting side after each read of the word: the answer is
// posted from another thread, and has been stored and woken, before the
// waiting side goes on.
void post_in_window(void)
{
    if (windows_seen++ != post_window.load())
        return;
    std::thread poster(post_answer);
    poster.join();
}

struct timespec in_seconds(int seconds)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    return deadline;
}

// The answer is posted in each window between the waiting side's reads of
// the word and its sleep; where no such window comes, it is posted late.
// Every time the wait returns the answer at once: a wake-up lost to a post
// in a window would sleep until the deadline.
TEST(Handoff, APostInAnyWindowIsSeen)
{
    for (int window = 0; window < 3; window++) {
        word = 1;  // question 0 asked
        windows_seen = 0;
        posted = 0;
        post_window = window;
        posix_handoff_window = post_in_window;
        std::thread late([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            post_answer();
        });
        struct timespec deadline = in_seconds(20);
        auto start = std::chrono::steady_clock::now();
        int seen = posix_handoff_wait(&word, 1, &deadline);
        auto waited = std::chrono::steady_clock::now() - start;
        late.join();
        posix_handoff_window = nullptr;
        EXPECT_EQ(2, seen) << "window " << window;
        EXPECT_LT(waited, std::chrono::seconds(10)) << "window " << window;
    }
}

// A word that does not change is waited for until the deadline; one that
// the kernel cleared (an ended prober) is told at once.
TEST(Handoff, DeadlineAndEnd)
{
    word = 3;
    struct timespec past;
    clock_gettime(CLOCK_MONOTONIC, &past);
    past.tv_nsec = 0;
    EXPECT_EQ(-1, posix_handoff_wait(&word, 3, &past));
    word = 0;
    struct timespec deadline = in_seconds(20);
    EXPECT_EQ(0, posix_handoff_wait(&word, 3, &deadline));
}

// ---- The prober ---------------------------------------------------------------------

// Reaps whatever is left, so that each test starts with no child.
void reap_all(void)
{
    while (waitpid(-1, nullptr, 0) > 0) {
    }
}

// The questions of a run, whatever they come to, go to one prober, which is
// reaped at the end.
TEST(Prober, OneProberTakesEveryQuestion)
{
    reap_all();
    plat_set_time_limit(20, nullptr);
    EXPECT_EQ(PLAT_OK, plat_find_directory("c:"));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_path_exists("/drovek-no-such-path"));
    EXPECT_EQ((unsigned long)ENOENT, plat_last_error());
    EXPECT_EQ(PLAT_OK, plat_path_exists("/tmp"));
    int64_t free_bytes = -1, total_bytes = -1;
    ASSERT_EQ(PLAT_OK, plat_volume_space("/tmp", &free_bytes, &total_bytes));
    struct statvfs figures;
    ASSERT_EQ(0, statvfs("/tmp", &figures));
    EXPECT_EQ((int64_t)figures.f_blocks * (int64_t)figures.f_frsize, total_bytes);
    EXPECT_EQ(PLAT_NOT_FOUND, plat_find_directory("/drovek-no-such-path"));
    EXPECT_FALSE(plat_limit_by_alarm());
    if (children() < 0)
        GTEST_SKIP() << "no /proc/self/task/<pid>/children here to count the probers with";
    EXPECT_EQ(1, children());
    posix_end_prober(0);
    EXPECT_EQ(0, children());
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
}

// A prober that is gone refuses the question it held with an error of its
// own, never "not found", and the next question gets a new one.
TEST(Prober, ALostProberIsARefusal)
{
    reap_all();
    plat_set_time_limit(20, nullptr);
    ASSERT_EQ(PLAT_OK, plat_path_exists("/tmp"));
    std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
    pid_t pid = 0;
    if (!(list >> pid))
        GTEST_SKIP() << "no /proc/self/task/<pid>/children here to find the prober with";
    // Stopped, it holds the next question; killed, it ends without an answer.
    kill(pid, SIGSTOP);
    std::thread killer([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, SIGKILL);
    });
    EXPECT_EQ(PLAT_FAILED, plat_path_exists("/tmp"));
    killer.join();
    EXPECT_EQ((unsigned long)posix_error_prober_lost, plat_last_error());
    EXPECT_EQ(PLAT_OK, plat_path_exists("/tmp"));
    EXPECT_EQ(1, children());
    posix_end_prober(0);
    EXPECT_EQ(0, children());
}

// The temporary-location probe asks for drive C, whose root here is '/',
// and a run over the root file system asks whether '/' exists: a directory
// on any system. Neither needs a prober, which would cost the run a round
// trip. There is no other drive, and a name that only looks like the root
// is asked.
TEST(Prober, TheRootNeedsNoProber)
{
    posix_end_prober(0);
    reap_all();
    plat_set_time_limit(20, nullptr);
    EXPECT_EQ(PLAT_OK, plat_find_directory("c:"));
    EXPECT_EQ(PLAT_OK, plat_find_directory("C:"));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_find_directory("d:"));
    EXPECT_EQ((unsigned long)ENOENT, plat_last_error());
    for (const char* root : {"/", "\\", "c:\\", "C:/", "\\\\?\\c:\\", "\\\\?\\C:/"})
        EXPECT_EQ(PLAT_OK, plat_path_exists(root)) << root;
    if (children() < 0)
        GTEST_SKIP() << "no /proc/self/task/<pid>/children here";
    EXPECT_EQ(0, children());
    for (const char* other : {"d:\\", "\\\\?\\\\", "\\\\?\\d:\\", "\\\\"})
        EXPECT_EQ(PLAT_NOT_FOUND, plat_path_exists(other)) << other;
    EXPECT_EQ(1, children());
    posix_end_prober(0);
}

// Without a limit the questions are asked in this process.
TEST(Prober, NoneWithoutALimit)
{
    reap_all();
    plat_set_time_limit(0, nullptr);
    EXPECT_EQ(PLAT_OK, plat_path_exists("/tmp"));
    if (children() < 0)
        GTEST_SKIP() << "no /proc/self/task/<pid>/children here";
    EXPECT_EQ(0, children());
}

}  // namespace
