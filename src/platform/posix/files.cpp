// The questions to the file system, answered with POSIX calls, and the
// mapping of the program's paths to native ones.
//
// Paths may be written as on Windows. Drive C: is the root file system, so
// 'c:\data\x', 'c:/data/x' and '\\?\c:\data\x' all name '/data/x'. Any other
// drive letter is a drive with no medium, and network paths ('\\server\share')
// cannot be reached. Every backslash is a separator, so 'logs\today' is
// 'logs/today' and '\tmp\x' is '/tmp/x'; a file name that holds a backslash
// cannot be named.
//
// The questions are asked with raw system calls (raw.h), never through the
// C library: a prober that shares this process's memory asks them too.
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/posix/posix.h"
#include "platform/posix/raw.h"

namespace {

const size_t native_size = posix_native_size;

int is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The status of a call that failed with error: "not found" where the
// system says the name leads nowhere, a name it cannot take, or a refusal.
int failed(posix_answer* answer, int error)
{
    answer->error = error;
    if (error == ENOENT || error == ENOTDIR)
        answer->status = PLAT_NOT_FOUND;
    else if (error == ENAMETOOLONG)
        answer->status = PLAT_BAD_NAME;
    else
        answer->status = PLAT_FAILED;
    return answer->status;
}

// Copies text with its separators as '/'; ENAMETOOLONG when it does not fit.
int copy_native(const char* text, char* out, posix_answer* answer)
{
    size_t n = strlen(text);
    if (n + 1 > native_size)
        return failed(answer, ENAMETOOLONG);
    for (size_t i = 0; i <= n; i++)
        out[i] = text[i] == '\\' ? '/' : text[i];
    return PLAT_OK;
}

// What path names past its drive ('\\?\c:', 'c:'), or null where it names
// nothing reachable: another drive, a network path, a device path without
// a drive letter.
const char* past_drive(const char* path)
{
    if (path[0] == '\\' && path[1] == '\\' && path[2] == '?' && path[3] == '\\') {
        path += 4;
        if (!(is_letter(path[0]) && path[1] == ':'))
            return nullptr;  // '\\?\UNC\server\share', a volume name
    } else if (path[0] == '\\' && path[1] == '\\') {
        return nullptr;
    }
    if (is_letter(path[0]) && path[1] == ':')
        return path[0] == 'c' || path[0] == 'C' ? path + 2 : nullptr;
    return path;
}

// The native path for a path as the program handles it. A path that names
// nothing reachable is not found; a bare 'c:' is the current directory, as
// on Windows.
int native_path(const char* path, char* out, posix_answer* answer)
{
    if (path == nullptr)
        path = "";
    const char* rest = past_drive(path);
    if (rest == nullptr)
        return failed(answer, ENOENT);
    if (rest != path && rest[0] == '\0')
        rest = ".";
    return copy_native(rest, out, answer);
}

// Whether native names a directory: 1 or 0, or the error as a negative
// number.
long is_directory_at(const char* native)
{
#if defined(__x86_64__)
    struct stat info;
    long result = posix_raw(SYS_newfstatat, AT_FDCWD, (long)native, (long)&info, 0);
    return result < 0 ? result : S_ISDIR(info.st_mode) ? 1 : 0;
#else
    struct statx info;
    long result = posix_raw(SYS_statx, AT_FDCWD, (long)native, 0, STATX_TYPE, (long)&info);
    return result < 0 ? result : S_ISDIR(info.stx_mode) ? 1 : 0;
#endif
}

// Answers from the path's status: whether it exists, and when
// directory_wanted, whether it is a directory.
void by_status(const char* native, int directory_wanted, posix_answer* answer)
{
    long directory = is_directory_at(native);
    if (directory < 0)
        failed(answer, (int)-directory);
    else if (!directory_wanted || directory)
        answer->status = PLAT_OK;
    else
        failed(answer, ENOTDIR);
}

// blocks × unit bytes, held at 2^64 - 1 where the product would pass it.
uint64_t block_bytes(uint64_t blocks, uint64_t unit)
{
    return unit != 0 && blocks > UINT64_MAX / unit ? UINT64_MAX : blocks * unit;
}

#if defined(SYS_statfs64)
typedef struct statfs64 volume_figures;
#else
typedef struct statfs volume_figures;
#endif

// The figures of the volume that holds native, links followed; where fd
// is not -1, of the one that fd names.
long figures_of(const char* native, long fd, volume_figures* figures)
{
#if defined(SYS_statfs64)
    if (fd >= 0)
        return posix_raw(SYS_fstatfs64, fd, (long)sizeof *figures, (long)figures);
    return posix_raw(SYS_statfs64, (long)native, (long)sizeof *figures, (long)figures);
#else
    if (fd >= 0)
        return posix_raw(SYS_fstatfs, fd, (long)figures);
    return posix_raw(SYS_statfs, (long)native, (long)figures);
#endif
}

// The path of what fd names, from the system's own link to it
// (/proc/self/fd/N), in resolved (native_size bytes).
void resolve(long fd, char* resolved, posix_answer* answer)
{
    char link[32] = "/proc/self/fd/";
    *posix_put_number(link + strlen(link), (unsigned long)fd) = '\0';
    long n = posix_raw(SYS_readlinkat, AT_FDCWD, (long)link, (long)resolved, (long)native_size);
    if (n < 0) {
        answer->status = PLAT_FAILED;  // the path was found: the link is what is missing (no /proc)
        answer->error = (int)-n;
    } else if ((size_t)n >= native_size) {
        failed(answer, ENAMETOOLONG);
    } else {
        resolved[n] = '\0';
    }
}

// statfs of the path itself names the volume that holds it: a directory's
// own (a mount point's included), or the file's once links are followed.
// Blocks are counted in the fragment size where the system gives one, as
// statvfs counts them. Where a descriptor serves the quotas or the path
// with its links followed, it is opened first (O_PATH, the prober's lowest
// free one) and asked: a prober stuck there then holds it, which tells the
// caller on which mount it waits (marks.cpp). Where the mount table said
// that the tmpfs at native keeps no quotas (no_quotas), only statfs is
// asked: over thousands of them, the descriptor and the look-up were three
// of the four calls a volume cost.
void volume_space(char* native, posix_answer* answer, char* resolved, int no_quotas)
{
    long fd = -1;
    if (!no_quotas || resolved != nullptr) {
        fd = posix_raw(SYS_openat, AT_FDCWD, (long)native, O_PATH | O_CLOEXEC);
        if (fd < 0) {
            failed(answer, (int)-fd);
            return;
        }
    }
    volume_figures figures;
    long result = figures_of(native, fd, &figures);
    if (result < 0) {
        failed(answer, (int)-result);
        if (fd >= 0)
            posix_raw(SYS_close, fd);
        return;
    }
    int quotas = !(no_quotas && figures.f_type == TMPFS_MAGIC);
    if (quotas && fd < 0) {
        fd = posix_raw(SYS_openat, AT_FDCWD, (long)native, O_PATH | O_CLOEXEC);
        if (fd < 0) {
            failed(answer, (int)-fd);
            return;
        }
    }
    uint64_t unit = figures.f_frsize != 0 ? (uint64_t)figures.f_frsize : (uint64_t)figures.f_bsize;
    answer->figures[0] = (int64_t)block_bytes((uint64_t)figures.f_bavail, unit);
    answer->figures[1] = (int64_t)block_bytes((uint64_t)figures.f_blocks, unit);
    answer->unused = (int64_t)block_bytes((uint64_t)figures.f_bfree, unit);
    answer->inodes[0] = (int64_t)figures.f_ffree;
    answer->inodes[1] = (int64_t)figures.f_files;
    answer->status = PLAT_OK;
    if (quotas) {
        posix_apply_quotas(fd, native, answer);
        for (int k = 0; k < PLAT_QUOTA_KINDS; k++)
            if (posix_quota_state(answer->error, k) == PLAT_QUOTA_BINDS)
                answer->unused = answer->figures[0];  // what the caller may use is all it sees free
    } else {
        posix_apply_no_quotas(answer);
    }
    if (resolved != nullptr)
        resolve(fd, resolved, answer);
    if (fd >= 0)
        posix_raw(SYS_close, fd);
}

// Whether pattern names a bare drive ('c:'), which the temporary-location
// probe asks for: its root, never the current directory.
int is_bare_drive(const char* pattern)
{
    return is_letter(pattern[0]) && pattern[1] == ':' && pattern[2] == '\0';
}

// Whether path names the root directory itself: '/' or '\', on drive C.
int names_root(const char* path)
{
    const char* rest = past_drive(path);
    return rest != nullptr && (rest[0] == '/' || rest[0] == '\\') && rest[1] == '\0';
}

// The directory probe of a path that names no bare drive: found where the
// path is a directory.
void find_probe(const char* pattern, char* native, posix_answer* answer)
{
    if (native_path(pattern, native, answer) == PLAT_OK)
        by_status(native, 1, answer);
}

// The answer to the last question this process asked.
posix_answer last_answer;

// The quota states of the last space answer (posix_apply_quotas); 0, none
// asked, after a space question that was not answered.
int last_quotas = 0;

// Keeps the quota states of a space answer.
int space_answered(void)
{
    last_quotas = last_answer.status == PLAT_OK ? last_answer.error : 0;
    return last_answer.status;
}

}  // namespace

void posix_answer_question(int question, const char* path, posix_answer* answer, char* native)
{
    if (path == nullptr)
        path = "";
    answer->status = PLAT_FAILED;
    answer->error = 0;
    if (question == ask_find_directory) {
        find_probe(path, native, answer);
        return;
    }
    if (native_path(path, native, answer) != PLAT_OK)
        return;
    if (question == ask_exists)
        by_status(native, 0, answer);
    else
        volume_space(native, answer, nullptr, 0);
}

int posix_native_path(const char* path, char* out, posix_answer* answer)
{
    return native_path(path, out, answer);
}

void posix_answer_volume(const char* path, int no_quotas, posix_answer* answer, char* native, char* resolved)
{
    answer->status = PLAT_FAILED;
    answer->error = 0;
    if (native_path(path, native, answer) != PLAT_OK)
        return;
    volume_space(native, answer, resolved, no_quotas);
}

int plat_path_exists(const char* path)
{
    if (path != nullptr && names_root(path)) {
        // '/' exists on any system and is asked about by every run over
        // the root file system: a question would cost it a round trip to
        // a prober, and there is nothing it could find out.
        last_answer.status = PLAT_OK;
        return PLAT_OK;
    }
    posix_ask(ask_exists, path, &last_answer);
    return last_answer.status;
}

int plat_find_directory(const char* pattern)
{
    if (pattern != nullptr && is_bare_drive(pattern)) {
        // Drive C's root is '/' here, a directory on any system, and there
        // is no other drive: no question is asked, which would cost the
        // run a round trip to a prober.
        last_answer.status = PLAT_OK;
        if (pattern[0] != 'c' && pattern[0] != 'C') {
            failed(&last_answer, ENOENT);
            posix_set_last_error(ENOENT);
        }
        return last_answer.status;
    }
    posix_ask(ask_find_directory, pattern, &last_answer);
    return last_answer.status;
}

int plat_disk_free_user(const char* root, int64_t* free_bytes, int64_t* total_bytes)
{
    posix_ask(ask_free_user, root, &last_answer);
    if (space_answered() == PLAT_OK) {
        *free_bytes = last_answer.figures[0];
        *total_bytes = last_answer.figures[1];
    }
    return last_answer.status;
}

int plat_volume_space(const char* path, int64_t* free_bytes, int64_t* total_bytes)
{
    posix_ask(ask_volume_space, path, &last_answer);
    if (space_answered() == PLAT_OK) {
        *free_bytes = last_answer.figures[0];
        *total_bytes = last_answer.figures[1];
    }
    return last_answer.status;
}

int plat_quota_state(int kind)
{
    return posix_quota_state(last_quotas, kind);
}
