// The mounted volumes and the figures of many volumes at once: every drive
// letter with a medium, and every volume mounted in a folder.
//
// A volume's root is named as Windows' own tools show it ('C:\', or the
// folder it is mounted on, with its backslash), whichever path it was
// reached by. Its id is a hash of its volume GUID name, which every root of
// one volume shares; where the system gives none (a network drive, a drive
// that Wine's mount manager has not registered) it is a hash of the root's
// text, upper-cased, so that 'm:\' and 'M:\' are still one volume.
//
// The questions are asked directly on the calling thread, one after
// another, unbounded. A worker thread as prober.cpp makes one could be
// given up on, but the time limit's end there ends the process, which a
// check over many volumes must not; and a worker left waiting on one volume
// would still hold the buffers that the next question needs.
#include "platform/win32/win32.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace {

// What a listing does after a step: goes on, was stopped by the visitor,
// or failed with the error kept for plat_last_error.
enum listing { listing_goes_on, listing_stopped, listing_failed };

// The drive roots 'X:\', 26 at most, each terminated, and the list's end.
const DWORD drive_list_size = 4 * 26 + 2;
wchar_t drives[drive_list_size];

const DWORD name_size = MAX_PATH + 1;
wchar_t volume_name[name_size];  // a volume's GUID name, '\\?\Volume{...}\'
wchar_t guid[name_size];
wchar_t file_system[name_size];

wchar_t path_names[utf16_path_size];  // the roots of one volume, each terminated
wchar_t found[utf16_path_size];       // the volume path the system gave
wchar_t volume_root[utf16_path_size]; // in root form
wchar_t root_call[utf16_path_size];   // the root as the system takes it at its length
wchar_t id_call[utf16_path_size];
wchar_t folded[utf16_path_size];

char root_text[plat_path_max + 1];
char type_text[3 * name_size];
char bare_drive[4];

size_t length_of(const wchar_t* text)
{
    size_t n = 0;
    while (text[n] != 0)
        n++;
    return n;
}

int is_letter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

int starts_with(const wchar_t* text, const wchar_t* lead)
{
    while (*lead != 0 && *text == *lead) {
        text++;
        lead++;
    }
    return *lead == 0;
}

// 'X:\', a drive's own root, which a folder mount is not.
int is_drive_root(const wchar_t* name)
{
    return is_letter(name[0]) && name[1] == L':' && name[2] == L'\\' && name[3] == 0;
}

// FNV-1a over the UTF-16 units, low byte first.
uint64_t hash_of(const wchar_t* text)
{
    uint64_t hash = 14695981039346656037ull;
    for (; *text != 0; text++) {
        unsigned unit = (uint16_t)*text;
        hash = (hash ^ (unit & 0xff)) * 1099511628211ull;
        hash = (hash ^ (unit >> 8)) * 1099511628211ull;
    }
    return hash;
}

// The file-system name of the volume at root in file_system, empty when the
// system does not tell; false, with its error, then.
int read_file_system(const wchar_t* root, DWORD* error)
{
    if (GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, file_system, name_size))
        return 1;
    *error = GetLastError();
    file_system[0] = 0;
    return 0;
}

int failed(DWORD error)
{
    win_set_last_error(error);
    return listing_failed;
}

// Shows the visitor the root (in root form) with the file system last read.
int visit_root(const wchar_t* root, plat_mount_visitor visit, void* context)
{
    size_t bytes = 0;
    if (utf16_to_utf8(root, root_text, sizeof root_text, &bytes) != utf_ok ||
        utf16_to_utf8(file_system, type_text, sizeof type_text, &bytes) != utf_ok)
        return failed(ERROR_INSUFFICIENT_BUFFER);
    plat_mount mount = {root_text, type_text, win_root_id(root), 0};
    return visit(&mount, context) != 0 ? listing_stopped : listing_goes_on;
}

// A drive without a medium (a card reader, an empty DVD drive) is not
// ready, and left out; one whose type the system will not tell otherwise
// is listed, so that the question about its figures says what is wrong.
int each_drive(plat_mount_visitor visit, void* context)
{
    DWORD length = GetLogicalDriveStringsW(drive_list_size, drives);
    if (length == 0)
        return failed(GetLastError());
    if (length >= drive_list_size)
        return failed(ERROR_INSUFFICIENT_BUFFER);
    for (const wchar_t* drive = drives; *drive != 0; drive += length_of(drive) + 1) {
        UINT kind = GetDriveTypeW(drive);
        if (kind == DRIVE_UNKNOWN || kind == DRIVE_NO_ROOT_DIR)
            continue;
        DWORD error = 0;
        if (!read_file_system(drive, &error) && error == ERROR_NOT_READY)
            continue;
        if (win_root_form(drive, volume_root, utf16_path_size) != utf_ok)
            return failed(ERROR_INSUFFICIENT_BUFFER);
        int step = visit_root(volume_root, visit, context);
        if (step != listing_goes_on)
            return step;
    }
    return listing_goes_on;
}

// The folders that the volume named volume_name is mounted on; its drive
// letters were listed already.
int each_folder_of_volume(plat_mount_visitor visit, void* context)
{
    DWORD needed = 0;
    if (!GetVolumePathNamesForVolumeNameW(volume_name, path_names, utf16_path_size, &needed)) {
        DWORD error = GetLastError();
        // A volume that went away meanwhile has no roots left to list.
        return error == ERROR_MORE_DATA ? failed(error) : listing_goes_on;
    }
    int typed = 0;
    for (const wchar_t* name = path_names; *name != 0; name += length_of(name) + 1) {
        if (is_drive_root(name))
            continue;
        DWORD error = 0;
        if (!typed && !read_file_system(volume_name, &error) && error == ERROR_NOT_READY)
            return listing_goes_on;
        typed = 1;
        if (win_root_form(name, volume_root, utf16_path_size) != utf_ok)
            return failed(ERROR_INSUFFICIENT_BUFFER);
        int step = visit_root(volume_root, visit, context);
        if (step != listing_goes_on)
            return step;
    }
    return listing_goes_on;
}

// Wine may list no volume at all, or refuse to: then the drive letters are
// the whole list.
int each_folder_mount(plat_mount_visitor visit, void* context)
{
    HANDLE search = FindFirstVolumeW(volume_name, name_size);
    if (search == INVALID_HANDLE_VALUE)
        return listing_goes_on;
    int step = listing_goes_on;
    while (step == listing_goes_on) {
        step = each_folder_of_volume(visit, context);
        if (step == listing_goes_on && !FindNextVolumeW(search, volume_name, name_size)) {
            DWORD error = GetLastError();
            if (error != ERROR_NO_MORE_FILES)
                step = failed(error);
            break;
        }
    }
    FindVolumeClose(search);
    return step;
}

// The path a question names: a bare drive ('d:') is its root, never the
// current directory that the drive may have.
const char* named_path(const char* path)
{
    if (path[0] == 0 || path[1] != ':' || path[2] != 0 || !is_letter((wchar_t)(unsigned char)path[0]))
        return path;
    bare_drive[0] = path[0];
    bare_drive[1] = ':';
    bare_drive[2] = '\\';
    bare_drive[3] = 0;
    return bare_drive;
}

void refuse(plat_volume_question* q, DWORD error)
{
    q->status = win_status_of_error(error);
    q->error = error;
}

// text in UTF-8 in out (size bytes); false, the question refused, when it
// does not fit.
int put_text(const wchar_t* text, char* out, size_t size, plat_volume_question* q)
{
    size_t bytes = 0;
    if (out != nullptr && utf16_to_utf8(text, out, size, &bytes) == utf_ok)
        return 1;
    refuse(q, ERROR_INSUFFICIENT_BUFFER);
    return 0;
}

// Which volume the question's path (its system form) lies on: its root,
// type and id, and whether path is that root. A file system that will not
// tell its name leaves the type empty (Wine for a folder that a volume is
// mounted on); its figures still come.
int describe(plat_volume_question* q, const wchar_t* path)
{
    DWORD error = 0;
    read_file_system(root_call, &error);
    q->is_root = win_names_root(path, volume_root);
    q->id = win_root_id(volume_root);
    return put_text(volume_root, q->root, q->root_size, q) &&
           (q->type == nullptr || put_text(file_system, q->type, q->type_size, q));
}

// A path that does not exist is not found, even where its volume is there.
void answer(plat_volume_question* q)
{
    q->status = PLAT_FAILED;
    q->error = 0;
    q->is_root = 0;
    q->id = 0;
    q->free_bytes = q->total_bytes = q->free_inodes = q->total_inodes = 0;
    unsigned long error = 0;
    const wchar_t* path = win_system_path(named_path(q->path), &error);
    if (path == nullptr)
        return refuse(q, error);
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES || !GetVolumePathNameW(path, found, utf16_path_size))
        return refuse(q, GetLastError());
    if (win_root_form(found, volume_root, utf16_path_size) != utf_ok ||
        utf16_long_path_form(volume_root, root_call, utf16_path_size) != utf_ok)
        return refuse(q, ERROR_FILENAME_EXCED_RANGE);
    if (q->root != nullptr && !describe(q, path))
        return;
    win_request figures = {ask_free_user, q->path, PLAT_FAILED, 0, {0, 0}};
    win_free_user(root_call, &figures);
    if (figures.status == PLAT_MISSING)
        return refuse(q, ERROR_PROC_NOT_FOUND);
    if (figures.status != PLAT_OK) {
        q->status = figures.status;
        q->error = figures.error;
        return;
    }
    q->free_bytes = figures.figures[0];
    q->total_bytes = figures.figures[1];
    q->status = PLAT_OK;
}

}  // namespace

int win_root_form(const wchar_t* path, wchar_t* out, size_t size)
{
    const wchar_t* lead = L"";
    const wchar_t* rest = path;
    if (starts_with(path, L"\\\\?\\UNC\\")) {
        lead = L"\\\\";
        rest = path + 8;
    } else if (starts_with(path, L"\\\\?\\") && is_letter(path[4]) && path[5] == L':') {
        rest = path + 4;
    }
    size_t lead_n = length_of(lead);
    size_t n = length_of(rest);
    int separator = n > 0 && rest[n - 1] == L'\\';
    size_t total = lead_n + n + (separator ? 0 : 1);
    if (total >= size) {
        if (size > 0)
            out[0] = 0;
        return utf_no_room;
    }
    for (size_t i = 0; i < lead_n; i++)
        out[i] = lead[i];
    for (size_t i = 0; i < n; i++)
        out[lead_n + i] = rest[i];
    if (!separator)
        out[total - 1] = L'\\';
    out[total] = 0;
    if (is_letter(out[0]) && out[1] == L':' && out[0] >= L'a')
        out[0] = (wchar_t)(out[0] - L'a' + L'A');
    return utf_ok;
}

int win_names_root(const wchar_t* full_path, const wchar_t* root)
{
    return win_root_form(full_path, folded, utf16_path_size) == utf_ok &&
           CompareStringOrdinal(folded, -1, root, -1, TRUE) == CSTR_EQUAL;
}

uint64_t win_root_id(const wchar_t* root)
{
    if (utf16_long_path_form(root, id_call, utf16_path_size) == utf_ok &&
        GetVolumeNameForVolumeMountPointW(id_call, guid, name_size))
        return hash_of(guid);
    size_t n = length_of(root);
    if (n == 0 || LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, root, (int)n, folded, (int)n) != (int)n)
        return hash_of(root);
    folded[n] = 0;
    return hash_of(folded);
}

int plat_each_mount(plat_mount_visitor visit, void* context)
{
    int step = each_drive(visit, context);
    if (step == listing_goes_on)
        step = each_folder_mount(visit, context);
    return step == listing_failed ? PLAT_FAILED : PLAT_OK;
}

void plat_ask_volumes(plat_volume_question* questions, int count)
{
    for (int i = 0; i < count; i++) {
        win_asking(questions[i].path);
        answer(&questions[i]);
    }
    win_asking(nullptr);
}
