// The time limit on questions to the file system.
//
// A thread cannot guard these calls: a process is not reaped while any of
// its threads is in an uninterruptible wait, and a FUSE request that its
// daemon has already read (sshfs, rclone on a dead network), or a dying
// disk, waits out even SIGKILL. So the process that the caller waits for
// never asks itself. At the first question it forks a prober, which asks
// the system and sends the answers back over a socket pair; the caller
// waits for each answer with poll and the deadline. When the limit passes,
// the prober is sent SIGKILL (it ends as soon as the kernel lets it) and
// the expiry handler ends this process. The prober holds none of the
// caller's descriptors, so a shell's $(...) or a pipe reader sees the end
// of output as soon as this process ends.
//
// Where no prober can be had (a pids limit, RLIMIT_NPROC, no descriptors
// left) the questions are asked directly, without the limit: an answer
// that may be slow is still an answer, where giving up would blame the
// path. A run that ends normally reaps its prober, so that none is left
// as a zombie under a PID 1 that reaps only its own children.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/posix.h"

namespace {

// Room for a path the system accepts, with a drive prefix ('\\?\c:') that
// the prober takes off.
const size_t longest_subject = plat_path_max + 8;

struct request {
    int question;
    char path[longest_subject + 1];
};

int limit_seconds = 0;
plat_expiry_handler on_expiry = nullptr;
pid_t prober = -1;
int channel = -1;       // this process's end of the socket pair
int no_prober = 0;      // none could be started: questions are asked directly
request asking;

long now_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Closes every descriptor but the prober's end of the pair, which becomes 0.
void keep_only(int fd)
{
    dup2(fd, 0);
    if (close_range(1, ~0U, 0) != 0) {
        long most = sysconf(_SC_OPEN_MAX);
        for (long i = 1; i < (most > 0 && most < 65536 ? most : 65536); i++)
            close((int)i);
    }
}

// The prober's life: one answer per question, until this process is gone.
[[noreturn]] void serve(void)
{
    static request asked;
    static posix_answer answer;
    for (;;) {
        ssize_t n = recv(0, &asked, sizeof asked, 0);
        if (n <= (ssize_t)offsetof(request, path))
            _exit(0);
        asked.path[n - (ssize_t)offsetof(request, path) - 1] = '\0';
        posix_answer_question(asked.question, asked.path, &answer);
        size_t length = offsetof(posix_answer, text) + strlen(answer.text) + 1;
        if (send(0, &answer, length, MSG_NOSIGNAL) < 0)
            _exit(0);
    }
}

// Forks the prober; 0 when it cannot be had.
int start_prober(void)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    pair[0] = posix_clear_of_standard(pair[0]);
    pair[1] = posix_clear_of_standard(pair[1]);
    if (pair[0] < 0 || pair[1] < 0) {
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    pid_t pid = fork();
    if (pid == 0) {
        keep_only(pair[1]);
        serve();
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return 0;
    }
    prober = pid;
    channel = pair[0];
    return 1;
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
    close(channel);
    channel = -1;
    posix_end_prober();
}

// The prober's answer, or the end of the process when it does not come in
// time.
void await_answer(const char* subject, posix_answer* answer)
{
    long deadline = now_ms() + limit_seconds * 1000L;
    for (;;) {
        long left = deadline - now_ms();
        if (left <= 0)
            expire(subject);
        struct pollfd ready = {channel, POLLIN, 0};
        int polled = poll(&ready, 1, (int)left);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0)
            continue;
        ssize_t n = polled > 0 ? recv(channel, answer, sizeof *answer, 0) : -1;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= (ssize_t)offsetof(posix_answer, text))
            lose_prober(answer);
        return;
    }
}

// Asks the prober, starting it first where needed; asks directly when no
// prober can be had.
void ask_prober(int question, const char* path, posix_answer* answer)
{
    if (prober < 0 && !start_prober()) {
        no_prober = 1;
        posix_answer_question(question, path, answer);
        return;
    }
    size_t n = strlen(path);
    asking.question = question;
    memcpy(asking.path, path, n + 1);
    ssize_t sent;
    do
        sent = send(channel, &asking, offsetof(request, path) + n + 1, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        lose_prober(answer);
        return;
    }
    await_answer(path, answer);
}

}  // namespace

// Each question is sent to the prober as it is asked.
void plat_announce(int question, const char* path)
{
    (void)question;
    (void)path;
}

void plat_set_time_limit(int seconds, plat_expiry_handler handler)
{
    limit_seconds = seconds;
    on_expiry = handler;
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
        posix_answer_question(question, path, answer);
    }
    if (answer->status != PLAT_OK)
        posix_set_last_error(answer->error);
}

// The prober waits for the next question, or has already ended: SIGKILL
// ends it at once, and the wait is short.
void posix_end_prober(void)
{
    if (prober < 0)
        return;
    kill(prober, SIGKILL);
    while (waitpid(prober, nullptr, 0) < 0 && errno == EINTR) {
    }
    prober = -1;
}
