// The time limit on questions to the file system.
//
// A thread cannot guard these calls: a process is not reaped while any of
// its threads is in an uninterruptible wait, and a FUSE request that its
// daemon has already read (sshfs, rclone on a dead network), or a dying
// disk, waits out even SIGKILL. So the process that the caller waits for
// never asks itself. A prober process asks the system and hands each answer
// back; the caller waits for each answer until the deadline. When the limit
// passes, the prober is sent SIGKILL (it ends as soon as the kernel lets
// it) and the expiry handler ends this process. The prober holds none of
// the caller's descriptors, so a shell's $(...) or a pipe reader sees the
// end of output as soon as this process ends, and the kernel kills it when
// this process ends (PR_SET_PDEATHSIG).
//
// A fork would copy this process's address space, which costs more than the
// whole run. So the prober is made with clone(CLONE_VM): it shares this
// process's memory and runs on a stack of its own. It is a process of its
// own all the same (no CLONE_THREAD), so the caller can always end and be
// reaped, and it gets a copy of the descriptor table (no CLONE_FILES), which
// it empties at once. Sharing the caller's memory, thread-local storage and
// errno included, it makes raw system calls only (raw.h) and writes nothing
// but its room (prober_room), which the caller fills before it starts and
// then only reads. It posts each answer there and wakes the caller with a
// futex; the kernel clears the same futex word and wakes the caller when
// the prober ends (CLONE_CHILD_CLEARTID), answered or not.
//
// Where such a clone is refused (a seccomp filter), under valgrind (which
// ends a program that makes one) and in sanitizer builds (whose runtimes
// keep state in thread-local storage), the prober is forked instead: it
// answers from its copy of the room and sends the answers over a socket
// pair, whose end of file tells that it has ended.
//
// One request per run: the run announces its questions (plat_announce)
// before it asks the first, and the prober asks them all in order, hands
// each answer back as soon as it has it, and stops at the first that is not
// PLAT_OK, after which the run asks no more. It then ends by itself, and a
// run that ends normally reaps it. A question asked that was not announced
// next gets a prober of its own.
//
// Where no prober can be had (a pids limit, RLIMIT_NPROC, no descriptors
// left) the questions are asked directly, without the limit: an answer
// that may be slow is still an answer, where giving up would blame the
// path.
#include <errno.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

namespace {

// Room for a path the system accepts, with a drive prefix ('\\?\c:') that
// the prober takes off.
const size_t longest_subject = plat_path_max + 8;

// A run asks at most three questions (the temporary-location probe, the
// existence of a path and its figures).
const int most_questions = 4;

// Questions in order, with their paths one after another in one text, so
// that a few short ones lie on one page of memory: in a virtual machine
// each page a process touches first costs more than a question.
struct question_list {
    int count;
    int kinds[most_questions];   // each a posix_question
    int starts[most_questions];  // where each path begins in texts
    int used;                    // bytes of texts taken
    char texts[most_questions * (longest_subject + 1)];
};

// What an answer posted in the room comes to, without a text: a prober
// that shares this process's memory asks for a text (ask_full_path) only
// alone, and leaves it in its answer.
struct brief_answer {
    int status;
    int error;
    int64_t figures[2];
};

// All that a prober writes while it runs, and what it asks, the small parts
// first. The caller fills it before the prober starts; while a prober that
// shares its memory may run, the caller only reads the answers posted.
struct prober_room {
    int channel;  // the prober's end of the socket pair; -1 when it shares memory
    long caller;  // the process the prober serves
    int posted;   // answers posted so far
    int state;    // posted + 1 while the prober lives; 0 once it has ended
    brief_answer briefs[most_questions];
    question_list questions;  // to be asked, in order
    posix_answer answer;      // the one being made
    char native[posix_native_size];
    alignas(16) char stack[1 << 16];
};

prober_room room;

int limit_seconds = 0;
plat_expiry_handler on_expiry = nullptr;

// The questions announced, and asked without being announced, in order:
// this process's own list, which no prober reads.
question_list announced;
int next_asked = 0;  // the index of the next one the run asks

pid_t prober = -1;
int prober_shares = 0;  // it shares this process's memory, else it was forked
int channel = -1;       // this process's end of the socket pair, with a forked prober
int prober_first = 0;   // it asks the announced questions from this index
int prober_end = 0;     // up to this one
int prober_done = 0;    // it hands nothing more back: all taken, or one that was not PLAT_OK
int no_prober = 0;      // none could be started: questions are asked directly
int clone_refused = 0;  // the system refused a prober that shares memory
int stray_left = 0;     // a prober killed in the middle of a question may live on
pid_t strays[4];
int stray_count = 0;
char direct_native[posix_native_size];

// ---- The lists of questions -------------------------------------------------------

const char* path_of(const question_list* list, int i)
{
    return list->texts + list->starts[i];
}

// Adds a question to a list that has room for it.
void add_question(question_list* list, int kind, const char* path)
{
    size_t n = strlen(path) + 1;
    list->kinds[list->count] = kind;
    list->starts[list->count++] = list->used;
    memcpy(list->texts + list->used, path, n);
    list->used += (int)n;
}

// ---- The prober ------------------------------------------------------------------

// Closes every descriptor but keep (-1: none).
void keep_only(int keep)
{
    long below = keep > 0 ? posix_raw(SYS_close_range, 0, keep - 1, 0) : 0;
    long above = posix_raw(SYS_close_range, keep + 1, ~0U, 0);
    if (below == -ENOSYS || above == -ENOSYS) {
        struct rlimit64 limit = {65536, 65536};
        posix_raw(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, (long)&limit);
        for (rlim64_t fd = 0; fd < limit.rlim_cur && fd < 65536; fd++)
            if ((int)fd != keep)
                posix_raw(SYS_close, (long)fd);
    }
}

// Hands answer i back: sent over the pair, or posted in the room for a
// caller that shares the prober's memory. 0 when the caller is gone.
int hand_back(int i)
{
    const posix_answer* answer = &room.answer;
    if (room.channel >= 0) {
        size_t length = offsetof(posix_answer, text) + strlen(answer->text) + 1;
        return posix_raw(SYS_sendto, room.channel, (long)answer, (long)length, MSG_NOSIGNAL, 0) >= 0;
    }
    brief_answer* brief = &room.briefs[i];
    brief->status = answer->status;
    brief->error = answer->error;
    brief->figures[0] = answer->figures[0];
    brief->figures[1] = answer->figures[1];
    __atomic_store_n(&room.posted, i + 1, __ATOMIC_RELEASE);
    __atomic_store_n(&room.state, i + 2, __ATOMIC_RELEASE);
    posix_raw(SYS_futex, (long)&room.state, FUTEX_WAKE, 1);
    return 1;
}

// The prober's life: it keeps none of the caller's descriptors (a forked
// one keeps its end of the pair), dies with the caller, answers its
// questions in order until one is not answered PLAT_OK, and ends. Signals stay blocked, as the caller left them, so
// that no handler of the caller's ever runs here.
int serve(void*)
{
    keep_only(room.channel);
    posix_raw(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    if (posix_raw(SYS_getppid) != room.caller)
        posix_raw(SYS_exit_group, 0);  // the caller is gone already
    const question_list* asking = &room.questions;
    for (int i = 0; i < asking->count; i++) {
        posix_answer_question(asking->kinds[i], path_of(asking, i), &room.answer, room.native);
        if (!hand_back(i) || room.answer.status != PLAT_OK)
            break;
    }
    posix_raw(SYS_exit_group, 0);
    return 0;
}

int running_under_valgrind(void)
{
#if DROVEK_HAVE_VALGRIND_H
    return RUNNING_ON_VALGRIND != 0;
#else
    return 0;  // cannot be told: such a build ends there at its first clone
#endif
}

// Whether the next prober may share this process's memory: never while a
// killed prober may still write into its room from a call it cannot leave.
int may_share_memory(void)
{
    return posix_raw_is_private && !DROVEK_SANITIZED && !clone_refused && !stray_left &&
           !running_under_valgrind();
}

// Makes the prober, sharing this process's memory where it may (with
// channel -1), else by fork; its pid, or -1. It is made on the processor
// this process runs on (it inherits the affinity, which this process then
// gets back): it runs as soon as this process waits, and wakes it without
// waking another processor, which in a virtual machine costs more than all
// that the prober does.
pid_t make_prober(int channel_end)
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
    if (channel_end < 0) {
        room.channel = -1;
        room.posted = 0;
        room.state = 1;
        pid = clone(serve, room.stack + sizeof room.stack, CLONE_VM | CLONE_CHILD_CLEARTID | SIGCHLD, nullptr,
                    nullptr, nullptr, &room.state);
        clone_refused = pid < 0;
    } else {
        room.channel = channel_end;
        pid = fork();
        if (pid == 0)
            serve(nullptr);
    }
    if (pinned)
        sched_setaffinity(0, sizeof anywhere, &anywhere);
    sigprocmask(SIG_SETMASK, &kept, nullptr);
    return pid;
}

// A forked prober with a socket pair to answer over; its pid, or -1.
pid_t fork_prober(void)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    pair[0] = posix_clear_of_standard(pair[0]);
    pair[1] = posix_clear_of_standard(pair[1]);
    pid_t pid = pair[0] >= 0 && pair[1] >= 0 ? make_prober(pair[1]) : -1;
    close(pair[1]);
    if (pid < 0)
        close(pair[0]);
    else
        channel = pair[0];
    return pid;
}

// Starts a prober for the announced questions from first on; 0 when none
// can be had.
int start_prober(int first)
{
    room.questions.count = room.questions.used = 0;
    for (int i = first; i < announced.count; i++)
        add_question(&room.questions, announced.kinds[i], path_of(&announced, i));
    room.caller = getpid();
    pid_t pid = may_share_memory() ? make_prober(-1) : -1;
    prober_shares = pid >= 0;
    if (pid < 0)
        pid = fork_prober();
    if (pid < 0)
        return 0;
    prober = pid;
    prober_first = first;
    prober_end = announced.count;
    prober_done = 0;
    return 1;
}

// ---- The caller -------------------------------------------------------------------

// Ends the service of the prober. One that hands nothing more back ends by
// itself, and is reaped; one that may still be asking is killed, and reaped
// if it has ended, since it may be in a call that it cannot leave.
void retire_prober(void)
{
    if (prober < 0)
        return;
    if (channel >= 0)
        close(channel);
    channel = -1;
    if (prober_done) {
        while (waitpid(prober, nullptr, 0) < 0 && errno == EINTR) {
        }
    } else {
        kill(prober, SIGKILL);
        if (waitpid(prober, nullptr, WNOHANG) == 0) {
            stray_left = 1;
            if (stray_count < (int)(sizeof strays / sizeof strays[0]))
                strays[stray_count++] = prober;
        }
    }
    prober = -1;
}

[[noreturn]] void expire(const char* subject)
{
    kill(prober, SIGKILL);
    if (on_expiry != nullptr)
        on_expiry(subject, limit_seconds);
    plat_abandon(1);
}

// A prober that ended without answering: the question is refused with an
// error of its own, never taken for "not found".
void lose_prober(posix_answer* answer)
{
    answer->status = PLAT_FAILED;
    answer->error = posix_error_prober_lost;
    answer->text[0] = '\0';
    prober_done = 1;
    retire_prober();
}

// Copies answer i out of the room; 0 when it has not been posted.
int take_posted(int i, posix_answer* answer)
{
    if (__atomic_load_n(&room.posted, __ATOMIC_ACQUIRE) <= i)
        return 0;
    const brief_answer* brief = &room.briefs[i];
    answer->status = brief->status;
    answer->error = brief->error;
    answer->figures[0] = brief->figures[0];
    answer->figures[1] = brief->figures[1];
    const char* text = room.questions.kinds[i] == ask_full_path ? room.answer.text : "";
    memcpy(answer->text, text, strlen(text) + 1);
    return 1;
}

// Answer i of a prober that shares this process's memory, waiting on the
// futex word until it is posted, the prober ends or the deadline passes.
void await_posted(int i, const char* subject, const struct timespec* deadline, posix_answer* answer)
{
    for (;;) {
        if (take_posted(i, answer))
            return;
        int seen = __atomic_load_n(&room.state, __ATOMIC_ACQUIRE);
        if (seen == 0) {
            if (!take_posted(i, answer))
                lose_prober(answer);
            return;
        }
        long waited = posix_raw(SYS_futex, (long)&room.state, FUTEX_WAIT_BITSET, seen, (long)deadline, 0,
                                FUTEX_BITSET_MATCH_ANY);
        if (waited == -ETIMEDOUT)
            expire(subject);
        if (waited < 0 && waited != -EAGAIN && waited != -EINTR) {
            lose_prober(answer);  // no way left to wait for it
            return;
        }
    }
}

// The next answer sent by a forked prober, waiting with poll until it comes,
// the prober ends or the deadline passes.
void await_sent(const char* subject, const struct timespec* deadline, posix_answer* answer)
{
    for (;;) {
        ssize_t n = recv(channel, answer, sizeof *answer, MSG_DONTWAIT);
        if (n > (ssize_t)offsetof(posix_answer, text))
            return;
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            lose_prober(answer);
            return;
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long left = (deadline->tv_sec - now.tv_sec) * 1000 + (deadline->tv_nsec - now.tv_nsec) / 1000000;
        if (left <= 0)
            expire(subject);
        struct pollfd ready = {channel, POLLIN, 0};
        poll(&ready, 1, (int)left);
    }
}

// The prober's answer i (its next one), or the end of the process when it
// does not come in time.
void await_answer(int i, const char* subject, posix_answer* answer)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += limit_seconds;
    if (prober_shares)
        await_posted(i, subject, &deadline, answer);
    else
        await_sent(subject, &deadline, answer);
}

int is_next(int index, int question, const char* path)
{
    return index < announced.count && announced.kinds[index] == question &&
           strcmp(path_of(&announced, index), path) == 0;
}

// Asks the prober, starting one first where the question is not the next
// one it asks; asks directly when no prober can be had.
void ask_prober(int question, const char* path, posix_answer* answer)
{
    int served = prober >= 0 && !prober_done && next_asked < prober_end && is_next(next_asked, question, path);
    if (!served) {
        if (!is_next(next_asked, question, path)) {
            // Not what was announced: the announcements after it cannot be
            // trusted either, and this question is asked alone, as one
            // whose answer is a text (never announced) always is.
            announced.count = announced.used = next_asked = 0;
            add_question(&announced, question, path);
        }
        retire_prober();
        if (!start_prober(next_asked)) {
            no_prober = 1;
            posix_answer_question(question, path, answer, direct_native);
            return;
        }
    }
    await_answer(next_asked++ - prober_first, path, answer);
    if (answer->status != PLAT_OK || next_asked == prober_end)
        prober_done = 1;
}

}  // namespace

void plat_set_time_limit(int seconds, plat_expiry_handler handler)
{
    limit_seconds = seconds;
    on_expiry = handler;
}

void plat_announce(int question, const char* path)
{
    if (next_asked == announced.count)
        announced.count = announced.used = next_asked = 0;  // all asked: the room is free
    int kind_ok = question >= ask_exists && question < ask_full_path;
    if (limit_seconds <= 0 || no_prober || !kind_ok || path == nullptr || announced.count == most_questions ||
        strlen(path) > longest_subject)
        return;
    add_question(&announced, question, path);
}

void posix_ask(int question, const char* path, posix_answer* answer)
{
    if (path == nullptr)
        path = "";
    if (strlen(path) > longest_subject) {
        answer->status = PLAT_BAD_NAME;
        answer->error = ENAMETOOLONG;
    } else if (limit_seconds > 0 && !no_prober) {
        ask_prober(question, path, answer);
    } else {
        posix_answer_question(question, path, answer, direct_native);
    }
    if (answer->status != PLAT_OK)
        posix_set_last_error(answer->error);
}

void posix_end_prober(void)
{
    retire_prober();
    for (int i = 0; i < stray_count; i++)
        waitpid(strays[i], nullptr, WNOHANG);
    stray_count = 0;
}
