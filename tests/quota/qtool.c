/* The quota tool of the virtual machine that tests drovek against real
 * quotas: it sets limits and grace times, reads usage, turns limits off,
 * gives a folder a project, runs a command as another user, and measures
 * what a user can really write. Linked statically, so that the machine's
 * initramfs needs no libraries.
 *
 *   qtool set TYPE ID PATH HARD SOFT   limits in bytes (multiples of 1024)
 *   qtool expire TYPE ID PATH          the soft limit's grace time ended a minute ago
 *   qtool used TYPE ID PATH            bytes charged
 *   qtool off TYPE PATH                the limits of TYPE no longer enforced
 *   qtool project DIR ID               DIR hands project ID down
 *   qtool avail PATH                   statfs: "FREE TOTAL" in bytes
 *   qtool as UID GID COMMAND...        runs COMMAND as UID:GID, no other groups
 *   qtool fill FILE                    allocates FILE until the system refuses,
 *                                      prints the bytes it holds and the reason
 *   qtool old-kernel COMMAND...        runs COMMAND where quotactl_fd is
 *                                      missing (ENOSYS), as before Linux 5.14
 * TYPE is user, group or project.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/quota.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#ifndef SYS_quotactl_fd
#define SYS_quotactl_fd 443
#endif

static void die(const char* what)
{
    fprintf(stderr, "qtool: %s: %s\n", what, strerror(errno));
    exit(1);
}

static int type_of(const char* name)
{
    if (strcmp(name, "user") == 0)
        return USRQUOTA;
    if (strcmp(name, "group") == 0)
        return GRPQUOTA;
    if (strcmp(name, "project") == 0)
        return PRJQUOTA;
    fprintf(stderr, "qtool: no quota type '%s'\n", name);
    exit(2);
}

static long quota(const char* path, int command, int type, unsigned id, void* data)
{
    int fd = open(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        die(path);
    long result = syscall(SYS_quotactl_fd, fd, QCMD(command, type), id, data);
    close(fd);
    return result;
}

static void get(const char* path, int type, unsigned id, struct if_dqblk* figures)
{
    memset(figures, 0, sizeof *figures);
    if (quota(path, Q_GETQUOTA, type, id, figures) < 0)
        die("Q_GETQUOTA");
}

static void put(const char* path, int type, unsigned id, struct if_dqblk* figures)
{
    if (quota(path, Q_SETQUOTA, type, id, figures) < 0)
        die("Q_SETQUOTA");
}

/* Allocates in steps of 1 MiB, then 64 KiB, then 4 KiB, until a step of
 * 4 KiB is refused; what the file holds is what its blocks come to. */
static int fill(const char* name)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        die(name);
    off_t size = 0;
    off_t step = 1 << 20;
    int error = 0;
    for (;;) {
        if (fallocate(fd, 0, size, step) == 0) {
            size += step;
            continue;
        }
        error = errno;
        if (error != EDQUOT && error != ENOSPC)
            break;
        if (step == 4096)
            break;
        step /= 16;
    }
    fsync(fd);
    struct stat info;
    if (fstat(fd, &info) < 0)
        die("fstat");
    printf("%lld %s\n", (long long)info.st_blocks * 512,
           error == EDQUOT ? "EDQUOT" : error == ENOSPC ? "ENOSPC" : strerror(error));
    return 0;
}

/* Runs argv[0] with quotactl_fd answered ENOSYS, for it and its children. */
static void without_quotactl_fd(char** argv)
{
    static struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_quotactl_fd, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) < 0)
        die("seccomp");
    execv(argv[0], argv);
    die(argv[0]);
}

int main(int argc, char** argv)
{
    const char* verb = argc > 1 ? argv[1] : "";
    struct if_dqblk figures;
    if (strcmp(verb, "set") == 0 && argc == 7) {
        memset(&figures, 0, sizeof figures);
        figures.dqb_bhardlimit = strtoull(argv[5], NULL, 10) / 1024;
        figures.dqb_bsoftlimit = strtoull(argv[6], NULL, 10) / 1024;
        figures.dqb_valid = QIF_BLIMITS;
        put(argv[4], type_of(argv[2]), (unsigned)atoi(argv[3]), &figures);
        return 0;
    }
    if (strcmp(verb, "expire") == 0 && argc == 5) {
        memset(&figures, 0, sizeof figures);
        figures.dqb_btime = (uint64_t)time(NULL) - 60;
        figures.dqb_valid = QIF_BTIME;
        put(argv[4], type_of(argv[2]), (unsigned)atoi(argv[3]), &figures);
        return 0;
    }
    if (strcmp(verb, "used") == 0 && argc == 5) {
        get(argv[4], type_of(argv[2]), (unsigned)atoi(argv[3]), &figures);
        printf("%llu\n", (unsigned long long)figures.dqb_curspace);
        return 0;
    }
    if (strcmp(verb, "off") == 0 && argc == 4) {
        if (quota(argv[3], Q_QUOTAOFF, type_of(argv[2]), 0, NULL) < 0)
            die("Q_QUOTAOFF");
        return 0;
    }
    if (strcmp(verb, "project") == 0 && argc == 4) {
        int fd = open(argv[2], O_RDONLY | O_DIRECTORY);
        struct fsxattr attributes;
        if (fd < 0 || ioctl(fd, FS_IOC_FSGETXATTR, &attributes) < 0)
            die(argv[2]);
        attributes.fsx_projid = (unsigned)atoi(argv[3]);
        attributes.fsx_xflags |= FS_XFLAG_PROJINHERIT;
        if (ioctl(fd, FS_IOC_FSSETXATTR, &attributes) < 0)
            die("FS_IOC_FSSETXATTR");
        return 0;
    }
    if (strcmp(verb, "avail") == 0 && argc == 3) {
        struct statvfs info;
        if (statvfs(argv[2], &info) < 0)
            die(argv[2]);
        printf("%llu %llu\n", (unsigned long long)info.f_bavail * info.f_frsize,
               (unsigned long long)info.f_blocks * info.f_frsize);
        return 0;
    }
    if (strcmp(verb, "as") == 0 && argc > 4) {
        gid_t gid = (gid_t)atoi(argv[3]);
        if (setgroups(0, NULL) < 0 || setgid(gid) < 0 || setuid((uid_t)atoi(argv[2])) < 0)
            die("as");
        execv(argv[4], argv + 4);
        die(argv[4]);
    }
    if (strcmp(verb, "old-kernel") == 0 && argc > 2)
        without_quotactl_fd(argv + 2);
    if (strcmp(verb, "fill") == 0 && argc == 3)
        return fill(argv[2]);
    fprintf(stderr, "qtool: what is '%s'?\n", verb);
    return 2;
}
