// The time limit on questions to the file system.
//
// A question is asked on a worker thread while the caller waits on the
// thread's handle with the limit: the waiting thread uses no CPU, and a
// volume that never answers holds only the worker. On expiry the worker's
// call is cancelled where the system can, the expiry handler says so, and
// the process ends without waiting for the worker. The buffers the worker
// uses are static, so that nothing it may still touch goes away.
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
        on_expiry(subject, limit_seconds);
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

}  // namespace

void plat_set_time_limit(int seconds, plat_expiry_handler handler)
{
    limit_seconds = seconds > 0 ? seconds : 0;
    on_expiry = handler;
}

// No worker thread is ever replaced by a signal here.
int plat_limit_by_alarm(void)
{
    return 0;
}

void plat_on_interrupt(plat_interrupt_handler handler)
{
    on_interrupt = handler;
    SetConsoleCtrlHandler(interrupted, TRUE);
}

void win_asking(const char* subject)
{
    pending = subject;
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
