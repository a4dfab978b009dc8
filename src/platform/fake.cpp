// The scriptable platform of the unit tests: disks, paths, environment,
// standard output and the process exit. The console part is in
// fake_console.cpp.
#include "platform/fake.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "platform/platform.h"

namespace {

// free_user answers plat_disk_free_user, while free_bytes and total_bytes answer plat_disk_space,
// so a test can make the two calls disagree.
struct volume {
    char prefix[300];
    int64_t free_user, free_bytes, total_bytes;
};

struct path_entry {
    char path[300];
    int is_directory;
};

struct variable {
    char name[64];
};

volume volumes[16];
int volume_count = 0;
path_entry paths[32];
int path_count = 0;
variable variables[8];
int variable_count = 0;
// One status per call, indexed by fake_call; anything but PLAT_OK makes that call fail.
int forced[FAKE_CALL_COUNT];
char cwd[300];
int slash_is_path = 0;
unsigned long last_error = 0;
char queries[8192];
char output[1 << 20];
size_t output_length = 0;
// Set by fake_run and jumped to by plat_exit, so it is valid only while fake_run is active.
jmp_buf exit_jump;

void copy_bounded(char* dst, const char* src, size_t size)
{
    size_t n = strlen(src);
    if (n >= size)
        n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void log_query(const char* text)
{
    size_t n = strlen(queries);
    size_t add = strlen(text ? text : "(null)");
    if (n + add + 2 < sizeof queries) {
        strcat(queries, text ? text : "(null)");
        strcat(queries, "|");
    }
}

// The longest matching prefix wins, ignoring case, so a volume mounted in a folder beats the drive
// that holds it; of equal lengths, the first added wins.
const volume* find_volume(const char* text)
{
    const volume* best = nullptr;
    size_t best_length = 0;
    for (int i = 0; i < volume_count; i++) {
        size_t n = strlen(volumes[i].prefix);
        // An empty prefix matches every text with length 0, which only the null test lets become
        // the first match.
        if (strncasecmp(text, volumes[i].prefix, n) == 0 && (best == nullptr || n > best_length)) {
            best = &volumes[i];
            best_length = n;
        }
    }
    return best;
}

const path_entry* find_path(const char* text)
{
    for (int i = 0; text != nullptr && i < path_count; i++)
        if (strcasecmp(paths[i].path, text) == 0)
            return &paths[i];
    return nullptr;
}

int is_separator(char c)
{
    return c == '\\' || c == '/';
}

// The absolute form as the Windows call gives it, without normalising.
void absolute_form(const char* name, char* out, size_t size)
{
    // Cutting name at 900 characters keeps the longest form, cwd (at most 299) with a separator
    // and name, well inside this buffer.
    char result[2048];
    // The order of the tests matters: two leading separators must be seen before one, and a rooted
    // drive before a bare one. With cwd C:\work, "c:a" gives C:\work\a, "D:a" gives D:\a, "\a"
    // gives C:\a and "a" gives C:\work\a.
    if (slash_is_path && name[0] == '/')
        snprintf(result, sizeof result, "%.900s", name);  // a POSIX absolute path
    else if (is_separator(name[0]) && is_separator(name[1]))
        snprintf(result, sizeof result, "%.900s", name);
    else if (name[1] == ':' && is_separator(name[2]))
        snprintf(result, sizeof result, "%.900s", name);
    else if (name[1] == ':' && (name[0] | 0x20) == (cwd[0] | 0x20))
        snprintf(result, sizeof result, "%s%s%.900s", cwd, name[2] ? "\\" : "", name + 2);
    else if (name[1] == ':')
        snprintf(result, sizeof result, "%c:\\%.900s", name[0], name + 2);
    else if (is_separator(name[0]))
        snprintf(result, sizeof result, "%c:%.900s", cwd[0], name);
    else if (strcmp(name, ".") == 0)
        snprintf(result, sizeof result, "%s", cwd);
    else
        snprintf(result, sizeof result, "%s\\%.900s", cwd, name);
    // An empty out tells plat_full_path that the result did not fit.
    if (strlen(result) >= size)
        out[0] = '\0';
    else
        strcpy(out, result);
}

}  // namespace

// ---- Control ------------------------------------------------------------------

void fake_console_reset(void);

void fake_reset(void)
{
    // Zero counts are enough to empty the tables, as searches stop at the count; this must come
    // before fake_set_env, which appends TEMP.
    volume_count = path_count = variable_count = 0;
    memset(forced, 0, sizeof forced);
    strcpy(cwd, "C:\\work");
    slash_is_path = 0;
    last_error = 0;
    queries[0] = '\0';
    output_length = 0;
    fake_set_env("TEMP", 1);
    fake_console_reset();
}

void fake_add_volume(const char* prefix, int64_t free_user, int64_t free_bytes, int64_t total_bytes)
{
    volume* v = &volumes[volume_count++];
    copy_bounded(v->prefix, prefix, sizeof v->prefix);
    v->free_user = free_user;
    v->free_bytes = free_bytes;
    v->total_bytes = total_bytes;
}

void fake_add_path(const char* path, int is_directory)
{
    path_entry* p = &paths[path_count++];
    copy_bounded(p->path, path, sizeof p->path);
    p->is_directory = is_directory;
}

void fake_set_env(const char* name, int defined)
{
    for (int i = 0; i < variable_count; i++) {
        if (strcmp(variables[i].name, name) == 0) {
            // The last entry fills the gap, so the order of the variables is not kept.
            if (!defined)
                variables[i] = variables[--variable_count];
            return;
        }
    }
    if (defined)
        copy_bounded(variables[variable_count++].name, name, sizeof variables[0].name);
}

// The status holds for every later call until it is forced again or fake_reset clears it.
void fake_force(fake_call call, int status)
{
    forced[call] = status;
}

void fake_set_cwd(const char* directory)
{
    copy_bounded(cwd, directory, sizeof cwd);
}

void fake_set_slash_is_path(int on)
{
    slash_is_path = on;
}

void fake_set_last_error(unsigned long code)
{
    last_error = code;
}

const char* fake_disk_queries(void)
{
    return queries;
}

const char* fake_output(void)
{
    // Terminated only here, since plat_write_out appends raw bytes; output with embedded NULs
    // needs fake_output_length as well.
    output[output_length] = '\0';
    return output;
}

size_t fake_output_length(void)
{
    return output_length;
}

int fake_run(int (*entry)(int, char**), int argc, char** argv)
{
    int jumped = setjmp(exit_jump);
    if (jumped != 0)
        return jumped - 1;
    // Keeps a plain return apart from plat_exit: returning 2 gives -1002, while plat_exit(2) gives
    // 2.
    return -1000 - entry(argc, argv);
}

// ---- The seam -------------------------------------------------------------------

int plat_path_exists(const char* path)
{
    if (forced[FAKE_PATH_EXISTS] != PLAT_OK)
        return 0;
    return find_path(path) != nullptr;
}

int plat_directory_exists(const char* path)
{
    if (forced[FAKE_DIRECTORY_EXISTS] != PLAT_OK)
        return 0;
    const path_entry* p = find_path(path);
    return p != nullptr && p->is_directory;
}

int plat_find_directory(const char* pattern)
{
    if (forced[FAKE_FIND_DIRECTORY] != PLAT_OK)
        return 0;
    // The pattern is compared as plain text, so a test must register it exactly as the caller will
    // pass it.
    const path_entry* p = find_path(pattern);
    return p != nullptr && p->is_directory;
}

int plat_disk_free_user(const char* root, int64_t* free_bytes)
{
    // A missing call returns before the log, so it leaves no query behind; a forced failure is
    // still logged.
    if (forced[FAKE_DISK_FREE_USER] == PLAT_MISSING)
        return PLAT_MISSING;
    log_query(root);
    const volume* v = find_volume(root);
    if (forced[FAKE_DISK_FREE_USER] != PLAT_OK || v == nullptr)
        return PLAT_FAILED;
    *free_bytes = v->free_user;
    return PLAT_OK;
}

int plat_disk_space(const char* dir, int64_t* free_bytes, int64_t* total_bytes)
{
    if (forced[FAKE_DISK_SPACE] == PLAT_MISSING)
        return PLAT_MISSING;
    log_query(dir);
    const volume* v = find_volume(dir);
    // An empty dir fails even where a volume with an empty prefix would match it.
    if (forced[FAKE_DISK_SPACE] != PLAT_OK || v == nullptr || dir[0] == '\0')
        return PLAT_FAILED;
    *free_bytes = v->free_bytes;
    *total_bytes = v->total_bytes;
    return PLAT_OK;
}

int plat_full_path(const char* name, char* out, size_t size)
{
    out[0] = '\0';
    if (forced[FAKE_FULL_PATH] != PLAT_OK || name == nullptr || name[0] == '\0')
        return PLAT_FAILED;
    absolute_form(name, out, size);
    return out[0] != '\0' ? PLAT_OK : PLAT_FAILED;
}

unsigned long plat_last_error(void)
{
    return last_error;
}

int plat_env_defined(const char* name)
{
    for (int i = 0; i < variable_count; i++)
        if (strcmp(variables[i].name, name) == 0)
            return 1;
    return 0;
}

int plat_slash_is_path(void)
{
    return slash_is_path;
}

void fake_console_wrote(const char* bytes, size_t n);

int plat_write_out(const char* bytes, size_t n)
{
    // The console sees all n bytes, before the capture below is cut.
    fake_console_wrote(bytes, n);
    // Keeps one byte free for the terminator fake_output writes; bytes past that are dropped and
    // the call still reports PLAT_OK.
    if (output_length + n >= sizeof output)
        n = sizeof output - 1 - output_length;
    memcpy(output + output_length, bytes, n);
    output_length += n;
    return PLAT_OK;
}

void plat_exit(int code)
{
    // Shifted by one because setjmp returns 0 on its first, direct return; fake_run takes the one
    // off again, so exit code 0 travels as 1.
    longjmp(exit_jump, code + 1);
}
