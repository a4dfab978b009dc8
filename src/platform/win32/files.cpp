// The questions to the file system, answered with Win32 calls.
#include "platform/platform.h"

#include <windows.h>


namespace {

typedef BOOL(WINAPI* path_exists_call)(LPCSTR);
typedef BOOL(WINAPI* free_space_ex_call)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
typedef BOOL(WINAPI* free_space_call)(LPCSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD);

// An entry point of kernel32, looked up anew at every call so that a
// system without it is answered at the moment of asking.
FARPROC kernel_entry(const char* name)
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    return kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
}

int status_of_error(void)
{
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_DRIVE
               ? PLAT_NOT_FOUND
               : PLAT_FAILED;
}

}  // namespace

int plat_path_exists(const char* path)
{
    HMODULE library = LoadLibraryA("shlwapi.dll");
    if (library == nullptr)
        return PLAT_MISSING;
    path_exists_call call = (path_exists_call)(void*)GetProcAddress(library, "PathFileExistsA");
    if (call == nullptr) {
        FreeLibrary(library);
        return PLAT_MISSING;
    }
    int result = call(path) ? PLAT_OK : status_of_error();
    FreeLibrary(library);
    return result;
}

int plat_find_directory(const char* pattern)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return status_of_error();
    int result = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PLAT_OK : PLAT_NOT_FOUND;
    FindClose(search);
    return result;
}

int plat_disk_free_user(const char* root, int64_t* free_bytes)
{
    free_space_ex_call call = (free_space_ex_call)(void*)kernel_entry("GetDiskFreeSpaceExA");
    if (call == nullptr)
        return PLAT_MISSING;
    ULARGE_INTEGER available, total, total_free;
    if (!call(root, &available, &total, &total_free))
        return status_of_error();
    *free_bytes = (int64_t)available.QuadPart;
    return PLAT_OK;
}

int plat_volume_space(const char* dir, int64_t* free_bytes, int64_t* total_bytes)
{
    free_space_call call = (free_space_call)(void*)kernel_entry("GetDiskFreeSpaceA");
    if (call == nullptr)
        return PLAT_MISSING;
    DWORD sectors_per_cluster, bytes_per_sector, free_clusters, total_clusters;
    if (!call(dir, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &total_clusters))
        return status_of_error();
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
    if (length == 0 || length >= size) {
        out[0] = '\0';  // nothing, or a form that does not fit
        return PLAT_FAILED;
    }
    return PLAT_OK;
}

