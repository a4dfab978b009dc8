// The mounted volumes, and what a question about a volume comes to: every
// drive letter with a medium, and every volume mounted in a folder.
//
// A volume's root is named as Windows' own tools show it ('C:\', or the
// folder it is mounted on, with its backslash), whichever path it was
// reached by. Its id is a hash of its volume GUID name, which every root of
// one volume shares; where the system gives none (a network drive, a drive
// that Wine's mount manager has not registered) it is a hash of the root's
// text, upper-cased, so that 'm:\' and 'M:\' are still one volume.
//
// The listing runs on the calling thread, with buffers of its own. A
// question may be answered on a thread that is given up on (prober.cpp):
// it keeps its texts in its win_volume_answer and on its own stack.
#include "platform/win32/win32.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace {

// What a listing does after a step: goes on, was stopped by the visitor,
// or failed with the error kept for plat_last_error.
enum listing { listing_goes_on, listing_stopped, listing_failed };

// The drive roots 'X:\', 26 at most, each terminated, and the list's end.
const DWORD drive_list_size = 4 * 26 + 2;
const DWORD name_size = MAX_PATH + 1;
static_assert(win_type_size == name_size, "a file-system name as GetVolumeInformationW gives it");

// The listing's texts.
wchar_t drives[drive_list_size];
wchar_t volume_name[name_size];       // a volume's GUID name, '\\?\Volume{...}\'
wchar_t path_names[utf16_path_size];  // the roots of one volume, each terminated
wchar_t listed_root[utf16_path_size];
wchar_t listed_call[utf16_path_size];  // the root as the system takes it at its length
wchar_t listed_type[name_size];
char root_text[plat_path_max + 1];
char type_text[3 * name_size];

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

// The part of path that its root form keeps, after the lead that the
// root form puts before it ('\\' for '\\?\UNC\', else nothing).
const wchar_t* kept_part(const wchar_t* path, const wchar_t** lead)
{
    *lead = L"";
    if (starts_with(path, L"\\\\?\\UNC\\")) {
        *lead = L"\\\\";
        return path + 8;
    }
    if (starts_with(path, L"\\\\?\\") && is_letter(path[4]) && path[5] == L':')
        return path + 4;
    return path;
}

const uint64_t fnv_offset = 14695981039346656037ull;
const uint64_t fnv_prime = 1099511628211ull;

// FNV-1a over n UTF-16 units, low byte first, on from hash.
uint64_t hash_units(uint64_t hash, const wchar_t* units, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned unit = (uint16_t)units[i];
        hash = (hash ^ (unit & 0xff)) * fnv_prime;
        hash = (hash ^ (unit >> 8)) * fnv_prime;
    }
    return hash;
}

// The hash of text upper-cased, a piece at a time: NTFS compares names by
// upper-casing each UTF-16 unit, so a piece may end anywhere.
uint64_t hash_upper_cased(const wchar_t* text)
{
    uint64_t hash = fnv_offset;
    wchar_t piece[256];
    for (size_t n = length_of(text); n > 0;) {
        int count = n < 256 ? (int)n : 256;
        if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text, count, piece, count) != count)
            return hash_units(hash, text, n);
        hash = hash_units(hash, piece, (size_t)count);
        text += count;
        n -= (size_t)count;
    }
    return hash;
}

// The file-system name of the volume at root in type (win_type_size
// units), empty when the system does not tell; false, with its error, then.
int read_file_system(const wchar_t* root, wchar_t* type, DWORD* error)
{
    if (GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, type, name_size))
        return 1;
    *error = GetLastError();
    type[0] = 0;
    return 0;
}

int failed(DWORD error)
{
    win_set_last_error(error);
    return listing_failed;
}

// Shows the visitor the root that path names, with the file system last
// read; remote for a network drive.
int visit_root(const wchar_t* path, int remote, plat_mount_visitor visit, void* context)
{
    size_t bytes = 0;
    if (win_root_form(path, listed_root, utf16_path_size) != utf_ok ||
        utf16_long_path_form(listed_root, listed_call, utf16_path_size) != utf_ok ||
        utf16_to_utf8(listed_root, root_text, sizeof root_text, &bytes) != utf_ok ||
        utf16_to_utf8(listed_type, type_text, sizeof type_text, &bytes) != utf_ok)
        return failed(ERROR_INSUFFICIENT_BUFFER);
    plat_mount mount = {root_text, type_text, win_root_id(listed_root, listed_call), 0, 0, remote};
    return visit(&mount, context) != 0 ? listing_stopped : listing_goes_on;
}

// A drive without a medium (a card reader, an empty DVD drive) is not
// ready, and left out; one whose type the system will not tell otherwise
// is listed, so that the question about its figures says what is wrong. A
// network drive is not asked at all, its type left empty: a server that
// has gone would hold the listing, which no time limit bounds, where the
// question about its figures is bounded.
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
        listed_type[0] = 0;
        if (kind != DRIVE_REMOTE && !read_file_system(drive, listed_type, &error) && error == ERROR_NOT_READY)
            continue;
        int step = visit_root(drive, kind == DRIVE_REMOTE, visit, context);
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
        if (!typed && !read_file_system(volume_name, listed_type, &error) && error == ERROR_NOT_READY)
            return listing_goes_on;
        typed = 1;
        int step = visit_root(name, 0, visit, context);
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

void refuse(win_volume_answer* a, DWORD error)
{
    a->status = win_status_of_error(error);
    a->error = error;
}

// The path a question names: a bare drive ('d:') is its root, never the
// current directory that the drive may have.
void name_bare_drive(wchar_t* path)
{
    if (is_letter(path[0]) && path[1] == L':' && path[2] == 0) {
        path[2] = L'\\';
        path[3] = 0;
    }
}

// What a question's thread keeps on its own stack.
struct answer_texts {
    win_path_buffers forms;
    wchar_t found[utf16_path_size];      // the volume path the system gave
    wchar_t root_call[utf16_path_size];  // the root as the system takes it at its length
};

// Which volume path (its system form) lies on: its root always, and where
// asked, its type and id and whether path is that root. The figures are
// the root's: a file has none of its own. A path that does not exist is
// not found, even where its volume is there.
void answer_with(win_volume_answer* a, answer_texts* t)
{
    unsigned long error = 0;
    name_bare_drive(a->path);
    const wchar_t* path = win_system_form(a->path, &t->forms, &error);
    if (path == nullptr)
        return refuse(a, error);
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES || !GetVolumePathNameW(path, t->found, utf16_path_size))
        return refuse(a, GetLastError());
    if (win_root_form(t->found, a->root, utf16_path_size) != utf_ok ||
        utf16_long_path_form(a->root, t->root_call, utf16_path_size) != utf_ok)
        return refuse(a, ERROR_FILENAME_EXCED_RANGE);
    if (a->root_asked) {
        // A file system that will not tell its name leaves the type empty
        // (Wine for a folder that a volume is mounted on); the figures
        // still come.
        DWORD ignored = 0;
        read_file_system(t->root_call, a->type, &ignored);
        a->is_root = win_names_root(path, a->root);
        a->id = win_root_id(a->root, t->root_call);
    }
    win_request figures = {ask_free_user, "", PLAT_FAILED, 0, {0, 0, 0}};
    win_free_user(t->root_call, &figures);
    if (figures.status == PLAT_MISSING)
        return refuse(a, ERROR_PROC_NOT_FOUND);
    a->status = figures.status;
    a->error = figures.error;
    if (figures.status == PLAT_OK) {
        a->free_bytes = figures.figures[0];
        a->total_bytes = figures.figures[1];
        // Free for anyone, as a volume's used space counts it. Where a quota
        // binds, the size is the quota's limit, and the volume's free bytes
        // may pass it: then the caller's share is all it sees. (Windows keeps
        // no blocks back otherwise; a Unix file system under Wine does.)
        int64_t anyone = figures.figures[2];
        a->unused_bytes = anyone >= figures.figures[0] && anyone <= figures.figures[1] ? anyone : figures.figures[0];
    }
}

// text in UTF-8 in out (size bytes); false when it does not fit.
int put_text(const wchar_t* text, char* out, size_t size)
{
    size_t bytes = 0;
    return out != nullptr && utf16_to_utf8(text, out, size, &bytes) == utf_ok;
}

}  // namespace

int win_root_form(const wchar_t* path, wchar_t* out, size_t size)
{
    const wchar_t* lead = L"";
    const wchar_t* rest = kept_part(path, &lead);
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

// Compared in place, piece by piece, so that any thread may ask.
int win_names_root(const wchar_t* full_path, const wchar_t* root)
{
    const wchar_t* lead = L"";
    const wchar_t* rest = kept_part(full_path, &lead);
    if (!starts_with(root, lead))
        return 0;
    root += length_of(lead);
    size_t n = length_of(rest);
    size_t root_n = length_of(root);
    if (n > 0 && rest[n - 1] == L'\\')
        n--;
    if (root_n != n + 1 || root[n] != L'\\')
        return 0;
    return n == 0 || CompareStringOrdinal(rest, (int)n, root, (int)n, TRUE) == CSTR_EQUAL;
}

uint64_t win_root_id(const wchar_t* root, const wchar_t* system_root)
{
    wchar_t guid[name_size];
    if (GetVolumeNameForVolumeMountPointW(system_root, guid, name_size))
        return hash_units(fnv_offset, guid, length_of(guid));
    return hash_upper_cased(root);
}

void win_answer_volume(win_volume_answer* a)
{
    a->status = PLAT_FAILED;
    a->error = 0;
    a->is_root = 0;
    a->id = 0;
    a->free_bytes = a->total_bytes = a->unused_bytes = 0;
    a->root[0] = 0;
    a->type[0] = 0;
    static_assert(sizeof(answer_texts) < 512 * 1024, "within a worker's stack (prober.cpp)");
    answer_texts texts;
    answer_with(a, &texts);
}

void win_deliver_volume(const win_volume_answer* a, plat_volume_question* q)
{
    q->status = a->status;
    q->error = a->status == PLAT_OK ? 0 : a->error;
    q->is_root = a->is_root;
    q->id = a->id;
    q->free_bytes = a->status == PLAT_OK ? a->free_bytes : 0;
    q->total_bytes = a->status == PLAT_OK ? a->total_bytes : 0;
    q->unused_bytes = a->status == PLAT_OK ? a->unused_bytes : 0;
    q->free_inodes = q->total_inodes = 0;  // Windows keeps no count of file nodes
    if (a->status != PLAT_OK || q->root == nullptr)
        return;
    if (!put_text(a->root, q->root, q->root_size) || (q->type != nullptr && !put_text(a->type, q->type, q->type_size))) {
        q->status = PLAT_FAILED;
        q->error = ERROR_INSUFFICIENT_BUFFER;
        q->free_bytes = q->total_bytes = q->unused_bytes = 0;
        if (q->root_size > 0)
            q->root[0] = '\0';
        q->is_root = 0;
        q->id = 0;
    }
}

int plat_each_mount(plat_mount_visitor visit, void* context)
{
    int step = each_drive(visit, context);
    if (step == listing_goes_on)
        step = each_folder_mount(visit, context);
    return step == listing_failed ? PLAT_FAILED : PLAT_OK;
}
