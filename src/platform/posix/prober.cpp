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
// and its room is a private mapping; it shares the working directory and
// the signal handlers too (it never runs one), and the descriptor table
// until it makes an empty one of its own: the less a clone copies, the
// less it costs. A forked prober shares only its room, a MAP_SHARED
// mapping (shared anonymous memory costs about 300 µs a run more to set up
// and take down in this virtual machine, so a clone does without it). The
// protocol is the same for both. turn tells the whole state of the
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
// the next; at the run's end it is killed (under valgrind, told to end, so
// that the tool keeps what it counted there). When an answer does not come
// by its deadline, the prober is sent SIGKILL, reaped if it ends at once,
// and else left to the kernel with its room, which nothing else uses again:
// a prober stuck in a call it cannot leave may still write there when the
// call returns. A question after that gets a new prober and a new room (the
// run ends at the first expiry today; a run over many volumes would go on).
// The prober holds none of the caller's descriptors, keeps its signals
// blocked, and dies with the caller (PR_SET_PDEATHSIG).
//
// plat_ask_volumes asks many questions at once, all within one deadline,
// and hands none over one by one: a handoff costs two switches, which over
// thousands of volumes would cost more than the questions. A batch prober
// takes the questions from some index on, in a room of its own sized for
// them, and answers them in turn, posting after each the count answered
// on a futex word, `progress`; it claims each question before it asks it
// on a second word, `claimed`. The caller sleeps on a third, `done`, and
// looks at the progress every few milliseconds; the prober sets `done` and
// wakes it only when its batch is done. When the count has not moved for
// a patience (50 ms), the question in progress is taken for one on a
// volume that hangs. It stays with its prober, which is not killed (a
// slow volume may still answer in time): the caller marks `claimed` cut,
// so that the prober begins no question after it, and a new prober in a
// new room takes the rest. At the end the
// caller waits, until the deadline, for the questions that stalled; those
// still unanswered are late. Every prober still alive is then killed, and
// those that end within 100 ms in all are reaped (under valgrind, one that
// has done its batch is given 10 s to end by itself instead, so that the
// tool writes what it counted there); the rooms of the others
// are never given back, for a call they are stuck in may still write
// there. The answers are copied out of each room only once posted. A
// batch prober that ends (SIGCHLD) has its `progress` marked ended and its
// `done` set, which wakes the caller: the question it had claimed is
// refused, and a new prober takes those after it. From split_from
// questions on (128), they are cut into as many parts as there are
// processors to run on (up to four), and a batch prober is started for
// each part before any is followed, none of them kept to the caller's
// processor: the parts are asked side by side, each followed as above.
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
#include <linux/close_range.h>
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
void (*posix_volume_hook)(int index) = nullptr;

namespace {

// Room for a path the system accepts, with a drive prefix ('\\?\c:') that
// the prober takes off.
const size_t longest_subject = plat_path_max + 8;

// How far into a page a prober_room's stack ends: a question goes about
// 1 KB deep, and the head and the start of the native path fill the rest
// of that page, so that a question about a short path touches that one
// page alone (a deeper one gets the pages below as it goes).
const size_t stack_in_head_page = 2048;

// All that a prober reads and writes. The stack comes first and grows
// down from the small, busy parts, so that the pages a run touches lie
// together.
struct prober_room {
    alignas(4096) char stack[(1 << 16) + stack_in_head_page];
    int turn;             // the futex word (see above)
    int question;         // a posix_question
    long caller;          // the process the prober serves
    int shares;           // the prober is a clone sharing the caller's memory (and, at first, descriptor table)
    const char* subject;  // the question's path: the caller's own where shares, else path
    posix_answer answer;
    char native[posix_native_size];
    char path[longest_subject + 1];
};

// The pages of a batch room that the prober touches first: the top of its
// stack, then the head and the answers.
const size_t hot_stack = 4096;

// Makes the lowest page of a room's stack, the first of its mapping, one
// that no access is allowed to: a prober that ran past its stack would
// end there (and its question be refused) instead of writing over
// whatever memory lies below the room, the caller's among it.
void guard_stack(char* stack)
{
    mprotect(stack, 4096, PROT_NONE);
}

// A prober of plat_ask_volumes takes a batch of questions, the caller's
// from first on, and answers them in turn into its room (see above). As in
// a prober_room, the stack grows down from the head; the answers follow.
struct batch_room {
    alignas(4096) char stack[1 << 16];
    int progress;   // the futex word: questions answered so far; | ended once the prober is gone
    int done;       // a futex word: 1 once the prober has finished its batch, or has ended
    int claimed;    // questions begun; | cut once the caller cut the batch there
    long caller;    // the process the prober serves
    int shares;     // the prober is a clone sharing the caller's memory (and, at first, descriptor table)
    pid_t pid;      // the prober; 0 for none, or once reaped
    int first;      // the batch: questions first .. first + count - 1
    int count;
    batch_room* next;  // the next room of the call
    plat_volume_question* questions;
    posix_answer* answers;  // one for each question of the batch
    long* resolved_at;      // where each one's path with its links followed lies in texts; -1, none
    char* texts;
    long used;              // bytes of texts written
    size_t size;            // of the whole room
    char native[posix_native_size];
};

const int ended = 1 << 30;  // in progress: the prober has ended
const int cut = 1 << 30;    // in claimed: the prober may begin no more questions

// The rooms of the call of plat_ask_volumes under way, for the SIGCHLD
// handler; each is linked in before its prober can end.
batch_room* batch_rooms = nullptr;
batch_room* last_batch_room = nullptr;

int limit_seconds = 0;
plat_expiry_handler on_expiry = nullptr;

// Handed to the prober in service in place of a question: it ends.
const int told_to_end = -1;

// How long, under valgrind, a prober with nothing more to do is given to
// end by itself: a killed process takes what valgrind's tool counted in it
// along, and writing the counts takes the tool a while.
const int valgrind_patience_ms = 10000;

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

// The monotonic clock plus ns. Read by the system call, not through the
// vDSO: a fresh process's first read there faults in the vDSO's pages and
// the clock's, about 10 µs each in a virtual machine, where the call
// costs one.
struct timespec now_plus(long ns)
{
    struct timespec t;
    posix_raw(SYS_clock_gettime, CLOCK_MONOTONIC, (long)&t);
    t.tv_nsec += ns % 1000000000L;
    t.tv_sec += ns / 1000000000L + t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
    return t;
}

// ---- The prober -------------------------------------------------------------------

// Closes every descriptor. One call makes the prober an empty table of its
// own and leaves the caller's as it is. Where that call is missing or
// refused, a table of the prober's own is closed descriptor by descriptor;
// one it shares with the caller (shares: a clone has one only where
// the call was seen to work, may_share_memory) is not the prober's to
// close, and the prober ends instead.
void close_all(int shares)
{
    if (posix_raw(SYS_close_range, 0, ~0U, CLOSE_RANGE_UNSHARE) == 0)
        return;
    if (shares)
        posix_raw(SYS_exit_group, 0);
    struct rlimit64 limit = {65536, 65536};
    posix_raw(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, (long)&limit);
    for (rlim64_t fd = 0; fd < limit.rlim_cur && fd < 65536; fd++)
        posix_raw(SYS_close, (long)fd);
}

// The start of every prober's life: it keeps none of the caller's
// descriptors and dies with the caller, or at once if the caller is gone.
void begin_prober(long caller, int shares)
{
    close_all(shares);
    posix_raw(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    if (posix_raw(SYS_getppid) != caller)
        posix_raw(SYS_exit_group, 0);
}

// The prober's life: it keeps none of the caller's descriptors, dies with
// the caller, and answers each question as it comes until it is killed.
// Signals stay blocked, as the caller left them, so that no handler of the
// caller's ever runs here.
int serve(void* argument)
{
    prober_room* r = (prober_room*)argument;
    begin_prober(r->caller, r->shares);
    int seen = __atomic_load_n(&r->turn, __ATOMIC_ACQUIRE);
    for (;;) {
        if (seen % 2 == 1) {
            if (r->question == told_to_end)
                posix_raw(SYS_exit_group, 0);
            posix_answer_question(r->question, r->subject, &r->answer, r->native);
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

// Whether the system lets a process make itself an empty descriptor table
// of its own in one call (close_range with CLOSE_RANGE_UNSHARE, Linux 5.9,
// which a sandbox's filter may refuse). Asked once, of a range that holds
// no descriptor, so that nothing is closed here.
int makes_own_table(void)
{
    static int known = -1;
    if (known < 0)
        known = posix_raw(SYS_close_range, ~0U, ~0U, CLOSE_RANGE_UNSHARE) == 0;
    return known;
}

// Whether a prober may be a clone that shares this process's memory, and
// its descriptor table until it makes one of its own.
int may_share_memory(void)
{
    return posix_raw_is_private && !DROVEK_SANITIZED && !clone_refused && !running_under_valgrind() &&
           makes_own_table();
}

// Makes a prober that lives life(argument), by a clone that shares this
// process's memory and runs on stack (its top) where shares, else by
// fork; enlist(argument, pid) makes it known to the SIGCHLD handler before
// any signal can come. Its pid, or -1. With pin, the prober is made on
// the processor this process runs on, and this process stays there for
// the rest of the run: each handoff then switches between the two on one
// processor, without waking another, which in a virtual machine costs
// more than all that the prober does (about 400 µs a run, measured side
// by side). The processor is asked by the system call, for the reason
// given at now_plus.
pid_t make_prober(int (*life)(void*), void* argument, char* stack, int shares, void (*enlist)(void*, pid_t), int pin)
{
    sigset_t all, kept;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &kept);
    unsigned cpu = 0;
    if (pin && posix_raw(SYS_getcpu, (long)&cpu, 0, 0) == 0) {
        cpu_set_t here;
        CPU_ZERO(&here);
        CPU_SET(cpu, &here);
        sched_setaffinity(0, sizeof here, &here);
    }
    pid_t pid = -1;
    if (shares) {
        pid = clone(life, stack, CLONE_VM | CLONE_FILES | CLONE_FS | CLONE_SIGHAND | SIGCHLD, argument);
    } else {
        pid = fork();
        if (pid == 0)
            life(argument);
    }
    int error = errno;
    if (pid > 0)
        enlist(argument, pid);
    sigprocmask(SIG_SETMASK, &kept, nullptr);
    errno = error;
    return pid;
}

// The prober made for r is the one in service.
void enlist_in_service(void* r, pid_t pid)
{
    __atomic_store_n(&room, (prober_room*)r, __ATOMIC_RELEASE);
    __atomic_store_n(&prober, pid, __ATOMIC_RELEASE);
}

// ---- The caller ---------------------------------------------------------------------

// Whether the child pid has ended (and is not yet reaped); the system's
// call alone, for a signal handler.
int has_ended(pid_t pid)
{
    siginfo_t info;
    info.si_pid = 0;
    long result = posix_raw(SYS_waitid, P_PID, pid, (long)&info, WEXITED | WNOHANG | WNOWAIT, 0);
    return result == 0 && info.si_pid == pid;
}

// When the prober in service ends while it owes an answer, its word goes
// to 0 and the caller wakes: a posted answer is never taken back. When a
// prober of plat_ask_volumes ends, its progress is marked ended, which
// wakes the caller too. Signals are blocked from before a prober is made
// until it is known (make_prober), so no end of it goes unseen; and since
// the ends of two children may come as one signal, every prober of the
// call is asked whether it has ended.
void prober_ended(int, siginfo_t* info, void*)
{
    pid_t in_service = __atomic_load_n(&prober, __ATOMIC_ACQUIRE);
    prober_room* r = __atomic_load_n(&room, __ATOMIC_ACQUIRE);
    if (r != nullptr && in_service > 0 && (info->si_pid == in_service || has_ended(in_service))) {
        int seen = __atomic_load_n(&r->turn, __ATOMIC_ACQUIRE);
        if (seen % 2 == 1 && __atomic_compare_exchange_n(&r->turn, &seen, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            wake(&r->turn);
    }
    for (batch_room* b = __atomic_load_n(&batch_rooms, __ATOMIC_ACQUIRE); b != nullptr;
         b = __atomic_load_n(&b->next, __ATOMIC_ACQUIRE)) {
        pid_t pid = __atomic_load_n(&b->pid, __ATOMIC_ACQUIRE);
        if (pid > 0 && (info->si_pid == pid || has_ended(pid))) {
            __atomic_fetch_or(&b->progress, ended, __ATOMIC_ACQ_REL);
            wake(&b->progress);
            __atomic_store_n(&b->done, 1, __ATOMIC_RELEASE);
            wake(&b->done);
        }
    }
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
// or the next one of the prober in service. The path fits (posix_ask). A
// prober that shares this process's memory reads it where the caller keeps
// it, unchanged until the answer comes or the caller ends: a copy would
// touch a page more.
void fill_room(prober_room* r, int question, const char* path)
{
    r->question = question;
    if (!r->shares) {
        memcpy(r->path, path, strlen(path) + 1);
        path = r->path;
    }
    r->subject = path;
}

// A new room for question about path, private where its prober shares
// this process's memory, else shared; null when none can be had. The one
// page a question touches is left to fault in when it is first written
// (about 10 µs in a virtual machine): making it beforehand by a call
// (MADV_POPULATE_WRITE) cost more, and making the whole room with the
// mapping (MAP_POPULATE) about 30 µs.
prober_room* new_room(int shares, int question, const char* path)
{
    int kind = shares ? MAP_PRIVATE : MAP_SHARED;
    void* mapped = mmap(nullptr, sizeof(prober_room), PROT_READ | PROT_WRITE, kind | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    prober_room* r = (prober_room*)mapped;
    guard_stack(r->stack);
    r->caller = getpid();
    r->shares = shares;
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
        if (make_prober(serve, r, r->stack + sizeof r->stack, shares, enlist_in_service, 1) > 0) {
            asked = 1;
            return 1;
        }
        munmap(r, sizeof(prober_room));
        clone_refused |= shares;  // a filter refused the clone: fork from now on
    }
    return 0;
}

// Reaps the prober in pid if it ends within about ms milliseconds; 1 once
// it is reaped. One that was killed in a call it cannot leave is left to
// the kernel, and to the process that inherits it.
int reap_within(pid_t pid, int ms)
{
    for (int i = 0; i < ms; i++) {
        pid_t reaped = waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR))
            return 1;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return 0;
}

// Ends the prober in service: killed, reaped where it ends in time, its
// room left as it is (it may still be written). The next question gets a
// new one.
void abandon_prober(void)
{
    if (prober < 0)
        return;
    kill(prober, SIGKILL);
    reap_within(prober, 100);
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
        on_expiry(subject, limit_seconds, nullptr);
    plat_abandon(1);
}

// Asks question about path through a prober, handing it to the one in
// service or starting one with it; 0 when no prober can be had. Ends the
// process when the answer does not come in time.
int ask_prober(int question, const char* path, posix_answer* answer)
{
    struct timespec deadline = now_plus((long)limit_seconds * 1000000000L);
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

// Sets alarm() to the time limit with SIGALRM at its default action and
// let through: it ends the process if the system does not answer in time.
void arm_alarm(void)
{
    signal(SIGALRM, SIG_DFL);
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
    alarm((unsigned)limit_seconds);
}

// Asks directly, bounded by alarm().
void ask_under_alarm(int question, const char* path, posix_answer* answer)
{
    arm_alarm();
    posix_answer_question(question, path, answer, direct_native);
    alarm(0);
}


// ---- Many volumes at once ------------------------------------------------------------

// How long a prober may go without answering before the question it is on
// is taken for a volume that hangs, and the questions after it go to a new
// prober. A healthy volume answers in microseconds and a busy disk within
// a few milliseconds, while each volume that hangs costs the run this long
// before the questions after it go on: 20 hung volumes among 2,000 cost
// about a second.
const long patience_ns = 50 * 1000000L;

// How often the caller looks at a prober's progress meanwhile (the prober
// wakes it only at the end of its batch, so that no answer costs a
// switch): a stall is seen at most this long after the patience.
const long look_ns = 10 * 1000000L;

// How long the probers still alive at the end of a call are waited for,
// all of them together, once killed: one that is stuck in a call it cannot
// leave is left to the kernel.
const long reaping_ns = 100 * 1000000L;

int is_before(const struct timespec* a, const struct timespec* b)
{
    return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

// Sleeps while word holds value, until it is woken or until passes.
void wait_on(int* word, int value, const struct timespec* until)
{
    posix_raw(SYS_futex, (long)word, FUTEX_WAIT_BITSET, value, (long)until, 0, FUTEX_BITSET_MATCH_ANY);
}

// Answers question k of r's batch into the room, and posts it: the path
// with its links followed goes to the next free bytes of texts, which hold
// one whole path for every question that asks for one.
void answer_in_room(batch_room* r, int k)
{
    plat_volume_question* q = &r->questions[r->first + k];
    char* resolved = q->root != nullptr ? r->texts + r->used : nullptr;
    posix_answer* answer = &r->answers[k];
    posix_answer_volume(q->path, q->no_quotas, answer, r->native, resolved);
    r->resolved_at[k] = -1;
    if (answer->status == PLAT_OK && resolved != nullptr) {
        r->resolved_at[k] = r->used;
        r->used += (long)strlen(resolved) + 1;
    }
    __atomic_store_n(&r->progress, k + 1, __ATOMIC_RELEASE);
}

// A batch prober's life: it begins each question of its batch, unless the
// caller has cut the batch, answers it, and ends when none is left. The
// caller is woken once, at the end; it follows the progress meanwhile by
// looking at it now and then, so that no answer costs a switch.
int serve_batch(void* argument)
{
    batch_room* r = (batch_room*)argument;
    begin_prober(r->caller, r->shares);
    for (;;) {
        int k = __atomic_load_n(&r->claimed, __ATOMIC_ACQUIRE);
        if ((k & cut) != 0 || k >= r->count)
            break;
        if (!__atomic_compare_exchange_n(&r->claimed, &k, k + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            continue;  // cut meanwhile
        if (posix_volume_hook != nullptr)
            posix_volume_hook(r->first + k);
        answer_in_room(r, k);
    }
    wake(&r->progress);
    __atomic_store_n(&r->done, 1, __ATOMIC_RELEASE);
    wake(&r->done);
    posix_raw(SYS_exit_group, 0);
    return 0;
}

// A room for the questions from first on, with room for the path of each
// that asks for its root; private where its prober shares this process's
// memory (or where none serves it), else shared. Null when none can be had.
batch_room* new_batch_room(plat_volume_question* questions, int first, int count, int shares)
{
    size_t texts = 0;
    for (int i = first; i < first + count; i++)
        texts += questions[i].root != nullptr ? posix_native_size : 0;
    size_t size = sizeof(batch_room) + (sizeof(posix_answer) + sizeof(long)) * (size_t)count + texts;
    int kind = shares ? MAP_PRIVATE : MAP_SHARED;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, kind | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    batch_room* r = (batch_room*)mapped;
    r->caller = getpid();
    r->shares = shares;
    r->first = first;
    r->count = count;
    r->questions = questions;
    r->answers = (posix_answer*)(r + 1);
    r->resolved_at = (long*)(r->answers + count);
    r->texts = (char*)(r->resolved_at + count);
    r->size = size;
    char* hot = r->stack + sizeof r->stack - hot_stack;
    guard_stack(r->stack);
    posix_populate(hot, (size_t)(r->texts - hot));  // the top of the stack to the last answer
    return r;
}

// Links r into the rooms of the call, with the pid of its prober (0: none).
void enlist_batch(void* room_of_prober, pid_t pid)
{
    batch_room* r = (batch_room*)room_of_prober;
    __atomic_store_n(&r->pid, pid, __ATOMIC_RELEASE);
    batch_room** link = last_batch_room != nullptr ? &last_batch_room->next : &batch_rooms;
    __atomic_store_n(link, r, __ATOMIC_RELEASE);
    last_batch_room = r;
}

// Starts a prober for the questions from first to end, on this process's
// processor where pin; its room, or null with errno set, and *no_room
// when not even a room could be had.
batch_room* start_batch(plat_volume_question* questions, int first, int end, int pin, int* no_room)
{
    watch_probers();
    *no_room = 0;
    for (int shares = may_share_memory(); shares >= 0; shares--) {
        batch_room* r = new_batch_room(questions, first, end - first, shares);
        if (r == nullptr) {
            *no_room = 1;
            return nullptr;
        }
        if (make_prober(serve_batch, r, r->stack + sizeof r->stack, shares, enlist_batch, pin) > 0)
            return r;
        int error = errno;
        munmap(r, r->size);
        errno = error;
        clone_refused |= shares;  // a filter refused the clone: fork from now on
    }
    return nullptr;
}

// Follows r's prober until it has answered its whole batch, has ended, or
// has made no progress for the patience, or the deadline has come; then
// it may begin no more questions. Returns the first question it did not
// begin, and sets *late when the deadline has come.
int follow_batch(batch_room* r, const struct timespec* deadline, int* late)
{
    int seen = -1;
    struct timespec stalled_at = *deadline;
    for (;;) {
        int progress = __atomic_load_n(&r->progress, __ATOMIC_ACQUIRE);
        if ((progress & ~ended) >= r->count)
            return r->first + r->count;
        if ((progress & ended) != 0)
            return r->first + (__atomic_load_n(&r->claimed, __ATOMIC_ACQUIRE) & ~cut);
        struct timespec now = now_plus(0);
        if (progress != seen) {
            seen = progress;
            stalled_at = now_plus(patience_ns);
        }
        *late = !is_before(&now, deadline);
        if (*late || !is_before(&now, &stalled_at))
            return r->first + (__atomic_fetch_or(&r->claimed, cut, __ATOMIC_ACQ_REL) & ~cut);
        struct timespec until = now_plus(look_ns);
        if (is_before(&stalled_at, &until))
            until = stalled_at;
        // Not on progress, which moves with every answer: a wait on it
        // would fail at once, over and over, on the prober's processor.
        wait_on(&r->done, 0, is_before(&until, deadline) ? &until : deadline);
    }
}

// Waits, until the deadline, for the answer of each question that a
// prober took with it when its batch was cut.
void wait_for_stragglers(const struct timespec* deadline)
{
    for (batch_room* r = batch_rooms; r != nullptr; r = r->next) {
        for (;;) {
            int progress = __atomic_load_n(&r->progress, __ATOMIC_ACQUIRE);
            int claimed = __atomic_load_n(&r->claimed, __ATOMIC_ACQUIRE) & ~cut;
            struct timespec now = now_plus(0);
            if ((progress & ended) != 0 || progress >= claimed || !is_before(&now, deadline))
                break;
            wait_on(&r->progress, progress, deadline);
        }
    }
}

// Copies the answers that each room holds to their questions: those posted,
// and for a question begun by a prober that ended without posting it, a
// refusal of its own. The others stay late.
void settle_answers(const char** resolved)
{
    for (batch_room* r = batch_rooms; r != nullptr; r = r->next) {
        int progress = __atomic_load_n(&r->progress, __ATOMIC_ACQUIRE);
        int answered = progress & ~ended;
        int claimed = __atomic_load_n(&r->claimed, __ATOMIC_ACQUIRE) & ~cut;
        for (int k = 0; k < answered; k++) {
            plat_volume_question* q = &r->questions[r->first + k];
            const posix_answer* answer = &r->answers[k];
            q->status = answer->status;
            q->error = answer->status == PLAT_OK ? 0 : (unsigned long)answer->error;
            if (answer->status != PLAT_OK)
                continue;
            q->free_bytes = answer->figures[0];
            q->total_bytes = answer->figures[1];
            q->unused_bytes = answer->unused;
            q->free_inodes = answer->inodes[0];
            q->total_inodes = answer->inodes[1];
            if (resolved != nullptr && r->resolved_at[k] >= 0)
                resolved[r->first + k] = r->texts + r->resolved_at[k];
        }
        if ((progress & ended) != 0 && claimed > answered) {
            r->questions[r->first + answered].status = PLAT_FAILED;
            r->questions[r->first + answered].error = posix_error_prober_lost;
        }
    }
}

// Kills every prober of the call still alive, and reaps those that end
// within reaping_ns all together. Under valgrind, one that has done its
// batch is left to end by itself, as it does at once, within
// valgrind_patience_ms.
void end_batch_probers(void)
{
    int patient = running_under_valgrind();
    for (batch_room* r = batch_rooms; r != nullptr; r = r->next)
        if (r->pid > 0 && !(patient && __atomic_load_n(&r->done, __ATOMIC_ACQUIRE)))
            kill(r->pid, SIGKILL);
    struct timespec soon = now_plus(reaping_ns), late = now_plus(valgrind_patience_ms * 1000000L);
    for (batch_room* r = batch_rooms; r != nullptr; r = r->next) {
        if (r->pid <= 0)
            continue;
        struct timespec until = patient && __atomic_load_n(&r->done, __ATOMIC_ACQUIRE) ? late : soon;
        for (;;) {
            int progress = __atomic_load_n(&r->progress, __ATOMIC_ACQUIRE);
            struct timespec now = now_plus(0);
            if ((progress & ended) != 0)
                break;
            if (!is_before(&now, &until)) {
                kill(r->pid, SIGKILL);  // does nothing to one killed before
                break;
            }
            wait_on(&r->progress, progress, &until);
        }
        pid_t reaped;
        while ((reaped = waitpid(r->pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (reaped == r->pid || reaped < 0)
            __atomic_store_n(&r->pid, 0, __ATOMIC_RELEASE);
    }
}

// Gives back the rooms of the call, but for those of probers that were
// left to the kernel: a call they are stuck in may still write there.
void close_batch_rooms(void)
{
    batch_room* r = batch_rooms;
    __atomic_store_n(&batch_rooms, nullptr, __ATOMIC_RELEASE);
    last_batch_room = nullptr;
    while (r != nullptr) {
        batch_room* next = r->next;
        if (r->pid == 0)
            munmap(r, r->size);
        r = next;
    }
}

// Refuses the questions from first to end with the error of the last call.
void refuse(plat_volume_question* questions, int first, int end)
{
    int error = errno;
    for (int i = first; i < end; i++) {
        questions[i].status = PLAT_FAILED;
        questions[i].error = (unsigned long)error;
    }
}

// Answers the questions from first on in this process, into a room of no
// prober; under alarm() where the time limit is kept that way.
void ask_volumes_here(plat_volume_question* questions, int first, int count, int under_alarm)
{
    batch_room* r = new_batch_room(questions, first, count - first, 1);
    if (r == nullptr) {
        refuse(questions, first, count);
        return;
    }
    enlist_batch(r, 0);
    if (under_alarm)
        arm_alarm();
    for (int k = 0; k < r->count; k++) {
        r->claimed = k + 1;
        answer_in_room(r, k);
    }
    if (under_alarm)
        alarm(0);
}

// Asks the questions from first to end through probers, until the
// deadline: each prober takes all that are left, and where one stalls, a
// new one takes those after the question it is stuck on. r is the first
// prober's room, started already; null to start it here. Returns 0 when
// no prober could be started at all, having asked nothing.
int ask_part_by_probers(plat_volume_question* questions, int first, int end, batch_room* r, int pin,
                        const struct timespec* deadline, int* late)
{
    int next = first, started = r != nullptr;
    while (next < end && !*late) {
        if (r == nullptr) {
            int no_room = 0;
            r = start_batch(questions, next, end, pin, &no_room);
            if (r == nullptr && !started && !no_room)
                return 0;
            if (r == nullptr) {
                refuse(questions, next, end);
                return 1;
            }
            started = 1;
        }
        next = follow_batch(r, deadline, late);
        r = nullptr;
    }
    return 1;
}

// How many probers ask many questions side by side: one for each
// processor this process may run on, up to four; one for fewer than
// split_from questions, about where two probers began to cost less than
// one (measured side by side over a hundred mounts and more).
const int split_from = 128;

int parts_for(int count)
{
    cpu_set_t mine;
    if (count < split_from || sched_getaffinity(0, sizeof mine, &mine) != 0)
        return 1;
    int cpus = CPU_COUNT(&mine);
    return cpus < 1 ? 1 : cpus > 4 ? 4 : cpus;
}

// Asks the questions through probers, until the deadline. Over many
// volumes the questions are cut into parts, each asked by probers of its
// own, all started before any is followed and none kept to this process's
// processor, so that they ask side by side: over 4,000 mounts on two
// processors, that took a fifth off the run.
void ask_volumes_by_probers(plat_volume_question* questions, int count, const struct timespec* deadline)
{
    int parts = parts_for(count), late = 0;
    batch_room* started[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int k = 1; k < parts; k++) {
        int no_room = 0;
        started[k] = start_batch(questions, count * k / parts, count * (k + 1) / parts, 0, &no_room);
    }
    for (int k = 0; k < parts; k++) {
        int first = count * k / parts, end = count * (k + 1) / parts;
        if (!ask_part_by_probers(questions, first, end, started[k], parts == 1, deadline, &late)) {
            no_prober = limit_by_alarm = 1;
            ask_volumes_here(questions, first, end, 1);
        }
    }
    wait_for_stragglers(deadline);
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
    posix_learn_quota_calls();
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

void posix_end_prober(int process_ends)
{
    if (prober < 0)
        return;
    if (process_ends) {
        // Nothing needs to hear of its end then, and a signal delivered
        // writes its frame on a stack page not touched before: a fault of
        // about 10 µs in a virtual machine, where blocking it is one call.
        sigset_t child;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        sigprocmask(SIG_BLOCK, &child, nullptr);
    }
    if (running_under_valgrind()) {
        // Told to end, the prober ends as a program does, and the tool
        // writes its counts. A prober that does not end in time is killed.
        fill_room(room, told_to_end, "");
        posix_handoff_post(&room->turn, 2 * asked++ + 1);
        if (reap_within(prober, valgrind_patience_ms)) {
            prober = -1;
            return;
        }
    }
    kill(prober, SIGKILL);  // it waits for a question that will not come
    while (waitpid(prober, nullptr, 0) < 0 && errno == EINTR) {
    }
    prober = -1;
}

namespace {

// Asks count questions, all within the time limit from this call.
void ask_volume_batch(plat_volume_question* questions, int count)
{
    posix_learn_quota_calls();
    int roots = 0;
    for (int i = 0; i < count; i++) {
        plat_volume_question* q = &questions[i];
        q->status = PLAT_LATE;
        q->error = ETIMEDOUT;
        q->is_root = 0;
        q->id = 0;
        q->free_bytes = q->total_bytes = q->unused_bytes = q->free_inodes = q->total_inodes = 0;
        q->since[0] = '\0';
        roots += q->root != nullptr;
    }
    size_t size = sizeof(const char*) * (size_t)count;
    void* mapped = roots == 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (roots > 0 && mapped == MAP_FAILED) {
        for (int i = 0; i < count; i++) {
            questions[i].status = PLAT_FAILED;
            questions[i].error = (unsigned long)errno;
        }
        return;
    }
    const char** resolved = roots > 0 ? (const char**)mapped : nullptr;
    struct timespec deadline = now_plus((long)limit_seconds * 1000000000L);
    if (limit_seconds <= 0 || no_prober)
        ask_volumes_here(questions, 0, count, limit_seconds > 0);
    else
        ask_volumes_by_probers(questions, count, &deadline);
    settle_answers(resolved);
    end_batch_probers();
    if (resolved != nullptr) {
        posix_find_roots(questions, resolved, count);
        munmap(mapped, size);
    }
    close_batch_rooms();
}

// The questions of the sitting under way, as appended.
plat_region sitting = {nullptr, 0, 0};
int sitting_count = 0;

}  // namespace

void plat_ask_volume(plat_volume_question* question)
{
    size_t need = sizeof(plat_volume_question*) * (size_t)(sitting_count + 1);
    if (sitting_count >= plat_sitting_most ||
        plat_region_grow(&sitting, need, sizeof(plat_volume_question*) * (size_t)plat_sitting_most) != PLAT_OK) {
        question->status = PLAT_FAILED;
        question->error = ENOMEM;
        return;
    }
    ((plat_volume_question**)sitting.base)[sitting_count++] = question;
}

void plat_await_volumes(void)
{
    int count = sitting_count;
    sitting_count = 0;
    if (count == 0)
        return;
    plat_volume_question** listed = (plat_volume_question**)sitting.base;
    size_t size = sizeof(plat_volume_question) * (size_t)count;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        for (int i = 0; i < count; i++) {
            listed[i]->status = PLAT_FAILED;
            listed[i]->error = (unsigned long)errno;
        }
        return;
    }
    plat_volume_question* questions = (plat_volume_question*)mapped;
    for (int i = 0; i < count; i++)
        questions[i] = *listed[i];
    ask_volume_batch(questions, count);
    for (int i = 0; i < count; i++)
        *listed[i] = questions[i];
    munmap(mapped, size);
}
