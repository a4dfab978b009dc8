/*
 * no_shared_clone: runs a program where a clone that shares memory is
 * refused, as a sandbox's seccomp filter may refuse it; with --no-process,
 * where every new process is refused; with --no-close-range, where
 * close_range is refused, as a filter older than the call refuses it.
 *
 *     no_shared_clone [--no-process | --no-close-range] PROGRAM [ARGUMENT...]
 *
 * The filter answers clone with CLONE_VM with EPERM, and clone3 with ENOSYS
 * (a filter cannot read its flags; the C library then falls back to
 * clone). Every other call, fork's clone included, goes through; with
 * --no-process, every clone, fork and vfork is answered with EPERM; with
 * --no-close-range, close_range alone is answered with EPERM. It needs
 * no privilege: the process first gives up gaining any
 * (PR_SET_NO_NEW_PRIVS), then execs PROGRAM, which keeps the filter.
 *
 * Exit codes: PROGRAM's; 125 when the filter cannot be installed (the
 * message says why), 127 when PROGRAM cannot be run.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define THIS_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define THIS_ARCH AUDIT_ARCH_AARCH64
#else
#error "no_shared_clone knows the system call table of x86_64 and aarch64 only"
#endif

#ifndef __NR_clone3
#define __NR_clone3 435
#endif
#ifndef __NR_close_range
#define __NR_close_range 436
#endif

/* The low word of clone's first argument, its flags, on a little-endian
 * machine. */
#define FLAGS_LOW offsetof(struct seccomp_data, args[0])

/* What both filters begin with: a call from another system's table ends
 * the process, and clone3 is answered ENOSYS, since a filter cannot read
 * its flags (the C library then falls back to clone). The number of the
 * call is left loaded. */
#define ARCH_AND_CLONE3                                                      \
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)), \
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCH, 1, 0),                   \
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),                     \
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),   \
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),                 \
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS)

static struct sock_filter filter[] = {
    ARCH_AND_CLONE3,
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, FLAGS_LOW),
    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VM, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

static struct sock_filter no_process[] = {
    ARCH_AND_CLONE3,
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 3, 0),
#ifdef __NR_fork
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fork, 2, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_vfork, 1, 0),
#else  /* no fork call here: two jumps that keep the offsets */
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 0),
#endif
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
};

static struct sock_filter no_close_range[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCH, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

int main(int argc, char** argv)
{
    struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    if (argc > 1 && strcmp(argv[1], "--no-process") == 0) {
        program.len = sizeof no_process / sizeof no_process[0];
        program.filter = no_process;
        argv++;
        argc--;
    } else if (argc > 1 && strcmp(argv[1], "--no-close-range") == 0) {
        program.len = sizeof no_close_range / sizeof no_close_range[0];
        program.filter = no_close_range;
        argv++;
        argc--;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: no_shared_clone [--no-process | --no-close-range] PROGRAM [ARGUMENT...]\n");
        return 125;
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
        fprintf(stderr, "no_shared_clone: cannot install the filter: %s\n", strerror(errno));
        return 125;
    }
    execv(argv[1], argv + 1);
    fprintf(stderr, "no_shared_clone: %s: %s\n", argv[1], strerror(errno));
    return 127;
}
