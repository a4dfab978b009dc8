// The time limit on questions to the file system.
//
// A question is asked on a worker thread while the caller waits on the
// thread's handle with the limit: the waiting thread uses no CPU, and a
// volume that never answers holds only the worker. On expiry the worker's
// call is cancelled where the system can, the expiry handler says so, and
// the process ends without waiting for the worker. The buffers the worker
// uses are static, so that nothing it may still touch goes away.
//
// The questions of plat_ask_volumes are asked at once, each on a worker of
// its own, a few at a time, all within one deadline: a volume that does
// not answer by then is given up on and called late, its worker left to
// its call, while the others' answers stand. Such a worker keeps its place
// (its texts and its answer) for good, since it may still write there.
#include "platform/win32/win32.h"

#include <windows.h>

namespace {

int limit_seconds = 0;
plat_expiry_handler on_expiry = nullptr;
plat_interrupt_handler on_interrupt = nullptr;

// The text of the question being asked, for an interrupt to name; null
// between questions. Set and cleared by the asking thread, read by the
// thread the system runs an interrupt on.
const char* volatile pending = nullptr;

typedef BOOL(WINAPI* cancel_call)(HANDLE);

// What a worker's exit code says: it answered. A worker that ended in any
// other way (its code 0 included) did not.
const DWORD worker_answered = 0xA45;

DWORD WINAPI answer_on_worker(void* request)
{
    win_answer_question((win_request*)request);
    return worker_answered;
}

// Ctrl-C, Ctrl-Break and closing the console all end the run as
// interrupted; the system's own handler would end it with 0 under Wine,
// which reads as success. The handler runs on a thread of its own while
// the asking thread waits.
BOOL WINAPI interrupted(DWORD event)
{
    (void)event;
    if (on_interrupt != nullptr)
        on_interrupt(pending);
    plat_abandon(1);
}

// Asks the system to end the worker's pending call. Looked up at the
// moment: a system (or Wine) may lack it or not implement it.
void cancel_pending_call(HANDLE worker)
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    cancel_call cancel =
        kernel != nullptr ? (cancel_call)(void*)GetProcAddress(kernel, "CancelSynchronousIo") : nullptr;
    if (cancel != nullptr)
        cancel(worker);
}

[[noreturn]] void expire(const char* subject)
{
    if (on_expiry != nullptr)
        on_expiry(subject, limit_seconds, nullptr);
    plat_abandon(1);
}

// A wait that fails is no answer either: the caller cannot know one came.
// A worker that ends without answering leaves the question refused, never
// the answer to an earlier one.
void ask_on_worker(win_request* request)
{
    request->status = PLAT_FAILED;
    request->error = ERROR_OPERATION_ABORTED;
    HANDLE worker = CreateThread(nullptr, 0, answer_on_worker, request, 0, nullptr);
    if (worker == nullptr) {
        // Without a thread to wait on, the question is still worth asking,
        // unbounded, rather than not at all.
        win_answer_question(request);
        return;
    }
    if (WaitForSingleObject(worker, (DWORD)limit_seconds * 1000) != WAIT_OBJECT_0) {
        cancel_pending_call(worker);
        expire(request->path);
    }
    DWORD code = 0;
    if (!GetExitCodeThread(worker, &code) || code != worker_answered) {
        request->status = PLAT_FAILED;
        request->error = ERROR_OPERATION_ABORTED;
    }
    CloseHandle(worker);
}

// ---- Many questions at once ---------------------------------------------------

// Where a question of plat_ask_volumes is answered. A worker turns its
// place from asking to answered as its last step; the caller turns it to
// abandoned when the deadline comes first, and then never uses it again.
enum place_state { place_free, place_asking, place_answered, place_abandoned };

struct volume_place {
    volatile LONG state;
    HANDLE worker;
    int question;  // its index among the questions of the call
    win_volume_answer answer;
};

// At most this many volumes are asked at once, more than there are drive
// letters: once as many workers hang, the questions still to come wait
// for the deadline and are late.
const int place_count = 32;
static_assert(place_count <= MAXIMUM_WAIT_OBJECTS, "one wait on every worker");
volume_place places[place_count];
volatile LONG abandoned_workers = 0;

// The questions of the sitting under way, as appended.
plat_region sitting = {nullptr, 0, 0};
int sitting_count = 0;

// A question asked on the calling thread: with no time limit, or where no
// worker can be made.
win_volume_answer direct;

// The answer's texts live on the worker's stack (volumes.cpp).
const SIZE_T worker_stack = 1 << 20;

DWORD WINAPI answer_in_place(void* where)
{
    volume_place* place = (volume_place*)where;
    win_answer_volume(&place->answer);
    InterlockedCompareExchange(&place->state, place_answered, place_asking);
    return worker_answered;
}

// The question in answer's form; false, with it refused, when its path is
// no name the system takes.
int prepared(const plat_volume_question* q, win_volume_answer* a)
{
    a->root_asked = q->root != nullptr;
    unsigned long error = 0;
    if (win_path_to_utf16(q->path, a->path, &error))
        return 1;
    a->status = win_status_of_error(error);
    a->error = error;
    a->is_root = 0;
    a->id = 0;
    return 0;
}

// A question with no answer, and why.
void unanswered(plat_volume_question* q, int status, DWORD error)
{
    q->status = status;
    q->error = error;
    q->is_root = 0;
    q->id = 0;
    q->since[0] = '\0';
    q->free_bytes = q->total_bytes = q->unused_bytes = q->free_inodes = q->total_inodes = 0;
}

void ask_directly(plat_volume_question* q, win_volume_answer* a)
{
    pending = q->path;
    if (prepared(q, a))
        win_answer_volume(a);
    win_deliver_volume(a, q);
}

// Starts question i in place, or answers it at once where its path is no
// name or no worker can be made.
void begin(plat_volume_question** questions, int i, volume_place* place)
{
    if (!prepared(questions[i], &place->answer)) {
        win_deliver_volume(&place->answer, questions[i]);
        return;
    }
    place->question = i;
    place->state = place_asking;
    place->worker = CreateThread(nullptr, worker_stack, answer_in_place, place, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                 nullptr);
    if (place->worker == nullptr) {
        place->state = place_free;
        ask_directly(questions[i], &place->answer);
    }
}

// A place's state, read with a full barrier: once it reads answered, all
// that the worker wrote before is seen.
LONG state_of(volume_place* place)
{
    return InterlockedCompareExchange(&place->state, place_free, place_free);
}

void release(volume_place* place)
{
    CloseHandle(place->worker);
    place->worker = nullptr;
    place->state = place_free;
}

// Takes in the answers that came. A worker that ended without answering
// leaves its question refused.
void collect(plat_volume_question** questions)
{
    for (volume_place* place = places; place < places + place_count; place++) {
        if (state_of(place) == place_answered) {
            win_deliver_volume(&place->answer, questions[place->question]);
            release(place);
        } else if (state_of(place) == place_asking && WaitForSingleObject(place->worker, 0) == WAIT_OBJECT_0 &&
                   state_of(place) == place_asking) {
            place->answer.status = PLAT_FAILED;
            place->answer.error = ERROR_OPERATION_ABORTED;
            win_deliver_volume(&place->answer, questions[place->question]);
            release(place);
        }
    }
}

// The workers whose answers are still to be taken in, the first question
// among them made pending; their number. A worker that answered since
// they were last taken in counts: its answer is taken in once its thread
// has ended.
int asking(plat_volume_question** questions, HANDLE* workers)
{
    int n = 0, first = -1;
    for (volume_place* place = places; place < places + place_count; place++) {
        if (place->state != place_asking && place->state != place_answered)
            continue;
        workers[n++] = place->worker;
        if (first == -1 || place->question < first)
            first = place->question;
    }
    pending = first == -1 ? nullptr : questions[first]->path;
    return n;
}

// The deadline has come (or the wait failed, with error): each question
// still asked or never begun has status.
void give_up(plat_volume_question** questions, int next, int count, int status, DWORD error)
{
    for (volume_place* place = places; place < places + place_count; place++) {
        if (place->state != place_asking)
            continue;
        if (InterlockedCompareExchange(&place->state, place_abandoned, place_asking) != place_asking)
            continue;  // it answered meanwhile: collected below
        unanswered(questions[place->question], status, error);
        cancel_pending_call(place->worker);
        CloseHandle(place->worker);
        InterlockedIncrement(&abandoned_workers);
    }
    collect(questions);
    for (int i = next; i < count; i++)
        unanswered(questions[i], status, error);
}

int place_free_now(void)
{
    for (volume_place* place = places; place < places + place_count; place++)
        if (place->state == place_free)
            return 1;
    return 0;
}

void ask_at_once(plat_volume_question** questions, int count)
{
    ULONGLONG deadline = GetTickCount64() + (ULONGLONG)limit_seconds * 1000;
    int next = 0;
    for (;;) {
        for (volume_place* place = places; place < places + place_count && next < count; place++)
            if (place->state == place_free)
                begin(questions, next++, place);
        collect(questions);
        HANDLE workers[place_count];
        int n = asking(questions, workers);
        if (n == 0 && next == count)
            return;
        ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return give_up(questions, next, count, PLAT_LATE, ERROR_TIMEOUT);
        if (n == 0) {
            // Every place is held by a worker that an earlier call gave up
            // on: the questions left are late.
            if (!place_free_now())
                Sleep((DWORD)(deadline - now));
            continue;
        }
        if (WaitForMultipleObjects((DWORD)n, workers, FALSE, (DWORD)(deadline - now)) == WAIT_FAILED)
            return give_up(questions, next, count, PLAT_FAILED, GetLastError());
    }
}

}  // namespace

int win_question_abandoned(void)
{
    return abandoned_workers != 0;
}

void plat_ask_volume(plat_volume_question* question)
{
    size_t need = sizeof(plat_volume_question*) * (size_t)(sitting_count + 1);
    if (sitting_count >= plat_sitting_most ||
        plat_region_grow(&sitting, need, sizeof(plat_volume_question*) * (size_t)plat_sitting_most) != PLAT_OK) {
        unanswered(question, PLAT_FAILED, ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    ((plat_volume_question**)sitting.base)[sitting_count++] = question;
}

void plat_await_volumes(void)
{
    int count = sitting_count;
    sitting_count = 0;
    plat_volume_question** questions = (plat_volume_question**)sitting.base;
    for (int i = 0; i < count; i++)
        unanswered(questions[i], PLAT_FAILED, 0);
    if (limit_seconds > 0) {
        ask_at_once(questions, count);
    } else {
        for (int i = 0; i < count; i++)
            ask_directly(questions[i], &direct);
    }
    pending = nullptr;
}

void plat_set_time_limit(int seconds, plat_expiry_handler handler)
{
    limit_seconds = seconds > 0 ? seconds : 0;
    on_expiry = handler;
}

void plat_on_interrupt(plat_interrupt_handler handler)
{
    on_interrupt = handler;
    SetConsoleCtrlHandler(interrupted, TRUE);
}

void win_ask(win_request* request)
{
    pending = request->path;
    if (limit_seconds > 0)
        ask_on_worker(request);
    else
        win_answer_question(request);
    pending = nullptr;
    if (request->status != PLAT_OK)
        win_set_last_error(request->error);
}
