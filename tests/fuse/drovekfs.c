/*
 * drovekfs: a tiny file system whose answers the failure tests choose when
 * they mount it.
 *
 *     drovekfs MOUNTPOINT [--statfs=ok|block|hold|slow|eio] [--delay=SECONDS]
 *              [--getattr=ok|block|eacces] [--figures=NAME]
 *              [-f] [-s] [-d] [-o OPTION,...]
 *
 * It holds the root directory and one directory below it, 'sub'. Its
 * figures are fixed, so that a test can compare exact bytes: blocks of
 * 4096 bytes, 25600 of them (100 MiB), 7680 free (30 MiB), of which 1280
 * are reserved for the superuser, so that 6400 (25 MiB) are available to
 * the caller. Free and available differ, as on a disk with reserved
 * blocks, so that an answer from the wrong one shows.
 *
 * --figures chooses other figures, each one a case that rounding or
 * overflow gets wrong (every block count is in fragments of f_frsize):
 *
 *   --figures=usual  the figures above (the default)
 *   --figures=bsize  the same bytes, with f_bsize 1 MiB beside f_frsize
 *                    4 KiB, as network file systems report them: a figure
 *                    read from f_bsize is 256 times too large
 *   --figures=zero   a size of 0, as /proc and some network shares report
 *   --figures=short  0.9995 GiB available of 4 GiB: 512 KiB short of 1 GiB,
 *                    which rounds to 1.000 GiB
 *   --figures=seven  7 of 100 blocks available: exactly 7 %
 *   --figures=huge   2^64 - 4096 bytes, 2^63 of them available, as an
 *                    object store that calls itself unlimited reports
 *
 *   --statfs=ok      the figures at once (the default)
 *   --statfs=block   never answers: the handler has read the request and
 *                    waits for ever, so the asking process sits in an
 *                    uninterruptible wait that not even SIGKILL ends
 *   --statfs=hold    as block, until the daemon is sent SIGUSR1: then every
 *                    statfs held, and every later one, gives the figures, as
 *                    a network volume whose link comes back
 *   --statfs=slow    a volume asleep, as a disk that spins up: the first
 *                    statfs wakes it, which takes --delay seconds (1 unless
 *                    given); every statfs waits until it is awake, and then
 *                    gives the figures. Once awake it answers at once, so a
 *                    question that asks statfs more than once (Wine asks
 *                    when it opens the directory and again for the
 *                    figures) still waits the delay only once.
 *   --statfs=eio     fails with EIO
 *   --getattr=ok     the attributes of both directories at once (the default)
 *   --getattr=block  never answers, as above; lookups ask getattr, so every
 *                    name below the root blocks too
 *   --getattr=eacces fails with EACCES, for every path
 *
 * It writes 'drovekfs: ready' to standard error when it takes the kernel's
 * first request, so a test knows that the mount serves without asking it
 * anything. Every handler that blocks first writes one line there too,
 * so a test can tell that the request reached the handler (rather than
 * waiting, unread, in the kernel's queue), and a slow volume writes one
 * when it begins to wake, so that a test can tell that its answer waited.
 *
 * The loop is libfuse's multi-threaded one unless -s is given: a blocked
 * handler holds one thread, and the others go on answering. A daemon
 * stopped with SIGSTOP answers nothing at all; its requests stay unread
 * and a waiter can still be killed. Tear a mount down by killing the
 * daemon with SIGKILL first (the kernel then aborts the connection and
 * every waiter gets an error), then unmount it (umount -l, fusermount3 -u).
 */
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fuse.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum answer { answer_ok, answer_block, answer_hold, answer_slow, answer_eio, answer_eacces };

/* The figures statfs gives: the fragment size, the block size, and the
 * total, free and available counts of fragments. */
struct figures {
    const char* name;
    unsigned long frsize, bsize;
    fsblkcnt_t blocks, bfree, bavail;
};

static const struct figures figure_sets[] = {
    {"usual", 4096, 4096, 25600, 7680, 6400},
    {"bsize", 4096, 1 << 20, 25600, 7680, 6400},
    {"zero", 4096, 4096, 0, 0, 0},
    {"short", 4096, 4096, 1 << 20, (1 << 18) - 128, (1 << 18) - 128},
    {"seven", 4096, 4096, 100, 7, 7},
    {"huge", 4096, 4096, (1ULL << 52) - 1, 1ULL << 51, 1ULL << 51},
};
static const struct figures* chosen_figures = &figure_sets[0];

static enum answer statfs_answer = answer_ok;
static enum answer getattr_answer = answer_ok;
static unsigned slow_seconds = 1;

/* When a slow volume is awake; set by the first statfs. */
static pthread_mutex_t waking = PTHREAD_MUTEX_INITIALIZER;
static int woken = 0;
static struct timespec awake_at;

/* Waits for ever, after saying so on standard error. pause() returns after
 * each signal that is caught (libfuse catches SIGHUP, SIGINT and SIGTERM
 * and means to end the loop then), so it is called again: only SIGKILL, or
 * an abort of the connection, ends the wait for the asker. */
static void block_for_ever(const char* operation, const char* path)
{
    fprintf(stderr, "drovekfs: %s %s: blocked\n", operation, path);
    for (;;)
        pause();
}

/* Set by SIGUSR1: a held volume answers from then on. */
static volatile sig_atomic_t released = 0;

static void release(int signal_number)
{
    (void)signal_number;
    released = 1;
}

/* Waits until the volume is released, after saying so on standard error. */
static void hold(const char* operation, const char* path)
{
    fprintf(stderr, "drovekfs: %s %s: blocked\n", operation, path);
    while (!released)
        usleep(10000);
    fprintf(stderr, "drovekfs: %s %s: released\n", operation, path);
}

static int is_directory_path(const char* path)
{
    return strcmp(path, "/") == 0 || strcmp(path, "/sub") == 0;
}

static void* drovekfs_init(struct fuse_conn_info* conn, struct fuse_config* config)
{
    (void)conn;
    /* No caching in the kernel: every question a test asks must reach the
     * handlers, or a hung volume would answer from the cache. */
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    fprintf(stderr, "drovekfs: ready\n");
    return NULL;
}

static int drovekfs_getattr(const char* path, struct stat* info, struct fuse_file_info* file)
{
    (void)file;
    if (getattr_answer == answer_block)
        block_for_ever("getattr", path);
    if (getattr_answer == answer_eacces)
        return -EACCES;
    if (!is_directory_path(path))
        return -ENOENT;
    memset(info, 0, sizeof *info);
    info->st_mode = S_IFDIR | 0755;
    info->st_nlink = strcmp(path, "/") == 0 ? 3 : 2;
    info->st_uid = getuid();
    info->st_gid = getgid();
    return 0;
}

static int drovekfs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                            struct fuse_file_info* file, enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)file;
    (void)flags;
    if (!is_directory_path(path))
        return -ENOENT;
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    if (strcmp(path, "/") == 0)
        fill(buffer, "sub", NULL, 0, 0);
    return 0;
}

/* Wakes a slow volume at its first statfs, and waits until it is awake. */
static void wait_until_awake(const char* path)
{
    pthread_mutex_lock(&waking);
    if (!woken) {
        clock_gettime(CLOCK_MONOTONIC, &awake_at);
        awake_at.tv_sec += (time_t)slow_seconds;
        woken = 1;
        fprintf(stderr, "drovekfs: statfs %s: waking, %u s\n", path, slow_seconds);
    }
    struct timespec until = awake_at;
    pthread_mutex_unlock(&waking);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR)
        ;
}

static int drovekfs_statfs(const char* path, struct statvfs* figures)
{
    if (statfs_answer == answer_block)
        block_for_ever("statfs", path);
    if (statfs_answer == answer_hold && !released)
        hold("statfs", path);
    if (statfs_answer == answer_eio)
        return -EIO;
    if (statfs_answer == answer_slow)
        wait_until_awake(path);
    memset(figures, 0, sizeof *figures);
    figures->f_bsize = chosen_figures->bsize;
    figures->f_frsize = chosen_figures->frsize;
    figures->f_blocks = chosen_figures->blocks;
    figures->f_bfree = chosen_figures->bfree;
    figures->f_bavail = chosen_figures->bavail;
    figures->f_files = 1000;
    figures->f_ffree = 998;
    figures->f_favail = 990;
    figures->f_namemax = 255;
    return 0;
}

static const struct fuse_operations operations = {
    .getattr = drovekfs_getattr,
    .statfs = drovekfs_statfs,
    .readdir = drovekfs_readdir,
    .init = drovekfs_init,
};

struct settings {
    char* statfs;
    char* getattr;
    char* figures;
    unsigned delay;
};

static const struct fuse_opt option_spec[] = {
    {"--statfs=%s", offsetof(struct settings, statfs), 0},
    {"--getattr=%s", offsetof(struct settings, getattr), 0},
    {"--delay=%u", offsetof(struct settings, delay), 0},
    {"--figures=%s", offsetof(struct settings, figures), 0},
    FUSE_OPT_END,
};

/* The answer a mode's name chooses among the allowed ones; -1 for a name
 * that is not one of them. */
static int answer_named(const char* name, const char* const names[], const enum answer answers[], int count)
{
    for (int i = 0; i < count; i++)
        if (strcmp(name, names[i]) == 0)
            return (int)answers[i];
    return -1;
}

int main(int argc, char* argv[])
{
    struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
    struct settings settings = {NULL, NULL, NULL, 1};
    if (fuse_opt_parse(&args, &settings, option_spec, NULL) != 0)
        return 2;

    static const char* const statfs_names[] = {"ok", "block", "hold", "slow", "eio"};
    static const enum answer statfs_answers[] = {answer_ok, answer_block, answer_hold, answer_slow, answer_eio};
    static const char* const getattr_names[] = {"ok", "block", "eacces"};
    static const enum answer getattr_answers[] = {answer_ok, answer_block, answer_eacces};
    int chosen_statfs = settings.statfs ? answer_named(settings.statfs, statfs_names, statfs_answers, 5) : answer_ok;
    int chosen_getattr =
        settings.getattr ? answer_named(settings.getattr, getattr_names, getattr_answers, 3) : answer_ok;
    int figures_found = settings.figures == NULL;
    for (size_t i = 0; !figures_found && i < sizeof figure_sets / sizeof figure_sets[0]; i++) {
        if (strcmp(settings.figures, figure_sets[i].name) == 0) {
            chosen_figures = &figure_sets[i];
            figures_found = 1;
        }
    }
    if (chosen_statfs < 0 || chosen_getattr < 0 || !figures_found) {
        fprintf(stderr, "usage: drovekfs MOUNTPOINT [--statfs=ok|block|hold|slow|eio] [--delay=SECONDS] "
                        "[--getattr=ok|block|eacces] [--figures=usual|bsize|zero|short|seven|huge] "
                        "[FUSE options]\n");
        return 2;
    }
    statfs_answer = (enum answer)chosen_statfs;
    signal(SIGUSR1, release);
    getattr_answer = (enum answer)chosen_getattr;
    slow_seconds = settings.delay;

    int status = fuse_main(args.argc, args.argv, &operations, NULL);
    fuse_opt_free_args(&args);
    return status;
}
