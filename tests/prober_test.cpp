// The POSIX layer's probers as the program uses them: single questions and
// sittings of many through one mailbox, and the faults a prober meets:
// death while idle or mid-answer, a stall that a new prober takes over
// from, a cut prober that takes nothing more, volumes that never answer,
// a run past its stack. The faults are made through posix_volume_hook, as
// a hung FUSE volume would make them; tests/e2e/prober.py has real ones.
#include <gtest/gtest.h>

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "platform/posix/raw.h"
#include "processes.h"
#include "sitting.h"

namespace {

// The processes this one has made and not yet reaped.
std::vector<pid_t> child_pids(void)
{
    std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
    std::vector<pid_t> pids;
    pid_t pid;
    while (list >> pid)
        pids.push_back(pid);
    return pids;
}

// Whether pid has ended (a zombie, or gone).
bool has_ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
}

template <class Condition>
bool wait_for(Condition condition, int seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// ---- Single questions -----------------------------------------------------------------

class Probers : public ::testing::Test {
protected:
    void SetUp() override
    {
        posix_end_probers();
        ASSERT_EQ(0, children());
    }
    void TearDown() override
    {
        posix_volume_hook = nullptr;
        posix_end_probers();
        EXPECT_EQ(0, children()) << "a prober was left behind";
    }
};

// The questions of a run, whatever they come to, go to one prober, which
// is reaped at the end; a missing path is not found, never refused.
TEST_F(Probers, OneProberTakesEveryQuestion)
{
    plat_set_time_limit(20, nullptr);
    EXPECT_EQ(PLAT_NOT_FOUND, plat_path_exists("/drovek-no-such-path"));
    EXPECT_EQ((unsigned long)ENOENT, plat_last_error());
    EXPECT_EQ(PLAT_OK, plat_path_exists("/tmp"));
    int64_t free_bytes = -1, total_bytes = -1;
    ASSERT_EQ(PLAT_OK, plat_volume_space("/tmp", &free_bytes, &total_bytes));
    struct statvfs figures;
    ASSERT_EQ(0, statvfs("/tmp", &figures));
    EXPECT_EQ((int64_t)figures.f_blocks * (int64_t)figures.f_frsize, total_bytes);
    EXPECT_EQ(PLAT_NOT_FOUND, plat_find_directory("/drovek-no-such-path"));
    EXPECT_EQ(1, children());
}

// The temporary-location probe asks for drive C, whose root here is '/',
// and a run over the root file system asks whether '/' exists: neither
// needs a prober. There is no other drive, and a name that only looks like
// the root is asked.
TEST_F(Probers, TheRootNeedsNoProber)
{
    plat_set_time_limit(20, nullptr);
    EXPECT_EQ(PLAT_OK, plat_find_directory("c:"));
    EXPECT_EQ(PLAT_OK, plat_find_directory("C:"));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_find_directory("d:"));
    EXPECT_EQ((unsigned long)ENOENT, plat_last_error());
    for (const char* root : {"/", "\\", "c:\\", "C:/", "\\\\?\\c:\\", "\\\\?\\C:/"})
        EXPECT_EQ(PLAT_OK, plat_path_exists(root)) << root;
    EXPECT_EQ(0, children());
    for (const char* other : {"d:\\", "\\\\?\\\\", "\\\\?\\d:\\", "\\\\"})
        EXPECT_EQ(PLAT_NOT_FOUND, plat_path_exists(other)) << other;
    EXPECT_EQ(1, children());
}

// Without a limit the questions are asked in this process, single or in a
// sitting.
TEST_F(Probers, NoneWithoutALimit)
{
    plat_set_time_limit(0, nullptr);
    EXPECT_EQ(PLAT_OK, plat_path_exists("/tmp"));
    plat_volume_question q[2];
    memset(q, 0, sizeof q);
    q[0].path = "/";
    q[1].path = "/drovek-no-such-path";
    ask_in_one_sitting(q, 2);
    EXPECT_EQ(PLAT_OK, q[0].status);
    EXPECT_EQ(PLAT_NOT_FOUND, q[1].status);
    EXPECT_EQ(0, children());
}

// ---- Faults ----------------------------------------------------------------------------

// What the probers did, in memory they share with this test however they
// were made (a fork writes its own copy of everything else).
struct fault_plan {
    char stalls[600];    // 1 for each question to stall on, for stall_ms
    long stall_ms;
    long slow_us;        // how long every question takes
    int end_at;          // a question on which the prober ends at once; -1, none
    int overflow_at;     // a question on which a prober on a stack of its own runs past it; -1, none
    const char* test_stack;  // a byte of the test's own stack
    int overflowed;      // the prober was on a stack of its own there, and ran past it
    int first;           // the run's index of the sitting's first question
    pid_t answered_by[600];
};

fault_plan* plan = nullptr;

// Takes about 4 KB of stack a level, depth levels deep.
__attribute__((noinline)) int go_deep(int depth)
{
    volatile char pad[4000];
    pad[0] = (char)depth;
    pad[sizeof pad - 1] = pad[0];
    return depth == 0 ? pad[0] : go_deep(depth - 1) + pad[sizeof pad - 1];
}

// Called by a prober before each question of the run: raw system calls only.
void fault_hook(int run_index)
{
    int index = run_index - plan->first;
    if (index < 0 || index >= (int)std::size(plan->answered_by))
        return;
    plan->answered_by[index] = (pid_t)posix_raw(SYS_getpid);
    if (index == plan->end_at)
        posix_raw(SYS_exit_group, 9);
    char here = 0;
    long distance = &here - plan->test_stack;
    if (index == plan->overflow_at && (distance > (1L << 24) || distance < -(1L << 24))) {
        plan->overflowed = 1;  // a clone on a stack of 64 KB (a forked prober runs on the test's)
        go_deep(100 + here);
    }
    if (plan->slow_us > 0) {
        struct timespec pause = {0, plan->slow_us * 1000};
        posix_raw(SYS_nanosleep, (long)&pause, 0);
    }
    if (plan->stalls[index]) {
        struct timespec pause = {plan->stall_ms / 1000, (plan->stall_ms % 1000) * 1000000};
        posix_raw(SYS_nanosleep, (long)&pause, 0);
    }
}

class Faults : public Probers {
protected:
    void SetUp() override
    {
        Probers::SetUp();
        prepare();
    }
    void TearDown() override
    {
        Probers::TearDown();
        munmap(plan, sizeof(fault_plan));
    }
    // A plan of no faults, and a sitting of count questions to come: the
    // index of its first among the run's questions is learnt from one
    // question asked before.
    void prepare()
    {
        if (plan != nullptr)
            munmap(plan, sizeof(fault_plan));
        void* shared = mmap(nullptr, sizeof(fault_plan), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(MAP_FAILED, shared);
        plan = new (shared) fault_plan{{}, 0, 0, -1, -1, nullptr, 0, 0, {}};
        plat_set_time_limit(20, nullptr);
        posix_volume_hook = [](int index) { plan->first = index + 1; };
        ASSERT_EQ(PLAT_OK, plat_path_exists("/tmp"));
        // A forked prober keeps the hook it was made with: the sitting's
        // are made anew.
        posix_end_probers();
        posix_volume_hook = fault_hook;
        count = 40;
        for (int i = 0; i < most; i++) {
            memset(&questions[i], 0, sizeof questions[i]);
            questions[i].path = i % 2 == 0 ? "/" : "/tmp";
        }
    }
    // Asks count questions in one sitting within seconds; how long it took.
    std::chrono::milliseconds ask(int seconds)
    {
        plat_set_time_limit(seconds, nullptr);
        auto start = std::chrono::steady_clock::now();
        ask_in_one_sitting(questions, count);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    static const int most = 600;
    int count = 40;
    plat_volume_question questions[most];
};

// A fault on some questions of a sitting, and what the sitting comes to:
// those questions late, or refused as lost, and every other one answered,
// within a bound far below the time limit where it is not reached.
struct fault_row {
    const char* name;
    int count;
    int limit;
    std::vector<int> stalls;
    long stall_ms;
    int end_at;
    std::vector<int> late;
    std::vector<int> lost;
};

const std::vector<int> forty = [] {
    std::vector<int> v;
    for (int i = 10; i < 50; i++)
        v.push_back(i);
    return v;
}();

const fault_row fault_rows[] = {
    // A slow volume keeps its question, and a new prober takes the rest.
    {"stall", 40, 20, {5}, 500, -1, {}, {}},
    // Volumes that never answer are late alone, at either end too.
    {"hangs", 40, 1, {0, 17, 18, 39}, 60000, -1, {0, 17, 18, 39}, {}},
    // Many questions, asked side by side: hangs anywhere are late alone.
    {"hangs among many", 600, 1, {0, 299, 300, 599}, 60000, -1, {0, 299, 300, 599}, {}},
    // More volumes that never answer than a run's probers were once.
    {"forty hangs", 100, 5, forty, 60000, -1, forty, {}},
    // A prober that ends mid-answer loses that question only.
    {"death mid-answer", 40, 20, {}, 0, 7, {}, {7}},
    {"death at the first", 40, 20, {}, 0, 0, {}, {0}},
};

TEST_F(Faults, EachFaultCostsItsQuestionsOnly)
{
    for (const fault_row& row : fault_rows) {
        posix_end_probers();
        prepare();
        count = row.count;
        for (int k : row.stalls)
            plan->stalls[k] = 1;
        plan->stall_ms = row.stall_ms;
        plan->end_at = row.end_at;
        auto took = ask(row.limit);
        for (int i = 0; i < count; i++) {
            int late = std::count(row.late.begin(), row.late.end(), i) > 0;
            int lost = std::count(row.lost.begin(), row.lost.end(), i) > 0;
            EXPECT_EQ(late ? PLAT_LATE : lost ? PLAT_FAILED : PLAT_OK, questions[i].status) << row.name << ": " << i;
            if (lost) {
                EXPECT_EQ((unsigned long)posix_error_prober_lost, questions[i].error) << row.name;
            }
        }
        EXPECT_LT(took, std::chrono::seconds(row.late.empty() ? 10 : row.limit + 8)) << row.name;
    }
}

// After a stall the questions go on in a new prober at once (a takeover);
// the stalled one is cut: it answers its question, takes no other one,
// and ends by itself.
TEST_F(Faults, AStalledProberIsTakenOverAndCut)
{
    plan->stalls[5] = 1;
    plan->stall_ms = 500;
    ask(20);
    for (int i = 0; i < count; i++)
        EXPECT_EQ(PLAT_OK, questions[i].status) << i;
    pid_t stalled = plan->answered_by[5];
    EXPECT_NE(0, stalled);
    EXPECT_NE(stalled, plan->answered_by[6]) << "the questions after a stall go to a new prober";
    for (int i = 6; i < count; i++)
        EXPECT_NE(stalled, plan->answered_by[i]) << "the cut prober took question " << i;
    EXPECT_TRUE(wait_for([&] { return has_ended(stalled); }, 10)) << "the cut prober did not end";
}

// A prober that ends between questions is seen to have ended: the next
// question goes to a new one at once, never waits for the limit.
TEST_F(Faults, DeathWhileIdle)
{
    ASSERT_EQ(PLAT_OK, plat_path_exists("/tmp"));
    plan->first++;
    std::vector<pid_t> probers = child_pids();
    ASSERT_EQ(1u, probers.size());
    kill(probers[0], SIGKILL);
    ASSERT_TRUE(wait_for([&] { return has_ended(probers[0]); }, 10));
    count = 3;
    auto took = ask(20);
    for (int i = 0; i < count; i++)
        EXPECT_EQ(PLAT_OK, questions[i].status) << i;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_NE(probers[0], plan->answered_by[0]);
    EXPECT_EQ(PLAT_OK, plat_path_exists("/tmp"));
}

// The caller's affinity stays its own, and questions that one prober does
// not keep up with are asked by probers side by side, which between them
// may run on every processor the caller may run on.
TEST_F(Faults, TheCallersAffinityStaysItsOwn)
{
    cpu_set_t before, after;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof before, &before));
    ASSERT_EQ(PLAT_OK, plat_path_exists("/tmp"));
    ASSERT_EQ(0, sched_getaffinity(0, sizeof after, &after));
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
    count = 300;
    plan->slow_us = 1000;
    ask(20);
    for (int i = 0; i < count; i++)
        ASSERT_EQ(PLAT_OK, questions[i].status) << i;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof after, &after));
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
    cpu_set_t reach;
    CPU_ZERO(&reach);
    for (pid_t pid : child_pids()) {
        cpu_set_t one;
        ASSERT_EQ(0, sched_getaffinity(pid, sizeof one, &one));
        CPU_OR(&reach, &reach, &one);
    }
    EXPECT_TRUE(CPU_EQUAL(&before, &reach)) << "the probers may run on " << CPU_COUNT(&reach) << " of "
                                           << CPU_COUNT(&before) << " processors";
    EXPECT_EQ(std::min(CPU_COUNT(&before), 4), children());
}

// A prober that runs past its stack ends there, as one that ends does: it
// writes over nothing below, the caller's memory among it.
TEST_F(Faults, RunningPastTheStackLosesOneQuestionOnly)
{
    char mark = 0;
    plan->test_stack = &mark;
    plan->overflow_at = 3;
    ask(20);
    for (int i = 0; i < count; i++)
        EXPECT_EQ(i == 3 && plan->overflowed ? PLAT_FAILED : PLAT_OK, questions[i].status) << i;
}

// A single question that its prober loses is refused with an error of its
// own, never taken for "not found"; the next one gets a new prober.
TEST_F(Faults, ASingleQuestionLostIsARefusal)
{
    plan->end_at = 0;
    EXPECT_EQ(PLAT_FAILED, plat_path_exists("/tmp"));
    EXPECT_EQ((unsigned long)posix_error_prober_lost, plat_last_error());
    EXPECT_EQ(PLAT_OK, plat_path_exists("/tmp"));
}

}  // namespace
