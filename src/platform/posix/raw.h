// System calls made without the C library, for code that runs in a prober
// sharing this process's memory and thread-local storage: such code must
// not touch errno (the caller's), take the C library's locks or use its
// buffers. Each call returns what the kernel returns: the result, or the
// error as a negative number (-ENOENT).
#ifndef DROVEK_RAW_H
#define DROVEK_RAW_H

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)

// Nonzero where posix_raw never touches errno, so that a prober may share
// this process's memory.
const int posix_raw_is_private = 1;

inline long posix_raw(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0)
{
    long result;
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    register long r9 __asm__("r9") = f;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
    return result;
}

#elif defined(__aarch64__)

const int posix_raw_is_private = 1;

inline long posix_raw(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0)
{
    register long x8 __asm__("x8") = number;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    register long x3 __asm__("x3") = d;
    register long x4 __asm__("x4") = e;
    register long x5 __asm__("x5") = f;
    __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5) : "memory");
    return x0;
}

#else

// Elsewhere the C library's syscall() stands in; it sets errno, so a
// prober here never shares this process's memory.
const int posix_raw_is_private = 0;

inline long posix_raw(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0)
{
    long result = syscall(number, a, b, c, d, e, f);
    return result < 0 ? -errno : result;
}

#endif

#endif
