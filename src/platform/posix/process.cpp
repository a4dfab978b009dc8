// Standard output and error, errors, the environment and the end of the
// process on POSIX.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/posix/posix.h"

namespace {

int last_error = 0;

// The status of a write of n bytes to fd, with the reason kept for
// plat_last_error when it fails.
int write_out_to(int fd, const char* bytes, size_t n)
{
    int error = posix_write_all(fd, bytes, n);
    if (error == 0)
        return PLAT_OK;
    posix_set_last_error(error);
    return PLAT_FAILED;
}

}  // namespace

void posix_populate(void* start, size_t size)
{
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t first = (uintptr_t)start & ~(page - 1);
    if (size > 0)
        madvise((void*)first, (uintptr_t)start + size - first, MADV_POPULATE_WRITE);
}

int posix_write_all(int fd, const char* bytes, size_t n)
{
    while (n > 0) {
        ssize_t written = write(fd, bytes, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        bytes += written;
        n -= (size_t)written;
    }
    return 0;
}

int posix_clear_of_standard(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

void posix_set_last_error(int code)
{
    last_error = code;
}

unsigned long plat_last_error(void)
{
    return (unsigned long)last_error;
}

void plat_error_text(unsigned long code, char* out, size_t size)
{
    if (size == 0)
        return;
    const char* text = "the process asking the system ended without an answer";
    if (code >= (unsigned long)posix_error_no_prober && code < (unsigned long)posix_error_no_prober + 0x10000) {
        const char* lead = "no prober could start: ";
        size_t n = strlen(lead) < size - 1 ? strlen(lead) : size - 1;
        memcpy(out, lead, n);
        posix_error_text((int)(code & 0xffff), out + n, size - n);
        return;
    }
    if (code != (unsigned long)posix_error_prober_lost) {
        posix_error_text((int)code, out, size);
        return;
    }
    size_t n = strlen(text);
    if (n >= size)
        n = size - 1;
    memcpy(out, text, n);
    out[n] = '\0';
}

// The environment is walked here rather than by getenv, which in some C
// libraries calls strncmp for every variable: a variable costs a compare
// of its first byte, whatever the size of the environment.
const char* posix_env_value(const char* name)
{
    size_t n = strlen(name);
    for (char** entry = environ; n > 0 && entry != nullptr && *entry != nullptr; entry++) {
        const char* e = *entry;
        if (e[0] == name[0] && strncmp(e, name, n) == 0 && e[n] == '=')
            return e + n + 1;
    }
    return nullptr;
}

int plat_env_defined(const char* name)
{
    return posix_env_value(name) != nullptr;
}

int plat_env_nonempty(const char* name)
{
    const char* value = posix_env_value(name);
    return value != nullptr && value[0] != '\0';
}

int64_t plat_utc_seconds(void)
{
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec;
}

int plat_slash_is_path(void)
{
    return 1;
}

int plat_write_out(const char* bytes, size_t n)
{
    if (plat_out_is_console())
        posix_follow_cursor(bytes, n);
    return write_out_to(STDOUT_FILENO, bytes, n);
}

int plat_write_err(const char* bytes, size_t n)
{
    return write_out_to(STDERR_FILENO, bytes, n);
}

const char* plat_line_end(void)
{
    return "\n";
}

void plat_on_interrupt(plat_interrupt_handler handler)
{
    (void)handler;
}

const char* plat_help_command(void)
{
    return "drovek --help";
}

// The address space is held without a charge on the system's memory
// (MAP_NORESERVE). Where the system counts every page held all the same
// (overcommit turned off), a smaller range is held, down to what is asked
// for. Its pages are made as it grows, a step at a time (posix_populate):
// a table written item by item over thousands of mounts would otherwise
// take a fault a page, twice what a page made with others costs. The step
// is what the region has made so far, up to 64 KiB, so that a region of a
// few items makes no more than its page.
int plat_region_grow(plat_region* region, size_t size, size_t most)
{
    const size_t page = 4096, most_step = (size_t)64 << 10;
    if (region->base == nullptr) {
        size_t held = most;
        for (;;) {
            void* mapped = mmap(nullptr, held, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (mapped != MAP_FAILED) {
                region->base = (char*)mapped;
                region->size = 0;
                region->reserved = held;
                break;
            }
            if (held / 2 < size) {
                posix_set_last_error(errno);
                return PLAT_FAILED;
            }
            held /= 2;
        }
    }
    if (size <= region->size)
        return PLAT_OK;
    if (size > region->reserved) {
        posix_set_last_error(ENOMEM);
        return PLAT_FAILED;
    }
    size_t step = region->size < page ? page : region->size < most_step ? region->size : most_step;
    size_t made = (size > region->size + step ? size : region->size + step) + page - 1;
    made = made / page * page < region->reserved ? made / page * page : region->reserved;
    posix_populate(region->base + region->size, made - region->size);
    region->size = made;
    return PLAT_OK;
}

void plat_exit(int code)
{
    posix_end_probers();
    exit(code);
}

void plat_abandon(int code)
{
    posix_restore_terminal();
    _exit(code);
}
