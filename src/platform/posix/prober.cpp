// The time limit on questions to the file system: the probers.
//
// A thread cannot guard a question: a process is not reaped while any of
// its threads waits uninterruptibly, and a FUSE request that its daemon has
// read (sshfs, rclone on a dead link) or a dying disk waits out even
// SIGKILL. So the caller never asks a volume itself; probers, processes of
// their own, ask for it.
//
//   mailbox        one mapping for the run, shared by the caller and its
//                  probers: a slot for each question, in the order asked
//   sequence word  a count that only grows, which one side adds to and the
//                  other sleeps on (handoff.cpp): `asked` (the caller's),
//                  `answered` (the probers')
//   claim word     `claimed`, the slots taken: a prober takes the next one
//                  by compare-and-swap, so that several serve one mailbox
//   stall timeout  how long a prober may work on one question before it is
//                  taken for stuck there; a new prober then takes the rest
//   cut            a stalled prober's flag: it begins no other question
//   hang-up        the prober holds one end of a socket pair: its end closes
//                  when the prober ends, however it ends, which the caller
//                  sees by polling its own end
//   mark           a lock on a file named for a volume, sent into the socket
//                  of a prober stuck on that volume (marks.cpp)
//
// A slot:
//
//   appended --claimed--> working --posted--> answered
//                            |------ prober hung up ---> lost (refused)
//                            '------ deadline ---------> late (volume marked)
//   appended --deadline, or no prober could start--> late, or refused
//
// A prober:
//
//   idle (sleeps on asked) <--claims / posts--> working --stall timeout--> cut
//     '--------------- killed, or told to end ----------'------------------'--> hung up
//
// The caller appends each question as it has it, posting `asked` now and
// then (at a sitting's first question, every post_every questions, and at
// the await), so that probers answer while the caller still reads the mount
// table. Awaiting, it sleeps on `answered`, which a prober posts with a wake
// once it has caught up with `asked`; every look_ns it also polls the
// probers' hang-ups and their progress. Answers are copied to the caller's
// questions only then; at the deadline the questions not answered are
// late, and the rest of the sitting is taken off the claim word. One
// prober serves a sitting of fewer than split_from questions; more ask
// side by side where one does not keep up, on every processor the caller
// may run on. No process of the run is kept to a processor.
//
// A prober is a clone that shares the caller's memory (no copy to make),
// with a descriptor table of its own; it is forked instead where such a
// clone is refused (a seccomp filter), under valgrind and in sanitizer
// builds, and then shares only the mailbox (MAP_SHARED). Either way it keeps
// no descriptor but its socket, keeps every signal blocked, dies with the
// caller (PR_SET_PDEATHSIG), makes raw system calls only (raw.h), and writes
// nothing but its slots and its stack. At the run's end the probers are
// killed and reaped; one stuck in a call it cannot leave is left to the
// kernel, and to the PID 1 that inherits it.
//
// Where no prober can be started (a process limit, a filter refusing every
// clone and fork), only a question that cannot wait on a device or a
// daemon is asked by the caller (posix_safe_without_prober); every other
// one is refused with posix_error_no_prober.
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>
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

// A question about a volume, as a sitting asks it (beside posix_question).
const int ask_volume = 100;

// Room for a path the system accepts, with a drive prefix ('\\?\c:') that
// the prober takes off.
const size_t longest_subject = plat_path_max + 8;

// The probers of one run, stuck ones included: past them, as if none could
// start. The first few have their words in the mailbox's first page.
const int most_probers = 256;
const int head_probers = 4;
const size_t stack_size = 1 << 16;

// How far into a page the first prober's stack ends: a question goes about
// 1 KB deep, and the mailbox's head, its first slots and the start of that
// prober's native path fill the rest of the page, so that a question about
// a short path touches that one page of the mailbox alone.
const size_t stack_in_head_page = 2048;

// One question of the run.
struct slot {
    int kind;          // a posix_question, or ask_volume
    int no_quotas;     // the mount table said its tmpfs keeps none
    const char* path;  // the caller's own text where probers share its memory, else a copy in texts
    long resolved_at;  // where in texts the path with its links followed goes; -1, not asked
    int taker;         // the prober that claimed it, from 1; 0 until then
    int done;          // 1 once its answer is posted
    posix_answer answer;
};

// What the caller and one prober share of it.
struct prober_words {
    int working;    // the slot it claims or answers, plus 1; 0 between questions
    int cut;        // 1: it begins no other question
    int place;      // its place among the probers, from 0
    int socket;     // its end of the pair, in its own table
    char* native;   // its room for a native path: its own, never another prober's
    struct mailbox* mailbox;
};

const int head_slots = 10;  // the slots in the mailbox's first page

struct mailbox {
    alignas(4096) char stack[stack_size + stack_in_head_page];  // the first clone's; its lowest page a guard
    int asked;     // sequence word: slots appended
    int answered;  // sequence word: answers posted, and late slots given up
    int claimed;   // claim word: slots taken
    int ending;    // 1: a prober ends at its next look (under valgrind, so that its counts are written)
    long caller;   // the process the probers serve
    int shares;    // the probers are clones sharing the caller's memory
    slot* more_slots;  // the slots after the first ones
    char* texts;       // paths copied for forked probers, and paths with links followed
    prober_words* more_probers;  // the words of the probers after the first ones
    prober_words first_probers[head_probers];
    slot first_slots[head_slots];
    char first_native[posix_native_size];
};

const size_t most_slots = (size_t)plat_sitting_most;
const size_t texts_size = (size_t)256 << 20;

// The mapping that holds the slots after the first ones and the texts:
// address space only, made where a run first needs it (its pages made as
// they are first used), so that a run of a few questions maps and touches
// no more than the mailbox itself.
size_t far_size(void)
{
    return sizeof(prober_words) * (most_probers - head_probers) + sizeof(slot) * (most_slots - head_slots) + texts_size;
}

slot* slot_at(mailbox* m, int k)
{
    return k < head_slots ? &m->first_slots[k] : &m->more_slots[k - head_slots];
}

// The words of the prober in place i.
prober_words* words_at(mailbox* m, int i)
{
    return i < head_probers ? &m->first_probers[i] : &m->more_probers[i - head_probers];
}

// ---- The caller's side ---------------------------------------------------------

// The caller's view of one prober.
struct prober_seen {
    pid_t pid;
    int socket;           // the caller's end
    int alive;            // not hung up
    char* stack;          // a clone's stack in this place, after the first place's
    int working;          // its working word when last looked at
    struct timespec since;  // when it was first seen working on that question
};

// How long a prober may work on one question before it is taken for stuck
// and a new prober takes the rest: a healthy volume answers in
// microseconds and a busy disk within a few milliseconds, while each volume
// that hangs costs the rest this long.
const long patience_ns = 50 * 1000000L;

// How often an await looks at the probers' hang-ups and progress.
const long look_ns = 10 * 1000000L;

// How long the probers still alive at the run's end are waited for, all of
// them together, once killed.
const long reaping_ns = 100 * 1000000L;

// How long, under valgrind, a prober told to end is given: writing its
// counts takes the tool a while.
const long valgrind_patience_ns = 10000 * 1000000L;

// The caller posts `asked` at least this often while it appends.
const int post_every = 64;

// From this many questions in a sitting, probers ask side by side, one for
// each processor the caller may run on, up to four: about where two
// probers began to cost less than one.
const int split_from = 128;

// The caller's state, small and together, so that a run touches few pages
// of it.
mailbox* box = nullptr;
int prober_count = 0;       // places taken in seen
long texts_used = 0;
int posted_asked = 0;       // asked, as last posted with a wake
int clone_refused = 0;      // the system refused a clone that shares memory
int start_error = 0;        // why the last prober could not start; 0, none
int limit_seconds = 0;
plat_expiry_handler on_expiry = nullptr;
prober_seen first_seen[head_probers];
prober_seen* more_seen = nullptr;  // the others', mapped when a run first needs them
char direct_native[posix_native_size];
char forked_native[posix_native_size];  // a forked prober's own copy

// The caller's view of the prober in place i, which free_place has given.
prober_seen* seen_at(int i)
{
    return i < head_probers ? &first_seen[i] : &more_seen[i - head_probers];
}

int running_under_valgrind(void)
{
#if DROVEK_HAVE_VALGRIND_H
    return RUNNING_ON_VALGRIND != 0;
#else
    return 0;  // cannot be told: such a build ends there at its first clone
#endif
}

// Whether probers may be clones that share this process's memory.
int may_share_memory(void)
{
    return posix_raw_is_private && !DROVEK_SANITIZED && !clone_refused && !running_under_valgrind();
}

// The monotonic clock plus ns. Read by the system call, not through the
// vDSO: a fresh process's first read there faults in the vDSO's pages and
// the clock's, about 10 µs each in a virtual machine, where the call costs
// one.
struct timespec now_plus(long ns)
{
    struct timespec t;
    posix_raw(SYS_clock_gettime, CLOCK_MONOTONIC, (long)&t);
    t.tv_nsec += ns % 1000000000L;
    t.tv_sec += ns / 1000000000L + t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
    return t;
}

int is_before(const struct timespec* a, const struct timespec* b)
{
    return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

// ---- The prober -------------------------------------------------------------------

// Closes every descriptor but socket, in the prober's own table: by range
// where the system has the call, else one by one.
void keep_only(long socket)
{
    if (posix_raw(SYS_close_range, 0, socket - 1, 0) == 0 && posix_raw(SYS_close_range, socket + 1, ~0U, 0) == 0)
        return;
    struct rlimit64 limit = {65536, 65536};
    posix_raw(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, (long)&limit);
    for (rlim64_t fd = 0; fd < limit.rlim_cur && fd < 65536; fd++)
        if ((long)fd != socket)
            posix_raw(SYS_close, (long)fd);
}

// Answers slot k into it, with native as the room for its native path.
void answer_slot(mailbox* m, int k, char* native)
{
    slot* s = slot_at(m, k);
    if (posix_volume_hook != nullptr)
        posix_volume_hook(k);
    if (s->kind == ask_volume)
        posix_answer_volume(s->path, s->no_quotas, &s->answer, native, s->resolved_at >= 0 ? m->texts + s->resolved_at : nullptr);
    else
        posix_answer_question(s->kind, s->path, &s->answer, native);
}

// A prober's life: it keeps nothing of the caller's but its socket, dies
// with the caller, and claims and answers the mailbox's questions until it
// is cut, told to end or killed; between them it sleeps on `asked`.
int serve(void* argument)
{
    prober_words* w = (prober_words*)argument;
    mailbox* m = w->mailbox;
    keep_only(w->socket);
    posix_raw(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    if (posix_raw(SYS_getppid) != m->caller)
        posix_raw(SYS_exit_group, 0);
    int me = w->place + 1;
    for (;;) {
        if (__atomic_load_n(&w->cut, __ATOMIC_ACQUIRE) || __atomic_load_n(&m->ending, __ATOMIC_ACQUIRE))
            posix_raw(SYS_exit_group, 0);
        int asked = __atomic_load_n(&m->asked, __ATOMIC_ACQUIRE);
        int k = __atomic_load_n(&m->claimed, __ATOMIC_ACQUIRE);
        if (k >= asked) {
            if (posix_handoff_wait(&m->asked, asked, nullptr) == -2)
                posix_raw(SYS_exit_group, 0);
            continue;
        }
        // working is set before the claim, so that a prober whose word
        // says 0 is in no call that could hang (posix_end_probers).
        __atomic_store_n(&w->working, k + 1, __ATOMIC_SEQ_CST);
        if (!__atomic_compare_exchange_n(&m->claimed, &k, k + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE)) {
            __atomic_store_n(&w->working, 0, __ATOMIC_RELEASE);
            continue;
        }
        __atomic_store_n(&slot_at(m, k)->taker, me, __ATOMIC_RELEASE);
        answer_slot(m, k, w->native);
        __atomic_store_n(&slot_at(m, k)->done, 1, __ATOMIC_RELEASE);
        __atomic_store_n(&w->working, 0, __ATOMIC_RELEASE);
        posix_handoff_post(&m->answered, 1, __atomic_load_n(&m->asked, __ATOMIC_ACQUIRE));
    }
}

// ---- Starting probers ---------------------------------------------------------------

// The run's mailbox, made at its first question: private where its probers
// share this process's memory, else shared. Its lowest page is one that no
// access is allowed to, so that the first prober, running past its stack,
// ends there instead of writing over memory below. Null when none can be had.
mailbox* open_far(void);

mailbox* open_mailbox(void)
{
    if (box != nullptr)
        return box;
    int shares = may_share_memory();
    int kind = (shares ? MAP_PRIVATE : MAP_SHARED) | MAP_ANONYMOUS;
    void* mapped = mmap(nullptr, sizeof(mailbox), PROT_READ | PROT_WRITE, kind, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    mailbox* m = (mailbox*)mapped;
    mprotect(m->stack, 4096, PROT_NONE);
    m->caller = getpid();
    m->shares = shares;
    box = m;
    if (!shares && open_far() == nullptr) {
        munmap(box, sizeof(mailbox));
        box = nullptr;
    }
    return box;
}

// The mailbox with its far mapping (far_size); null where it cannot be had.
// A forked prober sees only what was mapped before it was made, so a
// mailbox for forked probers has it from the start.
mailbox* open_far(void)
{
    if (box->more_slots != nullptr)
        return box;
    int kind = (box->shares ? MAP_PRIVATE : MAP_SHARED) | MAP_ANONYMOUS | MAP_NORESERVE;
    void* mapped = mmap(nullptr, far_size(), PROT_READ | PROT_WRITE, kind, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    box->more_probers = (prober_words*)mapped;
    slot* slots = (slot*)(box->more_probers + (most_probers - head_probers));
    box->texts = (char*)(slots + (most_slots - head_slots));
    __atomic_store_n(&box->more_slots, slots, __ATOMIC_RELEASE);
    return box;
}


// Makes the process of prober w, a clone on stack (its top) where the
// mailbox is shared memory, else a fork; its pid, or -1 with errno set.
// Every signal is blocked from before it is made, so that no handler of
// the caller's ever runs in it; the caller's mask is put back. Neither is
// kept to a processor: the scheduler places both where it has room,
// which on a busy machine beat keeping the two on the caller's processor
// (bench/README.md), and the caller's affinity stays its own.
pid_t make_prober(prober_words* w, char* stack)
{
    sigset_t all, kept;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &kept);
    pid_t pid;
    if (box->shares) {
        pid = clone(serve, stack, CLONE_VM | CLONE_FS | CLONE_SIGHAND | SIGCHLD, w);
    } else {
        pid = fork();
        if (pid == 0)
            serve(w);
    }
    int error = errno;
    sigprocmask(SIG_SETMASK, &kept, nullptr);
    errno = error;
    return pid;
}

// Moves the run's questions to a mailbox that forked probers share, with
// copies of their paths, where no prober has yet been made: a filter
// refused the clone that shares memory. 0 where it cannot be had.
int share_mailbox(void)
{
    mailbox* private_box = box;
    long private_texts = texts_used;
    box = nullptr;
    clone_refused = 1;
    if (open_mailbox() == nullptr) {
        box = private_box;
        return 0;
    }
    texts_used = 0;
    int moved = 1;
    for (int k = 0; k < private_box->asked && moved; k++) {
        slot* from = slot_at(private_box, k);
        slot* to = slot_at(box, k);
        *to = *from;
        size_t length = strlen(from->path) + 1;
        moved = (size_t)texts_used + length + posix_native_size <= texts_size;
        if (moved) {
            memcpy(box->texts + texts_used, from->path, length);
            to->path = box->texts + texts_used;
            texts_used += (long)length;
        }
        if (moved && from->resolved_at >= 0) {
            to->resolved_at = texts_used;
            texts_used += (long)posix_native_size;
        }
    }
    if (!moved) {
        munmap(box->more_slots, far_size());
        munmap(box, sizeof(mailbox));
        box = private_box;
        texts_used = private_texts;
        return 0;
    }
    box->asked = private_box->asked;
    box->answered = private_box->answered;
    box->claimed = private_box->claimed;
    if (private_box->more_slots != nullptr)
        munmap(private_box->more_slots, far_size());
    munmap(private_box, sizeof(mailbox));
    prober_count = 0;
    return 1;
}

// A free place among the probers' (one whose prober was reaped, or a new
// one); -1 where all are taken.
int free_place(void)
{
    for (int i = 0; i < prober_count; i++)
        if (seen_at(i)->pid == 0)
            return i;
    if (prober_count == head_probers && more_seen == nullptr) {
        void* mapped = mmap(nullptr, sizeof(prober_seen) * (most_probers - head_probers), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return -1;
        more_seen = (prober_seen*)mapped;
    }
    return prober_count < most_probers ? prober_count++ : -1;
}

// The top of the stack for the clone in place i, and its room for a native
// path: the first one's in the mailbox, the others' each a mapping of
// their own, used again by the next prober in that place.
char* stack_top(int i, char** native)
{
    if (i == 0) {
        *native = box->first_native;
        return box->stack + sizeof box->stack;
    }
    if (seen_at(i)->stack == nullptr) {
        void* mapped = mmap(nullptr, stack_size + posix_native_size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        mprotect(mapped, 4096, PROT_NONE);
        seen_at(i)->stack = (char*)mapped;
    }
    *native = seen_at(i)->stack + stack_size;
    return *native;
}

// Starts one more prober on the mailbox; 0, or the errno value of the
// refusal (kept in start_error).
int start_prober(int more_to_come)
{
    if (open_mailbox() == nullptr)
        return start_error = errno;
    int i = free_place();
    if (i < 0)
        return start_error = EAGAIN;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return start_error = errno;
    pair[0] = posix_clear_of_standard(pair[0]);
    pair[1] = posix_clear_of_standard(pair[1]);
    if (i >= head_probers && open_far() == nullptr)
        return start_error = ENOMEM;
    prober_words* w = words_at(box, i);
    w->working = 0;
    w->cut = 0;
    w->socket = pair[1];
    w->place = i;
    w->mailbox = box;
    w->native = forked_native;
    char* stack = box->shares ? stack_top(i, &w->native) : nullptr;
    pid_t pid = pair[0] < 0 || pair[1] < 0 || (box->shares && stack == nullptr) ? -1 : make_prober(w, stack);
    int error = errno;
    if (pair[1] >= 0)
        close(pair[1]);
    if (pid < 0) {
        if (pair[0] >= 0)
            close(pair[0]);
        if (box->shares && prober_count == 1 && (error == EPERM || error == ENOSYS) && share_mailbox()) {
            // A filter refused the clone: probers are forked from now on.
            return start_prober(more_to_come);
        }
        return start_error = error;
    }
    posted_asked = box->asked;  // a new prober sees every question appended
    prober_seen* p = seen_at(i);
    p->pid = pid;
    p->socket = pair[0];
    p->alive = 1;
    p->working = 0;
    start_error = 0;
    return 0;
}

// The probers alive and not cut: those that may still take a question.
int probers_at_work(void)
{
    int n = 0;
    for (int i = 0; i < prober_count; i++)
        n += seen_at(i)->alive && !__atomic_load_n(&words_at(box, i)->cut, __ATOMIC_ACQUIRE);
    return n;
}

// The processors this process may run on, up to four; asked once a run.
int processors(void)
{
    static int cpus = 0;
    if (cpus == 0) {
        cpu_set_t mine;
        if (sched_getaffinity(0, sizeof mine, &mine) != 0)
            CPU_ZERO(&mine);
        cpus = CPU_COUNT(&mine);
        cpus = cpus < 1 ? 1 : cpus > 4 ? 4 : cpus;
    }
    return cpus;
}

// Starts probers while fewer than wanted may take a question and some are
// left to take; 0 once none can start and none is at work.
int enough_probers(int wanted)
{
    int at_work = probers_at_work();
    while (at_work < wanted && __atomic_load_n(&box->claimed, __ATOMIC_ACQUIRE) < box->asked) {
        if (start_prober(wanted > 1) != 0)
            return at_work > 0;
        at_work++;
    }
    return 1;
}

// ---- Sittings ------------------------------------------------------------------------

// A run of questions awaited together: a sitting of the program's, or one
// question of posix_ask.
struct sitting {
    int first;               // its first slot
    struct timespec start;   // when its first question was appended
    int no_prober;           // no prober could start for it
};

// Appends a question of sitting to the mailbox; its slot, or -1 with the
// refusal in *refusal where it cannot be.
int append(sitting* t, int kind, const char* path, int no_quotas, int resolved, posix_answer* refusal)
{
    refusal->status = PLAT_FAILED;
    if (open_mailbox() == nullptr) {
        refusal->error = posix_error_no_prober | errno;
        return -1;
    }
    int k = box->asked;
    size_t length = strlen(path) + 1;
    size_t need = (box->shares ? 0 : length) + (resolved ? posix_native_size : 0);
    if ((size_t)k >= most_slots || (size_t)texts_used + need > texts_size ||
        ((k >= head_slots || need > 0) && open_far() == nullptr)) {
        refusal->error = ENOMEM;
        return -1;
    }
    slot* s = slot_at(box, k);
    s->kind = kind;
    s->no_quotas = no_quotas;
    s->path = path;
    s->resolved_at = -1;
    if (!box->shares) {
        memcpy(box->texts + texts_used, path, length);
        s->path = box->texts + texts_used;
        texts_used += (long)length;
    }
    if (resolved) {
        s->resolved_at = texts_used;
        texts_used += (long)posix_native_size;
    }
    int wake = limit_seconds > 0 && (k == t->first || k + 1 - posted_asked >= post_every) && prober_count > 0;
    posix_handoff_post(&box->asked, 1, wake ? 0 : INT_MAX);
    if (wake)
        posted_asked = k + 1;
    return k;
}

// The probers wanted for a sitting of count questions.
int probers_wanted(int count)
{
    return count >= split_from ? processors() : 1;
}

// Starts the probers that a sitting of count questions wants, where
// fewer may take a question.
void staff(sitting* t, int count)
{
    if (limit_seconds > 0 && !t->no_prober && box != nullptr && !enough_probers(probers_wanted(count)))
        t->no_prober = 1;
}

// Reaps the prober in place i, which has hung up: its end has begun, so
// the wait for it is short; the place is free again.
void reap(int i)
{
    seen_at(i)->alive = 0;
    while (waitpid(seen_at(i)->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    seen_at(i)->pid = 0;
    close(seen_at(i)->socket);
}

// The probers' hang-ups, polled without waiting: a prober that ended loses
// the question it was on.
void look_for_hang_ups(void)
{
    struct pollfd fds[most_probers];
    int index[most_probers], n = 0;
    for (int i = 0; i < prober_count; i++) {
        if (!seen_at(i)->alive)
            continue;
        fds[n].fd = seen_at(i)->socket;
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        index[n++] = i;
    }
    if (n == 0 || poll(fds, (nfds_t)n, 0) <= 0)
        return;
    for (int j = 0; j < n; j++) {
        if (fds[j].revents == 0)
            continue;
        int i = index[j];
        reap(i);
        int working = __atomic_load_n(&words_at(box, i)->working, __ATOMIC_ACQUIRE);
        slot* s = working > 0 ? slot_at(box, working - 1) : nullptr;
        if (s != nullptr && __atomic_load_n(&s->taker, __ATOMIC_ACQUIRE) == i + 1 &&
            !__atomic_load_n(&s->done, __ATOMIC_ACQUIRE)) {
            s->answer.status = PLAT_FAILED;
            s->answer.error = posix_error_prober_lost;
            __atomic_store_n(&s->done, 1, __ATOMIC_RELEASE);
        }
    }
}

// Cuts each prober that has worked on one question for the stall timeout.
void look_for_stalls(const struct timespec* now)
{
    for (int i = 0; i < prober_count; i++) {
        prober_seen* p = seen_at(i);
        int working = __atomic_load_n(&words_at(box, i)->working, __ATOMIC_ACQUIRE);
        if (!p->alive || working == 0 || working != p->working) {
            p->working = working;
            p->since = *now;
            continue;
        }
        struct timespec stalled = p->since;
        stalled.tv_nsec += patience_ns;
        stalled.tv_sec += stalled.tv_nsec / 1000000000L;
        stalled.tv_nsec %= 1000000000L;
        if (!is_before(now, &stalled))
            __atomic_store_n(&words_at(box, i)->cut, 1, __ATOMIC_RELEASE);
    }
}

// Whether slots *from .. end - 1 are all answered; *from moves past those
// that are.
int all_done(int* from, int end)
{
    while (*from < end && __atomic_load_n(&slot_at(box, *from)->done, __ATOMIC_ACQUIRE))
        (*from)++;
    return *from == end;
}

// Waits for slots t->first .. end - 1 until the sitting's deadline,
// starting probers as they are wanted; returns once all are answered, at
// the deadline, or once no prober is left to ask.
void await_slots(sitting* t, int end)
{
    if (end - posted_asked > 0) {
        posix_handoff_post(&box->asked, 0, 0);
        posted_asked = end;
    }
    struct timespec deadline = t->start;
    deadline.tv_sec += limit_seconds;
    int from = t->first, wanted = probers_wanted(end - t->first);
    struct timespec look = t->start;
    look.tv_nsec += look_ns;
    look.tv_sec += look.tv_nsec / 1000000000L;
    look.tv_nsec %= 1000000000L;
    for (;;) {
        int answered = __atomic_load_n(&box->answered, __ATOMIC_ACQUIRE);
        if (all_done(&from, end))
            return;
        if (!t->no_prober && !enough_probers(wanted))
            t->no_prober = 1;
        if (t->no_prober && probers_at_work() == 0)
            return;
        struct timespec now = now_plus(0);
        if (!is_before(&now, &deadline))
            return;
        if (!is_before(&now, &look)) {
            look_for_hang_ups();
            look_for_stalls(&now);
            look = now_plus(look_ns);
            continue;
        }
        posix_handoff_wait(&box->answered, answered, is_before(&look, &deadline) ? &look : &deadline);
    }
}

// Takes the slots before end off the claim word once their sitting is
// over, so that no prober begins one later, and counts the given_up ones
// as posted, so that `answered` catches up with `asked` again.
void close_slots(int end, int given_up)
{
    int k = __atomic_load_n(&box->claimed, __ATOMIC_ACQUIRE);
    while (k < end && !__atomic_compare_exchange_n(&box->claimed, &k, end, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
    if (given_up > 0)
        posix_handoff_post(&box->answered, given_up, INT_MAX);
}

// The prober that claimed slot k, where it is still alive; else -1.
int holder_of(int k)
{
    int taker = __atomic_load_n(&slot_at(box, k)->taker, __ATOMIC_ACQUIRE);
    return taker > 0 && seen_at(taker - 1)->alive ? taker - 1 : -1;
}

// When the sitting t began, in seconds since the epoch.
int64_t began_at(const sitting* t)
{
    struct timespec wall, now = now_plus(0);
    posix_raw(SYS_clock_gettime, CLOCK_REALTIME, (long)&wall);
    return (int64_t)wall.tv_sec - (int64_t)(now.tv_sec - t->start.tv_sec);
}

// Settles slot k once its sitting is over, into answer: answered; asked
// here where there is no limit, or where no prober could start and it is
// safe; refused where it is not; else late, with its volume marked where
// its prober still waits on it. Returns 1 for a slot given up.
int settle_slot(const sitting* t, int k, uint64_t mount_id, posix_answer* answer)
{
    slot* s = slot_at(box, k);
    char* resolved = s->resolved_at >= 0 ? box->texts + s->resolved_at : nullptr;
    if (__atomic_load_n(&s->done, __ATOMIC_ACQUIRE)) {
        *answer = s->answer;
        return 0;
    }
    int holder = holder_of(k);
    if (limit_seconds <= 0 || (holder < 0 && t->no_prober && posix_safe_without_prober(s->path))) {
        if (s->kind == ask_volume)
            posix_answer_volume(s->path, s->no_quotas, answer, direct_native, resolved);
        else
            posix_answer_question(s->kind, s->path, answer, direct_native);
        return 1;
    }
    if (holder < 0 && t->no_prober) {
        answer->status = PLAT_FAILED;
        answer->error = posix_error_no_prober | (start_error != 0 ? start_error : EAGAIN);
        return 1;
    }
    answer->status = PLAT_LATE;
    answer->error = ETIMEDOUT;
    if (holder >= 0)
        posix_mark_stuck(s->path, mount_id, seen_at(holder)->socket, seen_at(holder)->pid, began_at(t));
    return 1;
}

// Begins a sitting: its first slot is the next one.
void begin(sitting* t)
{
    t->first = box != nullptr ? box->asked : 0;
    t->start = now_plus(0);
    t->no_prober = 0;
}

// ---- The run's end -------------------------------------------------------------------

// Waits until every prober has hung up, or until passes, and reaps those
// that have.
void reap_hung_up(const struct timespec* until)
{
    for (;;) {
        struct pollfd fds[most_probers];
        int index[most_probers], n = 0;
        for (int i = 0; i < prober_count; i++) {
            if (seen_at(i)->alive) {
                fds[n].fd = seen_at(i)->socket;
                fds[n].events = POLLIN;
                fds[n].revents = 0;
                index[n++] = i;
            }
        }
        struct timespec now = now_plus(0);
        if (n == 0 || !is_before(&now, until))
            break;
        long ms = (until->tv_sec - now.tv_sec) * 1000 + (until->tv_nsec - now.tv_nsec) / 1000000 + 1;
        if (poll(fds, (nfds_t)n, (int)ms) < 0 && errno != EINTR)
            break;
        for (int j = 0; j < n; j++)
            if (fds[j].revents != 0)
                reap(index[j]);
    }
}

[[noreturn]] void expire(const char* subject, const char* since)
{
    posix_end_probers();
    if (on_expiry != nullptr)
        on_expiry(subject, limit_seconds, since);
    plat_abandon(1);
}

// The questions of the program's sitting under way, as appended.
struct listed {
    plat_volume_question* question;
    int slot;              // -1: answered without one
    posix_answer answer;   // with no slot: the answer (a refusal), or PLAT_STUCK
    char since[9];
};

plat_region listing = {nullptr, 0, 0};
int listed_count = 0;
sitting program_sitting;


// Writes answer into question q.
void write_answer(plat_volume_question* q, const posix_answer* answer)
{
    q->status = answer->status;
    q->error = answer->status == PLAT_OK ? 0 : (unsigned long)answer->error;
    if (answer->status != PLAT_OK)
        return;
    q->free_bytes = answer->figures[0];
    q->total_bytes = answer->figures[1];
    q->unused_bytes = answer->unused;
    q->free_inodes = answer->inodes[0];
    q->total_inodes = answer->inodes[1];
}

// Finds the roots of the answered questions that ask for theirs, from the
// paths with links followed that the probers wrote (posix_find_roots).
void find_roots(listed* list, int count)
{
    int n = 0;
    for (int i = 0; i < count; i++)
        n += list[i].slot >= 0 && list[i].question->root != nullptr && list[i].question->status == PLAT_OK;
    if (n == 0)
        return;
    size_t size = (sizeof(plat_volume_question) + sizeof(const char*)) * (size_t)n;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        for (int i = 0; i < count; i++)
            if (list[i].slot >= 0 && list[i].question->root != nullptr && list[i].question->status == PLAT_OK) {
                list[i].question->status = PLAT_FAILED;
                list[i].question->error = (unsigned long)errno;
            }
        return;
    }
    plat_volume_question* copies = (plat_volume_question*)mapped;
    const char** resolved = (const char**)(copies + n);
    for (int i = 0, j = 0; i < count; i++) {
        if (list[i].slot >= 0 && list[i].question->root != nullptr && list[i].question->status == PLAT_OK) {
            copies[j] = *list[i].question;
            slot* s = slot_at(box, list[i].slot);
            resolved[j++] = box->texts + s->resolved_at;
        }
    }
    posix_find_roots(copies, resolved, n);
    for (int i = 0, j = 0; i < count; i++)
        if (list[i].slot >= 0 && list[i].question->root != nullptr && list[i].question->status == PLAT_OK)
            *list[i].question = copies[j++];
    munmap(mapped, size);
}

}  // namespace

void plat_set_time_limit(int seconds, plat_expiry_handler handler)
{
    limit_seconds = seconds;
    on_expiry = handler;
}

void posix_ask(int question, const char* path, posix_answer* answer)
{
    if (path == nullptr)
        path = "";
    posix_learn_quota_calls();
    const char* since = nullptr;
    if (strlen(path) > longest_subject) {
        answer->status = PLAT_BAD_NAME;
        answer->error = ENAMETOOLONG;
    } else if (limit_seconds <= 0) {
        posix_answer_question(question, path, answer, direct_native);
    } else if ((since = posix_stuck_since(path, 0)) != nullptr) {
        expire(path, since);
    } else {
        sitting one;
        begin(&one);
        int k = append(&one, question, path, 0, 0, answer);
        if (k >= 0) {
            staff(&one, 1);
            await_slots(&one, k + 1);
            int given_up = settle_slot(&one, k, 0, answer);
            close_slots(k + 1, given_up);
            if (answer->status == PLAT_LATE)
                expire(path, nullptr);
        }
    }
    if (answer->status != PLAT_OK)
        posix_set_last_error(answer->error);
}

void plat_ask_volume(plat_volume_question* question)
{
    size_t need = sizeof(listed) * (size_t)(listed_count + 1);
    if (listed_count >= plat_sitting_most ||
        plat_region_grow(&listing, need, sizeof(listed) * (size_t)plat_sitting_most) != PLAT_OK) {
        question->status = PLAT_FAILED;
        question->error = ENOMEM;
        return;
    }
    if (listed_count == 0) {
        posix_learn_quota_calls();
        begin(&program_sitting);
    }
    listed* l = &((listed*)listing.base)[listed_count++];
    l->question = question;
    l->slot = -1;
    l->since[0] = '\0';
    const char* path = question->path != nullptr ? question->path : "";
    const char* since = limit_seconds > 0 ? posix_stuck_since(path, question->mount_id) : nullptr;
    if (since != nullptr) {
        l->answer.status = PLAT_STUCK;
        l->answer.error = 0;
        memcpy(l->since, since, sizeof l->since);
        return;
    }
    if (strlen(path) > longest_subject) {
        l->answer.status = PLAT_BAD_NAME;
        l->answer.error = ENAMETOOLONG;
        return;
    }
    l->slot = append(&program_sitting, ask_volume, path, question->no_quotas, question->root != nullptr, &l->answer);
    int count = l->slot + 1 - program_sitting.first;
    if (l->slot >= 0 && (count == 1 || count == split_from))
        staff(&program_sitting, count);
}

void plat_await_volumes(void)
{
    int count = listed_count;
    listed_count = 0;
    if (count == 0)
        return;
    listed* list = (listed*)listing.base;
    int end = box != nullptr ? box->asked : 0, given_up = 0;
    if (limit_seconds > 0 && end > program_sitting.first)
        await_slots(&program_sitting, end);
    for (int i = 0; i < count; i++) {
        listed* l = &list[i];
        plat_volume_question* q = l->question;
        q->is_root = 0;
        q->id = 0;
        q->free_bytes = q->total_bytes = q->unused_bytes = q->free_inodes = q->total_inodes = 0;
        q->since[0] = '\0';
        if (l->slot >= 0)
            given_up += settle_slot(&program_sitting, l->slot, q->mount_id, &l->answer);
        write_answer(q, &l->answer);
        if (l->answer.status == PLAT_STUCK)
            memcpy(q->since, l->since, sizeof q->since);
    }
    if (box != nullptr)
        close_slots(end, given_up);
    find_roots(list, count);
}

void posix_end_probers(void)
{
    if (box == nullptr || prober_count == 0)
        return;
    int patient = running_under_valgrind();
    if (patient) {
        // Told to end, a prober ends as a program does, and the tool
        // writes its counts; one that does not end in time is killed.
        // A slot past the last, already claimed, moves the word they
        // sleep on, and they look at `ending` then.
        close_slots(box->asked + 1, 0);
        __atomic_store_n(&box->ending, 1, __ATOMIC_RELEASE);
        posix_handoff_post(&box->asked, 1, 0);
        struct timespec until = now_plus(valgrind_patience_ns);
        reap_hung_up(&until);
    }
    // One between questions ends at once: it is reaped then and there.
    // Another may be in a call it cannot leave, and is waited for a while.
    int others = 0;
    for (int i = 0; i < prober_count; i++) {
        if (!seen_at(i)->alive)
            continue;
        kill(seen_at(i)->pid, SIGKILL);
        if (__atomic_load_n(&words_at(box, i)->working, __ATOMIC_SEQ_CST) == 0)
            reap(i);
        else
            others = 1;
    }
    if (others) {
        struct timespec until = now_plus(reaping_ns);
        reap_hung_up(&until);
    }
}
