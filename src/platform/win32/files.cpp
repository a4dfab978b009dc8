// The questions to the file system, answered with the UTF-16 ('W') Win32
// calls.
//
// A path arrives as UTF-8 and is converted strictly: a text that is not
// UTF-8 is refused rather than guessed at, since a guess could name another
// file. Paths whose absolute form reaches MAX_PATH get the '\\?\' form, so
// that every length the system takes can be asked about.
#include "platform/win32/win32.h"

#include <windows.h>

#include "platform/win32/utf16.h"

static_assert(sizeof(wchar_t) == 2, "the Windows calls take UTF-16");

namespace {

typedef BOOL(WINAPI* path_exists_call)(LPCWSTR);
typedef BOOL(WINAPI* free_space_ex_call)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
typedef BOOL(WINAPI* free_space_call)(LPCWSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD);

// ntdll's answer about the volume behind an open handle, as its headers
// define it.
struct io_status_block {
    union {
        LONG status;
        void* pointer;
    };
    ULONG_PTR information;
};
struct fs_size_information {
    LARGE_INTEGER total_units;
    LARGE_INTEGER available_units;
    ULONG sectors_per_unit;
    ULONG bytes_per_sector;
};
const int file_fs_size_information = 3;
typedef LONG(NTAPI* query_volume_call)(HANDLE, io_status_block*, void*, ULONG, int);
typedef ULONG(NTAPI* status_error_call)(LONG);

// The texts handed to the system. Static, not on a stack: a worker left
// waiting on a volume that does not answer may still be using them while
// the process ends.
wchar_t given[utf16_path_size];
win_path_buffers forms;
wchar_t directory[utf16_path_size];

win_request request;

// An entry point of a system library, looked up at every call so that a
// system without it is answered at the moment of asking.
FARPROC entry(const wchar_t* library, const char* name)
{
    HMODULE module = GetModuleHandleW(library);
    return module != nullptr ? GetProcAddress(module, name) : nullptr;
}

// Records a failed call: its error, and what that comes to.
void fail(win_request* r, DWORD error)
{
    r->error = error;
    r->status = win_status_of_error(error);
}

// units × unit_bytes, held at 2^64 - 1 where the product would pass it.
uint64_t unit_product(uint64_t units, uint64_t unit_bytes)
{
    return unit_bytes != 0 && units > UINT64_MAX / unit_bytes ? UINT64_MAX : units * unit_bytes;
}

size_t length_of(const wchar_t* text)
{
    size_t n = 0;
    while (text[n] != 0)
        n++;
    return n;
}

int ends_in_separator(const wchar_t* path)
{
    size_t n = length_of(path);
    return n > 0 && (path[n - 1] == L'\\' || path[n - 1] == L'/');
}

// Answers from a path's attributes: whether it exists, and when
// directory_wanted, whether it is a directory.
void by_attributes(const wchar_t* path, int directory_wanted, win_request* r)
{
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        fail(r, GetLastError());
        return;
    }
    int is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    r->status = !directory_wanted || is_directory ? PLAT_OK : PLAT_NOT_FOUND;
}

// PathFileExistsW is bound to MAX_PATH: longer paths ask for attributes.
void exists(const wchar_t* path, win_request* r)
{
    if (length_of(path) >= utf16_short_path_limit) {
        by_attributes(path, 0, r);
        return;
    }
    // From the system folder only: never a shlwapi.dll planted beside the
    // program or in the current folder. A system that cannot load it so (a
    // Windows 7 without the update that brought the flag) is asked for the
    // path's attributes, the question the library's test asks itself,
    // rather than told that nothing exists.
    HMODULE library = LoadLibraryExW(L"shlwapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    path_exists_call call =
        library != nullptr ? (path_exists_call)(void*)GetProcAddress(library, "PathFileExistsW") : nullptr;
    if (call == nullptr)
        by_attributes(path, 0, r);
    else if (call(path))
        r->status = PLAT_OK;
    else
        fail(r, GetLastError());
    if (library != nullptr)
        FreeLibrary(library);
}

// A directory search cannot end in a separator; a directory named with
// one ('c:\') is asked for its attributes instead.
void find_directory(const wchar_t* pattern, win_request* r)
{
    if (ends_in_separator(pattern)) {
        by_attributes(pattern, 1, r);
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        fail(r, GetLastError());
        return;
    }
    r->status = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PLAT_OK : PLAT_NOT_FOUND;
    FindClose(search);
}

// The directory that holds path (absolute here) in directory, with its
// trailing separator: path itself when it is a directory. False, with the
// answer failed, when there is none.
int holding_directory(const wchar_t* path, win_request* r)
{
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        fail(r, GetLastError());
        return 0;
    }
    size_t n = length_of(path);
    if (n + 2 > utf16_path_size) {
        fail(r, ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    for (size_t i = 0; i <= n; i++)
        directory[i] = path[i];
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        while (n > 0 && directory[n - 1] != L'\\')
            n--;
        directory[n] = 0;
    } else if (!ends_in_separator(directory)) {
        directory[n] = L'\\';
        directory[n + 1] = 0;
    }
    return 1;
}

// Without ntdll's question: the cluster figures of the directory itself,
// or of the one that holds a file.
void space_of_directory(const wchar_t* path, win_request* r)
{
    free_space_call call = (free_space_call)(void*)entry(L"kernel32.dll", "GetDiskFreeSpaceW");
    if (call == nullptr) {
        r->status = PLAT_MISSING;
        return;
    }
    if (!holding_directory(path, r))
        return;
    DWORD sectors_per_cluster, bytes_per_sector, free_clusters, total_clusters;
    if (!call(directory, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &total_clusters)) {
        fail(r, GetLastError());
        return;
    }
    uint64_t cluster_bytes = (uint64_t)sectors_per_cluster * bytes_per_sector;
    r->figures[0] = (int64_t)unit_product(free_clusters, cluster_bytes);
    r->figures[1] = (int64_t)unit_product(total_clusters, cluster_bytes);
    r->status = PLAT_OK;
}

// One question about one open handle: a directory opens as itself (a
// mount point as its own volume's root), a file once links are followed,
// and both figures come from the same answer.
void volume_space(const wchar_t* path, win_request* r)
{
    query_volume_call query = (query_volume_call)(void*)entry(L"ntdll.dll", "NtQueryVolumeInformationFile");
    status_error_call error_of = (status_error_call)(void*)entry(L"ntdll.dll", "RtlNtStatusToDosError");
    if (query == nullptr || error_of == nullptr) {
        space_of_directory(path, r);
        return;
    }
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail(r, GetLastError());
        return;
    }
    io_status_block io;
    fs_size_information size;
    LONG status = query(file, &io, &size, sizeof size, file_fs_size_information);
    CloseHandle(file);
    if (status < 0) {
        fail(r, error_of(status));
        return;
    }
    uint64_t unit_bytes = (uint64_t)size.sectors_per_unit * size.bytes_per_sector;
    r->figures[0] = (int64_t)unit_product((uint64_t)size.available_units.QuadPart, unit_bytes);
    r->figures[1] = (int64_t)unit_product((uint64_t)size.total_units.QuadPart, unit_bytes);
    r->status = PLAT_OK;
}

int ask(int question, const char* path)
{
    request.question = question;
    request.path = path != nullptr ? path : "";
    win_ask(&request);
    return request.status;
}

}  // namespace

int win_path_to_utf16(const char* path, wchar_t* out, unsigned long* error)
{
    size_t units = 0;
    int status = utf8_to_utf16(path, out, utf16_path_size, &units);
    if (status != utf_ok)
        *error = status == utf_invalid ? ERROR_NO_UNICODE_TRANSLATION : ERROR_FILENAME_EXCED_RANGE;
    return status == utf_ok;
}

const wchar_t* win_system_form(const wchar_t* path, win_path_buffers* buffers, unsigned long* error)
{
    if (utf16_is_verbatim(path))
        return path;
    DWORD length = GetFullPathNameW(path, utf16_path_size, buffers->absolute, nullptr);
    if (length == 0)
        return path;  // no absolute form: the question itself says why
    if (length >= utf16_path_size ||
        utf16_long_path_form(buffers->absolute, buffers->long_form, utf16_path_size) != utf_ok) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return nullptr;
    }
    return buffers->long_form;
}

void win_free_user(const wchar_t* root, win_request* r)
{
    free_space_ex_call call = (free_space_ex_call)(void*)entry(L"kernel32.dll", "GetDiskFreeSpaceExW");
    if (call == nullptr) {
        r->status = PLAT_MISSING;
        return;
    }
    ULARGE_INTEGER available, total, total_free;
    if (!call(root, &available, &total, &total_free)) {
        fail(r, GetLastError());
        return;
    }
    r->figures[0] = (int64_t)available.QuadPart;
    r->figures[1] = (int64_t)total.QuadPart;
    r->figures[2] = (int64_t)total_free.QuadPart;
    r->status = PLAT_OK;
}

// A drive that is not ready (no medium, or a disk that fails: Wine reports
// EIO so) is a refusal: its figures are unknown, not absent. So is a
// server that cannot be reached (ERROR_BAD_NETPATH): the share behind it
// may well be there, as a lost connection is natively.
int win_status_of_error(unsigned long error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
        return PLAT_NOT_FOUND;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_NO_UNICODE_TRANSLATION:
        return PLAT_BAD_NAME;
    default:
        return PLAT_FAILED;
    }
}

void win_answer_question(win_request* r)
{
    r->status = PLAT_FAILED;
    r->error = 0;
    DWORD error = 0;
    const wchar_t* path = nullptr;
    if (win_path_to_utf16(r->path, given, &error))
        path = win_system_form(given, &forms, &error);
    if (path == nullptr) {
        fail(r, error);
        return;
    }
    switch (r->question) {
    case ask_exists: exists(path, r); break;
    case ask_find_directory: find_directory(path, r); break;
    case ask_free_user: win_free_user(path, r); break;
    case ask_volume_space: volume_space(path, r); break;
    }
}

int plat_path_exists(const char* path)
{
    return ask(ask_exists, path);
}

int plat_find_directory(const char* pattern)
{
    return ask(ask_find_directory, pattern);
}

int plat_disk_free_user(const char* root, int64_t* free_bytes, int64_t* total_bytes)
{
    int status = ask(ask_free_user, root);
    if (status == PLAT_OK) {
        *free_bytes = request.figures[0];
        *total_bytes = request.figures[1];
    }
    return status;
}

int plat_volume_space(const char* path, int64_t* free_bytes, int64_t* total_bytes)
{
    int status = ask(ask_volume_space, path);
    if (status == PLAT_OK) {
        *free_bytes = request.figures[0];
        *total_bytes = request.figures[1];
    }
    return status;
}

// GetDiskFreeSpaceExW counts the caller's quota in its answer already.
int plat_quota_state(int)
{
    return PLAT_QUOTA_NOT_ASKED;
}
