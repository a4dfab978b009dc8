// The POSIX layer: disks, paths, environment, standard output and the
// process, standing in for the Win32 calls.
//
// Paths may be written as on Windows. Drive C: is the root file system, so
// 'c:\data\x', 'c:/data/x' and '\\?\c:\data\x' all name '/data/x'. Any other
// drive letter is a drive with no medium, and network paths ('\\server\share')
// cannot be reached. Paths without a drive letter are POSIX paths as typed.
#include "platform/platform.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const size_t native_limit = 4096;

int is_separator(char c)
{
    return c == '\\' || c == '/';
}

int is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Copies a path that follows a drive letter of drive C, with its
// separators as '/'. A rooted rest ('\data') starts at '/'; a bare drive
// ('c:') is the current directory.
int drive_c_path(const char* rest, char* out, size_t size)
{
    size_t n = strlen(rest);
    if (n == 0) {
        rest = ".";
        n = 1;
    }
    if (n + 1 > size)
        return 0;
    for (size_t i = 0; i <= n; i++)
        out[i] = is_separator(rest[i]) ? '/' : rest[i];
    return 1;
}

// The native path for a path as the program handles it; 0 when it names
// nothing reachable (another drive, a network path) or does not fit.
int native_path(const char* path, char* out, size_t size)
{
    if (path == nullptr)
        return 0;
    if (path[0] == '\\' && path[1] == '\\' && path[2] == '?' && path[3] == '\\')
        path += 4;
    else if (path[0] == '\\' && path[1] == '\\')
        return 0;
    if (is_letter(path[0]) && path[1] == ':') {
        if (path[0] != 'c' && path[0] != 'C')
            return 0;
        return drive_c_path(path + 2, out, size);
    }
    if (strlen(path) + 1 > size)
        return 0;
    strcpy(out, path);
    return 1;
}

int volume_figures(const char* path, int64_t* free_bytes, int64_t* total_bytes)
{
    char native[native_limit];
    if (!native_path(path, native, sizeof native) || native[0] == '\0')
        return PLAT_FAILED;
    // As the Windows call, the figures are asked of a directory: a file
    // names no volume root.
    struct stat info;
    if (stat(native, &info) != 0 || !S_ISDIR(info.st_mode))
        return PLAT_FAILED;
    struct statvfs figures;
    if (statvfs(native, &figures) != 0)
        return PLAT_FAILED;
    *free_bytes = (int64_t)((uint64_t)figures.f_bavail * figures.f_frsize);
    *total_bytes = (int64_t)((uint64_t)figures.f_blocks * figures.f_frsize);
    return PLAT_OK;
}

// Appends one component to an absolute path, resolving '.' and '..'.
void add_component(char* result, size_t* length, const char* part, size_t n)
{
    if (n == 0 || (n == 1 && part[0] == '.'))
        return;
    if (n == 2 && part[0] == '.' && part[1] == '.') {
        while (*length > 1 && result[*length - 1] != '/')
            (*length)--;
        if (*length > 1)
            (*length)--;
        result[*length] = '\0';
        return;
    }
    if (*length + n + 2 > native_limit)
        return;
    if (*length > 1)
        result[(*length)++] = '/';
    memcpy(result + *length, part, n);
    *length += n;
    result[*length] = '\0';
}

// The absolute, lexically normalised form of a native path; a trailing
// separator is kept, as the Windows call keeps it.
int absolute_native(const char* native, char* result)
{
    size_t length = 0;
    if (native[0] != '/') {
        if (getcwd(result, native_limit) == nullptr)
            return 0;
        length = strlen(result);
    } else {
        strcpy(result, "/");
        length = 1;
    }
    const char* p = native;
    while (*p != '\0') {
        while (*p == '/')
            p++;
        const char* start = p;
        while (*p != '\0' && *p != '/')
            p++;
        add_component(result, &length, start, (size_t)(p - start));
    }
    size_t n = strlen(native);
    if (n > 0 && native[n - 1] == '/' && length > 1 && length + 2 <= native_limit) {
        result[length++] = '/';
        result[length] = '\0';
    }
    return 1;
}

}  // namespace

int plat_path_exists(const char* path)
{
    char native[native_limit];
    struct stat info;
    return native_path(path, native, sizeof native) && stat(native, &info) == 0;
}

int plat_directory_exists(const char* path)
{
    char native[native_limit];
    struct stat info;
    return native_path(path, native, sizeof native) && stat(native, &info) == 0 && S_ISDIR(info.st_mode);
}

int plat_find_directory(const char* pattern)
{
    return plat_directory_exists(pattern);
}

int plat_disk_free_user(const char* root, int64_t* free_bytes)
{
    int64_t total_bytes = 0;
    return volume_figures(root, free_bytes, &total_bytes);
}

int plat_disk_space(const char* dir, int64_t* free_bytes, int64_t* total_bytes)
{
    return volume_figures(dir, free_bytes, total_bytes);
}

int plat_full_path(const char* name, char* out, size_t size)
{
    if (size == 0)
        return PLAT_FAILED;
    out[0] = '\0';
    if (name == nullptr || name[0] == '\0')
        return PLAT_FAILED;
    char native[native_limit];
    char result[native_limit];
    if (is_separator(name[0]) && is_separator(name[1]) && name[0] == '\\') {
        strncpy(result, name, native_limit - 1);  // network and device paths as they are
        result[native_limit - 1] = '\0';
    } else if (is_letter(name[0]) && name[1] == ':' && name[0] != 'c' && name[0] != 'C') {
        strncpy(result, name, native_limit - 1);  // a drive with no medium
        result[native_limit - 1] = '\0';
    } else if (!native_path(name, native, sizeof native) || !absolute_native(native, result)) {
        return PLAT_FAILED;
    }
    if (strlen(result) + 1 > size)
        return PLAT_FAILED;
    strcpy(out, result);
    return PLAT_OK;
}

unsigned long plat_last_error(void)
{
    return (unsigned long)errno;
}

int plat_env_defined(const char* name)
{
    return getenv(name) != nullptr;
}

int plat_slash_is_path(void)
{
    return 1;
}

int plat_write_out(const char* bytes, size_t n)
{
    while (n > 0) {
        ssize_t written = write(STDOUT_FILENO, bytes, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return PLAT_FAILED;
        bytes += written;
        n -= (size_t)written;
    }
    return PLAT_OK;
}

void plat_exit(int code)
{
    exit(code);
}
