// The time limit on questions to the file system.
//
// A thread cannot guard these calls: a process is not reaped while any of
// its threads is in an uninterruptible wait, and a FUSE request that its
// daemon has already read (sshfs, rclone on a dead network), or a dying
// disk, waits out even SIGKILL. So the process that the caller waits for
// never asks itself. A prober process asks the system and hands each answer
// back; the caller waits for each answer until its deadline.
//
// One transport: a room of the prober's own that holds the question, the
// answer and one futex word, `turn`. A prober made with clone(CLONE_VM)
// shares all of this process's memory, which saves the cost of copying it,
// and its room is a private mapping; a forked one shares only its room, a
// MAP_SHARED mapping (shared anonymous memory costs about 300 µs a run more
// to set up and take down in this virtual machine, so a clone does without
// it). The protocol is the same for both. turn tells the whole state of the
// handoff:
//
//   2k + 1   question k is in the room; the prober owes its answer
//   2k + 2   answer k is in the room; the prober waits for question k + 1
//   0        the prober ended while it owed an answer: the SIGCHLD
//            handler clears the word and wakes whoever waits on it (the
//            kernel would clear it for a clone, but not in a forked
//            prober's own address space)
//
// Each side writes what it hands over, then turn (release), then wakes the
// other; each side waits for turn to leave the value it knows, and reads it
// once per round. The futex call compares the word with that value in the
// kernel, so a post that comes after the read and before the sleep makes
// the sleep return at once: no wake-up can be lost (posix_handoff_wait).
//
// The run hands each question over as it has it, and the prober waits for
// the next. When an answer does not come by its deadline, the prober is
// sent SIGKILL, reaped if it ends at once, and else left to the kernel with
// its room, which nothing else uses again: a prober stuck in a call it
// cannot leave may still write there when the call returns. A question
// after that gets a new prober and a new room (the run ends at the first
// expiry today; a run over many volumes would go on). The prober holds none
// of the caller's descriptors, keeps its signals blocked, and dies with the
// caller (PR_SET_PDEATHSIG).
//
// Sharing this process's memory, thread-local storage and errno included,
// the prober makes raw system calls only (raw.h) and writes nothing but its
// room, its stack included. It is forked instead where such a clone is
// refused (a seccomp filter), under valgrind (which ends a program that
// makes one) and in sanitizer builds (whose runtimes keep state in
// thread-local storage).
//
// Where no prober can be started at all (a pids limit, RLIMIT_NPROC, a
// filter refusing every clone and fork), the questions are asked directly
// under alarm(): SIGALRM, at its default action, ends the process when a
// question does not return in time, so that no wait is ever unbounded and
// no hung run ends as if it had an answer.
#include <errno.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/posix.h"
#include "platform/posix/raw.h"

#if DROVEK_HAVE_VALGRIND_H
#include <valgrind/valgrind.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DROVEK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define DROVEK_SANITIZED 1
#endif
#endif
#ifndef DROVEK_SANITIZED
#define DROVEK_SANITIZED 0
#endif

void (*posix_handoff_window)(void) = nullptr;

namespace {

// Room for a path the system accepts, with a drive prefix ('\\?\c:') that
// the prober takes off.
const size_t longest_subject = plat_path_max + 8;

// All that a prober reads and writes: the small, busy parts first, so
// that a run touches few pages of it.
struct prober_room {
    int turn;      // the futex word (see above)
    int question;  // a posix_question
    long caller;   // the process the prober serves
    posix_answer answer;
    char path[longest_subject + 1];
    char native[posix_native_size];
    alignas(16) char stack[1 << 16];
};

int limit_seconds = 0;
plat_expiry_handler on_expiry = nullptr;

prober_room* room = nullptr;  // the room of the prober in service
pid_t prober = -1;
int asked = 0;              // questions handed to it so far
int clone_refused = 0;      // the system refused a prober that shares memory
int no_prober = 0;          // none can be started: questions are asked directly
int limit_by_alarm = 0;     // that is why the limit is kept by SIGALRM
char direct_native[posix_native_size];

// ---- The handoff ------------------------------------------------------------------

// Wakes whoever waits on word. Not a private futex: a forked prober shares
// the word through the mapping, not through its address space.
void wake(int* word)
{
    posix_raw(SYS_futex, (long)word, FUTEX_WAKE, 1);
}

// ---- The prober -------------------------------------------------------------------

// Closes every descriptor.
void close_all(void)
{
    if (posix_raw(SYS_close_range, 0, ~0U, 0) != -ENOSYS)
        return;
    struct rlimit64 limit = {65536, 65536};
    posix_raw(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, (long)&limit);
    for (rlim64_t fd = 0; fd < limit.rlim_cur && fd < 65536; fd++)
        posix_raw(SYS_close, (long)fd);
}

// The prober's life: it keeps none of the caller's descriptors, dies with
// the caller, and answers each question as it comes until it is killed.
// Signals stay blocked, as the caller left them, so that no handler of the
// caller's ever runs here.
int serve(void* argument)
{
    prober_room* r = (prober_room*)argument;
    close_all();
    posix_raw(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    if (posix_raw(SYS_getppid) != r->caller)
        posix_raw(SYS_exit_group, 0);  // the caller is gone already
    int seen = __atomic_load_n(&r->turn, __ATOMIC_ACQUIRE);
    for (;;) {
        if (seen % 2 == 1) {
            posix_answer_question(r->question, r->path, &r->answer, r->native);
            posix_handoff_post(&r->turn, seen + 1);
            seen++;
        }
        seen = posix_handoff_wait(&r->turn, seen, nullptr);
    }
}

int running_under_valgrind(void)
{
#if DROVEK_HAVE_VALGRIND_H
    return RUNNING_ON_VALGRIND != 0;
#else
    return 0;  // cannot be told: such a build ends there at its first clone
#endif
}

int may_share_memory(void)
{
    return posix_raw_is_private && !DROVEK_SANITIZED && !clone_refused && !running_under_valgrind();
}

// Makes a prober for r, by a clone that shares this process's memory where
// shares, else by fork, and puts it in service; its pid, or -1. The prober
// is made on the processor this process runs on, and this process stays
// there while the prober serves it: each handoff then switches between the
// two on one processor, without waking another, which in a virtual machine
// costs more than all that the prober does (about 400 µs a run, measured
// side by side).
pid_t make_prober(prober_room* r, int shares)
{
    sigset_t all, kept;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &kept);
    cpu_set_t anywhere, here;
    int cpu = sched_getcpu();
    int pinned = 0;
    if (cpu >= 0 && sched_getaffinity(0, sizeof anywhere, &anywhere) == 0) {
        CPU_ZERO(&here);
        CPU_SET(cpu, &here);
        pinned = sched_setaffinity(0, sizeof here, &here) == 0;
    }
    pid_t pid = -1;
    if (shares) {
        pid = clone(serve, r->stack + sizeof r->stack, CLONE_VM | SIGCHLD, r);
    } else {
        pid = fork();
        if (pid == 0)
            serve(r);
    }
    if (pinned && pid < 0)
        sched_setaffinity(0, sizeof anywhere, &anywhere);
    if (pid > 0) {
        __atomic_store_n(&room, r, __ATOMIC_RELEASE);
        __atomic_store_n(&prober, pid, __ATOMIC_RELEASE);
    }
    sigprocmask(SIG_SETMASK, &kept, nullptr);
    return pid;
}

// ---- The caller ---------------------------------------------------------------------

// When the prober in service ends while it owes an answer, its word goes
// to 0 and the caller wakes: a posted answer is never taken back.
// Signals are blocked from before the prober is made until it is known as
// the one in service (make_prober), so no end of it goes unseen.
void prober_ended(int, siginfo_t* info, void*)
{
    pid_t in_service = __atomic_load_n(&prober, __ATOMIC_ACQUIRE);
    prober_room* r = __atomic_load_n(&room, __ATOMIC_ACQUIRE);
    if (info->si_pid != in_service || r == nullptr)
        return;
    int seen = __atomic_load_n(&r->turn, __ATOMIC_ACQUIRE);
    if (seen % 2 == 1 && __atomic_compare_exchange_n(&r->turn, &seen, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        wake(&r->turn);
}

// Has SIGCHLD call prober_ended, and lets it through, once.
void watch_probers(void)
{
    static int watching = 0;
    if (watching)
        return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = prober_ended;
    action.sa_flags = SA_SIGINFO | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, nullptr);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_UNBLOCK, &child, nullptr);
    watching = 1;
}

// Puts question about path in a room: the first question of a new prober,
// or the next one of the prober in service. The path fits (posix_ask).
void fill_room(prober_room* r, int question, const char* path)
{
    r->question = question;
    memcpy(r->path, path, strlen(path) + 1);
}

// A new room for question about path, private where its prober shares
// this process's memory, else shared; null when none can be had.
prober_room* new_room(int shares, int question, const char* path)
{
    int kind = shares ? MAP_PRIVATE : MAP_SHARED;
    void* mapped = mmap(nullptr, sizeof(prober_room), PROT_READ | PROT_WRITE, kind | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    prober_room* r = (prober_room*)mapped;
    r->caller = getpid();
    fill_room(r, question, path);
    r->turn = 1;
    return r;
}

// Starts a prober in a new room, with question about path as its first;
// 0 when none can be had.
int start_prober(int question, const char* path)
{
    watch_probers();
    for (int shares = may_share_memory(); shares >= 0; shares--) {
        prober_room* r = new_room(shares, question, path);
        if (r == nullptr)
            return 0;
        if (make_prober(r, shares) > 0) {
            asked = 1;
            return 1;
        }
        munmap(r, sizeof(prober_room));
        clone_refused |= shares;  // a filter refused the clone: fork from now on
    }
    return 0;
}

// Reaps the prober in pid if it ends within about 100 ms: one that was
// killed in a call it cannot leave is left to the kernel, and to the
// process that inherits it.
void reap_soon(pid_t pid)
{
    for (int i = 0; i < 100; i++) {
        pid_t reaped = waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR))
            return;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

// Ends the prober in service: killed, reaped where it ends in time, its
// room left as it is (it may still be written). The next question gets a
// new one.
void abandon_prober(void)
{
    if (prober < 0)
        return;
    kill(prober, SIGKILL);
    reap_soon(prober);
    prober = -1;
    room = nullptr;
}

// A prober that ended without answering: the question is refused with an
// error of its own, never taken for "not found". It is reaped as one that
// is abandoned, in case its word could not be waited on for another reason.
void lose_prober(posix_answer* answer)
{
    answer->status = PLAT_FAILED;
    answer->error = posix_error_prober_lost;
    abandon_prober();
}

[[noreturn]] void expire(const char* subject)
{
    abandon_prober();
    if (on_expiry != nullptr)
        on_expiry(subject, limit_seconds);
    plat_abandon(1);
}

// Asks question about path through a prober, handing it to the one in
// service or starting one with it; 0 when no prober can be had. Ends the
// process when the answer does not come in time.
int ask_prober(int question, const char* path, posix_answer* answer)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += limit_seconds;
    if (prober < 0) {
        if (!start_prober(question, path))
            return 0;
    } else {
        fill_room(room, question, path);
        posix_handoff_post(&room->turn, 2 * asked++ + 1);
    }
    int posted = 2 * asked;
    int seen = posix_handoff_wait(&room->turn, posted - 1, &deadline);
    if (seen == posted)
        *answer = room->answer;
    else if (seen == 0)
        lose_prober(answer);
    else
        expire(path);
    return 1;
}

// Asks directly, bounded by alarm(): SIGALRM at its default action ends
// the process if the system does not answer in time.
void ask_under_alarm(int question, const char* path, posix_answer* answer)
{
    signal(SIGALRM, SIG_DFL);
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
    alarm((unsigned)limit_seconds);
    posix_answer_question(question, path, answer, direct_native);
    alarm(0);
}

}  // namespace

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
            return 0;  // no way left to wait: as if the other side had ended
    }
}

void posix_handoff_post(int* word, int value)
{
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
    wake(word);
}

void plat_set_time_limit(int seconds, plat_expiry_handler handler)
{
    limit_seconds = seconds;
    on_expiry = handler;
}

int plat_limit_by_alarm(void)
{
    return limit_by_alarm;
}

void posix_ask(int question, const char* path, posix_answer* answer)
{
    if (path == nullptr)
        path = "";
    if (strlen(path) > longest_subject) {
        answer->status = PLAT_BAD_NAME;
        answer->error = ENAMETOOLONG;
    } else if (limit_seconds <= 0) {
        posix_answer_question(question, path, answer, direct_native);
    } else if (no_prober || !ask_prober(question, path, answer)) {
        no_prober = limit_by_alarm = 1;
        ask_under_alarm(question, path, answer);
    }
    if (answer->status != PLAT_OK)
        posix_set_last_error(answer->error);
}

void posix_end_prober(void)
{
    if (prober < 0)
        return;
    kill(prober, SIGKILL);  // it waits for a question that will not come
    while (waitpid(prober, nullptr, 0) < 0 && errno == EINTR) {
    }
    prober = -1;
}

// For now each question goes to the prober in service in turn, and the
// path of a question that asks for its root is followed in this process.
void plat_ask_volumes(plat_volume_question* questions, int count)
{
    if (count <= 0)
        return;
    size_t size = posix_native_size * (size_t)count + sizeof(char*) * (size_t)count;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    char* texts = mapped == MAP_FAILED ? nullptr : (char*)mapped;
    const char** resolved = texts == nullptr ? nullptr : (const char**)(texts + posix_native_size * (size_t)count);
    for (int i = 0; i < count; i++) {
        plat_volume_question* q = &questions[i];
        posix_answer answer;
        posix_ask(ask_volume_space, q->path, &answer);
        char* path_resolved = nullptr;
        if (answer.status == PLAT_OK && q->root != nullptr) {
            if (texts == nullptr) {
                answer.status = PLAT_FAILED;
                answer.error = ENOMEM;
            } else {
                path_resolved = texts + posix_native_size * (size_t)i;
                posix_answer_volume(q->path, &answer, direct_native, path_resolved);
                if (answer.status != PLAT_OK)
                    path_resolved = nullptr;
            }
        }
        if (resolved != nullptr)
            resolved[i] = path_resolved;
        q->status = answer.status;
        q->error = answer.status == PLAT_OK ? 0 : (unsigned long)answer.error;
        q->is_root = 0;
        q->id = 0;
        q->free_bytes = answer.status == PLAT_OK ? answer.figures[0] : 0;
        q->total_bytes = answer.status == PLAT_OK ? answer.figures[1] : 0;
        q->free_inodes = answer.status == PLAT_OK ? answer.inodes[0] : 0;
        q->total_inodes = answer.status == PLAT_OK ? answer.inodes[1] : 0;
    }
    if (resolved != nullptr) {
        posix_find_roots(questions, resolved, count);
        munmap(mapped, size);
    }
}
