// The Win32 layer: disks, paths, environment, standard output and the
// process.
#include "platform/platform.h"

#include <windows.h>

#include <stdlib.h>

namespace {

// GetProcAddress returns an untyped pointer, so the compiler cannot check these casts: the calling
// convention and the ANSI parameters must match the system's own declarations exactly.
typedef BOOL(WINAPI* path_exists_call)(LPCSTR);
typedef BOOL(WINAPI* free_space_ex_call)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
typedef BOOL(WINAPI* free_space_call)(LPCSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD);

// An entry point of kernel32, looked up anew at every call so that a
// system without it is answered at the moment of asking.
FARPROC kernel_entry(const char* name)
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    // GetModuleHandleA adds no reference to the module, so there is nothing to free here, unlike
    // the LoadLibraryA in plat_path_exists.
    return kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
}

}  // namespace

int plat_path_exists(const char* path)
{
    HMODULE library = LoadLibraryA("shlwapi.dll");
    if (library == nullptr)
        return 0;
    path_exists_call call = (path_exists_call)(void*)GetProcAddress(library, "PathFileExistsA");
    if (call == nullptr) {
        FreeLibrary(library);
        return 0;
    }
    // The answer is taken before the library is released, since call points into its code.
    int result = call(path);
    FreeLibrary(library);
    return result;
}

int plat_directory_exists(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would report a missing
    // path as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Only the first match is judged: a pattern whose first match is a plain file gives 0, as does one
// with no match.
int plat_find_directory(const char* pattern)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int result = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    FindClose(search);
    return result;
}

// The figure is what the calling user may still use, quota included; free_bytes is written only on
// PLAT_OK.
int plat_disk_free_user(const char* root, int64_t* free_bytes)
{
    free_space_ex_call call = (free_space_ex_call)(void*)kernel_entry("GetDiskFreeSpaceExA");
    if (call == nullptr)
        return PLAT_MISSING;
    ULARGE_INTEGER available, total, total_free;
    if (!call(root, &available, &total, &total_free))
        return PLAT_FAILED;
    *free_bytes = (int64_t)available.QuadPart;
    return PLAT_OK;
}

// Widening the first factor carries the whole product into 64 bits: 2,000,000 free clusters of 8
// sectors of 512 bytes come to 8,192,000,000, past what 32 bits hold.
int plat_disk_space(const char* dir, int64_t* free_bytes, int64_t* total_bytes)
{
    free_space_call call = (free_space_call)(void*)kernel_entry("GetDiskFreeSpaceA");
    if (call == nullptr)
        return PLAT_MISSING;
    DWORD sectors_per_cluster, bytes_per_sector, free_clusters, total_clusters;
    if (!call(dir, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &total_clusters))
        return PLAT_FAILED;
    // The cluster figures are 32-bit; their products need all 64 bits.
    *free_bytes = (int64_t)((uint64_t)free_clusters * bytes_per_sector * sectors_per_cluster);
    *total_bytes = (int64_t)((uint64_t)total_clusters * sectors_per_cluster * bytes_per_sector);
    return PLAT_OK;
}

int plat_full_path(const char* name, char* out, size_t size)
{
    if (size == 0)
        return PLAT_FAILED;
    out[0] = '\0';
    DWORD length = GetFullPathNameA(name, (DWORD)size, out, nullptr);
    // On success the length leaves out the terminator; when the buffer is too small it is the size
    // needed, terminator included. With size 4, "c:\" gives 3 and fits, while "c:\a" gives 5 and
    // is refused.
    if (length == 0 || length >= size) {
        out[0] = '\0';  // nothing, or a form that does not fit
        return PLAT_FAILED;
    }
    return PLAT_OK;
}

unsigned long plat_last_error(void)
{
    return GetLastError();
}

int plat_env_defined(const char* name)
{
    return getenv(name) != nullptr;
}

int plat_slash_is_path(void)
{
    return 0;
}

int plat_write_out(const char* bytes, size_t n)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return PLAT_FAILED;
    while (n > 0) {
        DWORD written = 0;
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped; a
        // write of zero bytes counts as failure, or the loop might never end.
        if (!WriteFile(out, bytes, (DWORD)n, &written, nullptr) || written == 0)
            return PLAT_FAILED;
        bytes += written;
        n -= written;
    }
    return PLAT_OK;
}

void plat_exit(int code)
{
    exit(code);
}
