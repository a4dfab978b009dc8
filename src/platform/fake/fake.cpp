// The scriptable platform of the unit tests: disks, paths, environment,
// the time limit, standard output and error, and the process exit. The
// console part is in console.cpp.
#include "platform/fake/fake.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/platform.h"

namespace {

// One simulated disk. prefix decides which query texts belong to it; unused_bytes starts equal to
// free_bytes and the inode counts start at 0 until their own setters change them.
struct volume {
    char prefix[plat_path_max + 2];
    int64_t free_user, free_bytes, total_bytes, unused_bytes;
    int64_t free_inodes, total_inodes;
};

// One line of the simulated mount table. plat_each_mount hands the entries out in the order they
// were added, and name_volume picks among them by root.
struct mount_entry {
    char root[256];
    char type[32];
    uint64_t id;
    int no_blocks;
    int no_quotas;
    int remote;
};

struct path_entry {
    char path[plat_path_max + 2];
    int is_directory;
};

struct variable {
    char name[64];
    char value[64];
};

// Each table here is a fixed array with a count beside it. Entries at or past the count are stale,
// which is why fake_reset only zeroes the counts.
volume volumes[64];
int volume_count = 0;
mount_entry mounts[64];
int mount_count = 0;
char late_prefixes[4][256];
int late_count = 0;
char refused_prefixes[4][256];
unsigned long refused_errors[4];
int refused_count = 0;
int64_t utc_seconds = fake_utc_default;
char stuck_prefixes[4][256];
char stuck_since[4][9];
int stuck_count = 0;
// Pointers to the callers' own questions, not copies, so a question must stay alive and in place
// from plat_ask_volume until plat_await_volumes has filled it in.
plat_volume_question* sitting[1 << 16];
int sitting_count = 0;
// Blocks handed out by plat_region_grow. They are owned here and freed by fake_reset, not by the
// code under test.
void* regions[16];
int region_count = 0;
size_t region_limit = 0;
path_entry paths[32];
int path_count = 0;
variable variables[8];
int variable_count = 0;
int forced[FAKE_CALL_COUNT];
int duration[FAKE_CALL_COUNT];
long clock_ms = 0;
// In seconds; zero or less means no limit, which is how ask and plat_await_volumes read it.
int limit_seconds = -1;
plat_expiry_handler on_expiry = nullptr;
plat_interrupt_handler on_interrupt = nullptr;
int interrupted_call = -1;  // the question the user interrupts, or -1
int abandoned = 0;
int slash_is_path = 0;
const char* line_end = "\n";
unsigned long last_error = 0;
char space_questions[1 << 18];
char asked[1 << 16];
int quota_states[PLAT_QUOTA_KINDS];
int last_quotas_shown = 0;  // the last space question was answered PLAT_OK
char output[1 << 20];
size_t output_length = 0;
char errors[1 << 18];
size_t errors_length = 0;
char streams[1 << 20];
size_t streams_length = 0;
// Set by fake_run and used by plat_exit, plat_abandon and ask, so those may only leave through it
// while a fake_run call is still active.
jmp_buf exit_jump;

// size must be at least 1. A longer text is cut to size - 1 bytes and always terminated: a 9-byte
// field keeps 8 characters.
void copy_bounded(char* dst, const char* src, size_t size)
{
    size_t n = strlen(src);
    if (n >= size)
        n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void log_space_question(const char* text)
{
    size_t n = strlen(space_questions);
    size_t add = strlen(text ? text : "(null)");
    // The 2 covers the bar and the terminator. A text that doesn't fit is dropped whole rather
    // than cut, so the log never holds half a path.
    if (n + add + 2 < sizeof space_questions) {
        strcat(space_questions, text ? text : "(null)");
        strcat(space_questions, "|");
    }
}

// Adds '<kind> <text>|' to a log of questions.
void log_question(char* log, size_t size, const char* kind, const char* text)
{
    size_t n = strlen(log);
    // The log is always terminated inside its buffer, so size - n is at least 1 and snprintf cuts
    // the last entry instead of overrunning.
    snprintf(log + n, size - n, "%s %s|", kind, text != nullptr ? text : "(null)");
}

// Longest matching prefix, ignoring case. With volumes "C:\" and "C:\work", the text "c:\work\a"
// matches both at lengths 3 and 7 and gets the second. Of two equal prefixes the one added first
// stays, as a later one must be strictly longer.
const volume* find_volume(const char* text)
{
    const volume* best = nullptr;
    size_t best_length = 0;
    for (int i = 0; i < volume_count; i++) {
        size_t n = strlen(volumes[i].prefix);
        // The null test lets a prefix of length 0 win when nothing else has matched; comparing
        // lengths alone would never accept it.
        if (strncasecmp(text, volumes[i].prefix, n) == 0 && (best == nullptr || n > best_length)) {
            best = &volumes[i];
            best_length = n;
        }
    }
    return best;
}

// Whole-text match ignoring case; the first entry added wins over a later duplicate. The null test
// sits in the loop condition, so a null text simply finds nothing.
const path_entry* find_path(const char* text)
{
    for (int i = 0; text != nullptr && i < path_count; i++)
        if (strcasecmp(paths[i].path, text) == 0)
            return &paths[i];
    return nullptr;
}

// When the earlier run whose prober waits on the volume of path began to
// wait; null when none does.
const char* stuck_since_of(const char* path)
{
    // The first prefix registered wins here, unlike find_volume, where the longest does.
    for (int i = 0; path != nullptr && i < stuck_count; i++)
        if (strncasecmp(path, stuck_prefixes[i], strlen(stuck_prefixes[i])) == 0)
            return stuck_since[i];
    return nullptr;
}

// A question to the file system as the time limit bounds it: the simulated
// clock runs for the call's duration, and a call that outlasts the limit
// (or never returns) expires. Returns the status forced on the call.
int ask(fake_call call, const char* subject)
{
    // The handler runs first, while the program's state is intact; plat_abandon then jumps back to
    // fake_run, so nothing below runs for an interrupted call.
    if (call == interrupted_call) {
        if (on_interrupt != nullptr)
            on_interrupt(subject);
        plat_abandon(1);
    }
    const char* since = stuck_since_of(subject);
    // A stuck volume expires at once, without moving the clock, and the handler learns since when
    // the earlier run has waited. With no limit set, the question goes on as if the volume were
    // not stuck.
    if (since != nullptr && limit_seconds > 0) {
        if (on_expiry != nullptr)
            on_expiry(subject, limit_seconds, since);
        plat_abandon(1);
    }
    // A negative duration is a call that never returns. Without a limit nothing would end it, so
    // the run ends with fake_hung as the result of fake_run; the added 1 is taken off there.
    if (duration[call] < 0 && limit_seconds <= 0)
        longjmp(exit_jump, fake_hung + 1);
    long limit_ms = limit_seconds > 0 ? limit_seconds * 1000L : -1;
    // Only a call longer than the limit expires. With a limit of 2 seconds, a duration of 2000 is
    // answered and 2001 expires, with the clock moved by 2000 and not by 2001.
    if (limit_ms >= 0 && (duration[call] < 0 || duration[call] > limit_ms)) {
        clock_ms += limit_ms;
        if (on_expiry != nullptr)
            on_expiry(subject != nullptr ? subject : "", limit_seconds, nullptr);
        plat_abandon(1);
    }
    clock_ms += duration[call];
    // The length check comes after the clock and the limit, and it overrides a forced status. A
    // subject of exactly plat_path_max bytes still passes.
    if (subject != nullptr && strlen(subject) > (size_t)plat_path_max) {
        last_error = fake_error_too_long;
        return PLAT_BAD_NAME;
    }
    return forced[call];
}

// The answer to a question once its forced status is known: a forced
// failure, else what the machine holds. "Not found" leaves its error, as
// the systems do.
int answer(int forced_status, int found)
{
    // A forced failure leaves last_error alone, so a code set with fake_set_last_error is what the
    // program then reads.
    if (forced_status != PLAT_OK)
        return forced_status;
    if (!found)
        last_error = fake_error_not_found;
    return found ? PLAT_OK : PLAT_NOT_FOUND;
}

// Keeps *length at size - 1 or below, leaving room for the terminator that the reading functions
// add. Bytes past that are dropped, and later calls then add nothing.
void append_capture(char* buffer, size_t size, size_t* length, const char* bytes, size_t n)
{
    if (*length + n >= size)
        n = size - 1 - *length;
    memcpy(buffer + *length, bytes, n);
    *length += n;
}

}  // namespace

// ---- Control ------------------------------------------------------------------

void fake_console_reset(void);

void fake_reset(void)
{
    volume_count = path_count = variable_count = mount_count = late_count = stuck_count = sitting_count = 0;
    refused_count = 0;
    utc_seconds = fake_utc_default;
    // Any plat_region filled in before the reset points at freed memory from here on, so a test
    // must start again with a region whose base is null.
    for (int i = 0; i < region_count; i++)
        free(regions[i]);
    region_count = 0;
    region_limit = 0;
    // Zero stands for "nothing forced" only because PLAT_OK is compared against these entries; its
    // value has to stay 0 for this to hold.
    memset(forced, 0, sizeof forced);
    memset(duration, 0, sizeof duration);
    clock_ms = 0;
    limit_seconds = -1;
    on_expiry = nullptr;
    on_interrupt = nullptr;
    interrupted_call = -1;
    abandoned = 0;
    errors_length = 0;
    streams_length = 0;
    slash_is_path = 0;
    line_end = "\n";
    last_error = 0;
    space_questions[0] = '\0';
    asked[0] = '\0';
    fake_set_quota_states(PLAT_QUOTA_NOT_ASKED, PLAT_QUOTA_NOT_ASKED, PLAT_QUOTA_NOT_ASKED);
    last_quotas_shown = 0;
    output_length = 0;
    // Must follow the zeroing of variable_count. TEMP ends up defined with an empty value, so
    // plat_env_defined reports it and plat_env_nonempty doesn't.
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
    v->unused_bytes = free_bytes;
    v->free_inodes = v->total_inodes = 0;
}

// Affects volumes already added whose prefix equals this one, ignoring case; call it after
// fake_add_volume. An unknown prefix changes nothing.
void fake_set_unused(const char* prefix, int64_t unused_bytes)
{
    for (int i = 0; i < volume_count; i++)
        if (strcasecmp(volumes[i].prefix, prefix) == 0)
            volumes[i].unused_bytes = unused_bytes;
}

// Applies to regions that get their memory after this call; 0 brings back the default of 64 MiB.
void fake_limit_regions(size_t bytes)
{
    region_limit = bytes;
}

void fake_set_stuck(const char* prefix, const char* since)
{
    copy_bounded(stuck_prefixes[stuck_count], prefix, sizeof stuck_prefixes[0]);
    // The two arrays share an index, so the count goes up only with the second copy. since keeps
    // at most 8 characters.
    copy_bounded(stuck_since[stuck_count++], since, sizeof stuck_since[0]);
}

void fake_set_inodes(const char* prefix, int64_t free_inodes, int64_t total_inodes)
{
    for (int i = 0; i < volume_count; i++)
        if (strcasecmp(volumes[i].prefix, prefix) == 0) {
            volumes[i].free_inodes = free_inodes;
            volumes[i].total_inodes = total_inodes;
        }
}

void fake_add_mount(const char* root, const char* type, uint64_t id, int no_blocks)
{
    mount_entry* m = &mounts[mount_count++];
    copy_bounded(m->root, root, sizeof m->root);
    copy_bounded(m->type, type, sizeof m->type);
    m->id = id;
    m->no_blocks = no_blocks;
    m->no_quotas = 0;
    // The first test looks at four letters only, so "fuseblk" counts as remote as well as "fuse";
    // the others must match exactly.
    m->remote = strncmp(type, "fuse", 4) == 0 || strcmp(type, "nfs") == 0 || strcmp(type, "nfs4") == 0 ||
                strcmp(type, "cifs") == 0;
}

// Roots are compared with case here, unlike volume prefixes, and the mount must have been added
// before.
void fake_set_no_quotas(const char* root)
{
    for (int i = 0; i < mount_count; i++)
        if (strcmp(mounts[i].root, root) == 0)
            mounts[i].no_quotas = 1;
}

void fake_set_late(const char* prefix)
{
    copy_bounded(late_prefixes[late_count++], prefix, sizeof late_prefixes[0]);
}

// These states become visible through plat_quota_state only after a space question has been
// answered with PLAT_OK.
void fake_set_quota_states(int user, int group, int project)
{
    quota_states[PLAT_QUOTA_USER] = user;
    quota_states[PLAT_QUOTA_GROUP] = group;
    quota_states[PLAT_QUOTA_PROJECT] = project;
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
            // The last entry fills the gap, so the order of the variables is not kept. When the
            // removed entry is itself the last, it is copied onto itself and the count drops.
            if (!defined)
                variables[i] = variables[--variable_count];
            return;
        }
    }
    if (defined) {
        copy_bounded(variables[variable_count].name, name, sizeof variables[0].name);
        variables[variable_count++].value[0] = '\0';
    }
}

// Defining first guarantees an entry for the loop to find. A variable that already exists keeps
// its place and gets the new value, cut to 63 characters.
void fake_set_env_value(const char* name, const char* value)
{
    fake_set_env(name, 1);
    for (int i = 0; i < variable_count; i++)
        if (strcmp(variables[i].name, name) == 0)
            copy_bounded(variables[i].value, value, sizeof variables[i].value);
}

void fake_set_utc(int64_t seconds)
{
    utc_seconds = seconds;
}

// error must not be 0, since refusal_of uses 0 to say that the system answers.
void fake_set_refused(const char* prefix, unsigned long error)
{
    copy_bounded(refused_prefixes[refused_count], prefix, sizeof refused_prefixes[0]);
    refused_errors[refused_count++] = error;
}

void fake_force(fake_call call, int status)
{
    forced[call] = status;
}

// In simulated milliseconds: 0 answers at once and a negative value never returns. ask applies it;
// answer_volume doesn't, and models slowness through the late prefixes instead.
void fake_set_duration(fake_call call, int ms)
{
    duration[call] = ms;
}

long fake_clock_ms(void)
{
    return clock_ms;
}

// Lets the simulated clock run while the program sleeps (console.cpp).
void fake_clock_advance(long ms)
{
    clock_ms += ms;
}

int fake_time_limit(void)
{
    return limit_seconds;
}

// Tells a run ended by plat_abandon from one ended by plat_exit, which may give the same exit
// code.
int fake_abandoned(void)
{
    return abandoned;
}

void fake_set_slash_is_path(int on)
{
    slash_is_path = on;
}

// Keeps the pointer, so text must outlive its use. Its first character also decides whether a line
// feed in the console grid returns the cursor to column 0.
void fake_set_line_end(const char* text)
{
    line_end = text;
}

void fake_set_last_error(unsigned long code)
{
    last_error = code;
}

const char* fake_space_questions(void)
{
    return space_questions;
}

const char* fake_asked(void)
{
    return asked;
}

const char* fake_output(void)
{
    // Captured bytes are stored without a terminator, so it is written on reading; the next write
    // overwrites it and the capture goes on unbroken.
    output[output_length] = '\0';
    return output;
}

size_t fake_output_length(void)
{
    return output_length;
}

const char* fake_errors(void)
{
    errors[errors_length] = '\0';
    return errors;
}

// Output and errors together in the order they were written, which the two separate captures can't
// show.
const char* fake_streams(void)
{
    streams[streams_length] = '\0';
    return streams;
}

int fake_run(int (*entry)(int, char**), int argc, char** argv)
{
    // setjmp gives 0 on the first pass and the jump's value later. As longjmp turns 0 into 1, exit
    // codes travel one higher: plat_exit(0) jumps with 1 and yields 0 here. An entry that returns
    // 3 yields -1003, which keeps it apart from an ordinary exit code.
    int jumped = setjmp(exit_jump);
    if (jumped != 0)
        return jumped - 1;
    return -1000 - entry(argc, argv);
}

// ---- The seam -------------------------------------------------------------------

void fake_interrupt(fake_call call)
{
    // Stays in force until fake_reset, so a second fake_run is interrupted at the same call too.
    interrupted_call = call;
}

void plat_on_interrupt(plat_interrupt_handler handler)
{
    on_interrupt = handler;
}

void plat_set_time_limit(int seconds, plat_expiry_handler handler)
{
    limit_seconds = seconds;
    on_expiry = handler;
}

int plat_path_exists(const char* path)
{
    // Logged before asking, because ask may jump out of the run and the question would otherwise
    // leave no trace.
    log_question(asked, sizeof asked, "exists", path);
    return answer(ask(FAKE_PATH_EXISTS, path), find_path(path) != nullptr);
}

int plat_find_directory(const char* pattern)
{
    log_question(asked, sizeof asked, "directory", pattern);
    const path_entry* p = find_path(pattern);
    // A path that exists as a file is answered as not found. The pattern is compared as plain
    // text, without wildcards.
    return answer(ask(FAKE_FIND_DIRECTORY, pattern), p != nullptr && p->is_directory);
}

int plat_disk_free_user(const char* root, int64_t* free_bytes, int64_t* total_bytes)
{
    log_question(asked, sizeof asked, "free", root);
    // A missing call returns before the space log, the clock and last_quotas_shown are touched;
    // only the log behind fake_asked records the attempt.
    if (forced[FAKE_DISK_FREE_USER] == PLAT_MISSING)
        return PLAT_MISSING;
    log_space_question(root);
    const volume* v = find_volume(root);
    int status = answer(ask(FAKE_DISK_FREE_USER, root), v != nullptr);
    last_quotas_shown = status == PLAT_OK;
    // PLAT_OK implies that v was found, since answer turns a missing volume into PLAT_NOT_FOUND.
    // On other results the caller's figures stay untouched.
    if (status == PLAT_OK) {
        *free_bytes = v->free_user;
        *total_bytes = v->total_bytes;
    }
    return status;
}

int plat_volume_space(const char* path, int64_t* free_bytes, int64_t* total_bytes)
{
    log_question(asked, sizeof asked, "space", path);
    if (forced[FAKE_VOLUME_SPACE] == PLAT_MISSING)
        return PLAT_MISSING;
    log_space_question(path);
    // An empty path is kept from find_volume, where a volume with an empty prefix would match it.
    const volume* v = path[0] != '\0' ? find_volume(path) : nullptr;
    int status = answer(ask(FAKE_VOLUME_SPACE, path), v != nullptr);
    last_quotas_shown = status == PLAT_OK;
    if (status == PLAT_OK) {
        *free_bytes = v->free_bytes;
        *total_bytes = v->total_bytes;
    }
    return status;
}

int plat_each_mount(plat_mount_visitor visit, void* context)
{
    if (forced[FAKE_EACH_MOUNT] != PLAT_OK)
        return forced[FAKE_EACH_MOUNT];
    for (int i = 0; i < mount_count; i++) {
        // m lasts for one pass of the loop, so a visitor has to copy whatever it wants to keep. A
        // nonzero return stops the walk, which still counts as PLAT_OK.
        plat_mount m = {mounts[i].root, mounts[i].type, mounts[i].id, mounts[i].no_blocks, mounts[i].no_quotas,
                        mounts[i].remote};
        if (visit(&m, context) != 0)
            break;
    }
    return PLAT_OK;
}

namespace {

// Whether root holds path: its text, then nothing or a separator (a root
// that ends in one holds what follows it).
int root_holds(const char* root, const char* path)
{
    size_t n = strlen(root);
    if (strncasecmp(root, path, n) != 0)
        return 0;
    char last = n > 0 ? root[n - 1] : '\0';
    // The separator test stops "/home" from holding "/homework" while it holds "/home/a". For a
    // root such as "/", path[1] is already part of a name, so the root's own last character
    // decides.
    return path[n] == '\0' || path[n] == '/' || path[n] == '\\' || last == '/' || last == '\\';
}

// Whether path names root itself, a trailing separator aside.
int names_root(const char* root, const char* path)
{
    size_t r = strlen(root), p = strlen(path);
    // Stopping at length 1 keeps "/" from shrinking to nothing. "C:\" is cut to "C:" and so equals
    // "c:".
    while (r > 1 && (root[r - 1] == '/' || root[r - 1] == '\\'))
        r--;
    while (p > 1 && (path[p - 1] == '/' || path[p - 1] == '\\'))
        p--;
    return r == p && strncasecmp(root, path, r) == 0;
}

// The error of a question about path that the system refuses; 0 when it
// answers.
unsigned long refusal_of(const char* path)
{
    for (int i = 0; i < refused_count; i++)
        if (strncasecmp(path, refused_prefixes[i], strlen(refused_prefixes[i])) == 0)
            return refused_errors[i];
    return 0;
}

int is_late(const char* path)
{
    for (int i = 0; i < late_count; i++)
        if (strncasecmp(path, late_prefixes[i], strlen(late_prefixes[i])) == 0)
            return 1;
    return 0;
}

// The root, type and id of the mount that holds q's path, into q; where
// no mount holds it, its volume (v) is the mount, its prefix the root.
void name_volume(plat_volume_question* q, const volume* v)
{
    const mount_entry* best = nullptr;
    // The longest root that holds the path wins, and >= lets a later mount on the same root
    // replace the earlier one, as a mount on top hides what lies below.
    for (int i = 0; i < mount_count; i++)
        if (root_holds(mounts[i].root, q->path) && (best == nullptr || strlen(mounts[i].root) >= strlen(best->root)))
            best = &mounts[i];
    const char* root = best != nullptr ? best->root : v->prefix;
    const char* type = best != nullptr ? best->type : "";
    // >= leaves room for the terminators: a root of 10 characters needs a root_size of 11. On
    // failure the status set by answer_volume is replaced, though the figures it filled in remain.
    if (strlen(root) >= q->root_size || strlen(type) >= q->type_size) {
        q->status = PLAT_BAD_NAME;
        q->error = fake_error_too_long;
        return;
    }
    strcpy(q->root, root);
    strcpy(q->type, type);
    // A volume without a mount gets 1000 plus its index, so the third one added has id 1002. A
    // test that gives a mount the same number makes the two look like one volume.
    q->id = best != nullptr ? best->id : 1000 + (uint64_t)(v - volumes);
    q->is_root = names_root(root, q->path);
}

void answer_volume(plat_volume_question* q)
{
    log_question(asked, sizeof asked, q->no_quotas ? "volumes-no-quotas" : "volumes", q->path);
    if (interrupted_call == FAKE_ASK_VOLUMES) {
        if (on_interrupt != nullptr)
            on_interrupt(q->path);
        plat_abandon(1);
    }
    const volume* v = find_volume(q->path);
    const char* since = stuck_since_of(q->path);
    unsigned long refusal = refusal_of(q->path);
    // The order settles what happens when several conditions hold: forced, stuck, late, refused,
    // not found. A path both late and refused is PLAT_LATE, though its error below is still the
    // refusal's.
    q->status = forced[FAKE_ASK_VOLUMES] != PLAT_OK ? forced[FAKE_ASK_VOLUMES]
                : since != nullptr                  ? PLAT_STUCK
                : is_late(q->path)                  ? PLAT_LATE
                : refusal != 0                      ? PLAT_FAILED
                : v == nullptr                      ? PLAT_NOT_FOUND
                                                    : PLAT_OK;
    q->error = q->status == PLAT_NOT_FOUND ? fake_error_not_found
               : q->status == PLAT_OK      ? 0
               : refusal != 0              ? refusal
                                           : last_error;
    if (since != nullptr)
        copy_bounded(q->since, since, sizeof q->since);
    if (q->status != PLAT_OK)
        return;
    q->free_bytes = v->free_bytes;
    q->total_bytes = v->total_bytes;
    q->unused_bytes = v->unused_bytes;
    q->free_inodes = v->free_inodes;
    q->total_inodes = v->total_inodes;
    // A null root means the caller wants the figures only. v can't be null here, because PLAT_OK
    // is reached only with a volume found.
    if (q->root != nullptr)
        name_volume(q, v);
}

}  // namespace

void plat_ask_volume(plat_volume_question* question)
{
    // With the table full the question is failed on the spot and never queued, so
    // plat_await_volumes won't touch it.
    if (sitting_count == (int)(sizeof sitting / sizeof sitting[0])) {
        question->status = PLAT_FAILED;
        question->error = last_error;
        return;
    }
    sitting[sitting_count++] = question;
}

void plat_await_volumes(void)
{
    int any_late = 0, count = sitting_count;
    // Emptied before any answer, because answer_volume may jump out of the run; otherwise the next
    // wait would go through these pointers again.
    sitting_count = 0;
    for (int i = 0; i < count; i++) {
        plat_volume_question* q = sitting[i];
        // Old results are cleared first, since answer_volume returns early on failure and would
        // leave figures from an earlier use of the same question.
        q->is_root = 0;
        q->id = 0;
        q->since[0] = '\0';
        q->free_bytes = q->total_bytes = q->unused_bytes = q->free_inodes = q->total_inodes = 0;
        answer_volume(q);
        // Only remembers that one was late: with a limit of 5 seconds, three late volumes move the
        // clock by 5000 ms in total, not 15000.
        any_late |= q->status == PLAT_LATE;
    }
    // The late ones wait out one time limit, together.
    if (any_late && limit_seconds > 0)
        clock_ms += limit_seconds * 1000L;
}

// Test memory: held whole from the first call, as much of most as a test
// needs, and given back at the next reset.
int plat_region_grow(plat_region* region, size_t size, size_t most)
{
    const size_t test_most = region_limit != 0 ? region_limit : (size_t)64 << 20;
    if (region->base == nullptr) {
        size_t held = most < test_most ? most : test_most;
        // calloc gives zeroed memory, and as the whole block is taken at once, base never moves
        // when the region grows later.
        void* memory = region_count < 16 ? calloc(1, held) : nullptr;
        if (memory == nullptr)
            return PLAT_FAILED;
        regions[region_count++] = memory;
        region->base = (char*)memory;
        region->size = region->reserved = held;
    }
    // Growing is only a comparison against what is held. A size above it fails and leaves the
    // region usable as it was, even on the call that allocated it.
    return size <= region->size ? PLAT_OK : PLAT_FAILED;
}

int plat_quota_state(int kind)
{
    if (!last_quotas_shown || kind < 0 || kind >= PLAT_QUOTA_KINDS)
        return PLAT_QUOTA_NOT_ASKED;
    return quota_states[kind];
}

unsigned long plat_last_error(void)
{
    return last_error;
}

void plat_error_text(unsigned long code, char* out, size_t size)
{
    snprintf(out, size, "error %lu", code);
}

int plat_env_defined(const char* name)
{
    for (int i = 0; i < variable_count; i++)
        if (strcmp(variables[i].name, name) == 0)
            return 1;
    return 0;
}

int plat_env_nonempty(const char* name)
{
    for (int i = 0; i < variable_count; i++)
        if (strcmp(variables[i].name, name) == 0)
            return variables[i].value[0] != '\0';
    return 0;
}

// A fixed time that the test sets; it doesn't move with the simulated clock.
int64_t plat_utc_seconds(void)
{
    return utc_seconds;
}

int plat_slash_is_path(void)
{
    return slash_is_path;
}

void fake_console_wrote(const char* bytes, size_t n);

int plat_write_out(const char* bytes, size_t n)
{
    // A forced failure returns before anything is captured, so the logs hold only text whose write
    // succeeded.
    if (forced[FAKE_WRITE_OUT] != PLAT_OK)
        return forced[FAKE_WRITE_OUT];
    fake_console_wrote(bytes, n);
    append_capture(output, sizeof output, &output_length, bytes, n);
    append_capture(streams, sizeof streams, &streams_length, bytes, n);
    return PLAT_OK;
}

int plat_write_err(const char* bytes, size_t n)
{
    if (forced[FAKE_WRITE_ERR] != PLAT_OK)
        return forced[FAKE_WRITE_ERR];
    // Error text goes to its own capture and the combined one but not to the console grid, so it
    // never shows in a screen comparison.
    append_capture(errors, sizeof errors, &errors_length, bytes, n);
    append_capture(streams, sizeof streams, &streams_length, bytes, n);
    return PLAT_OK;
}

const char* plat_line_end(void)
{
    return line_end;
}

// The help is named as the system whose paths the fake imitates names it.
const char* plat_help_command(void)
{
    return slash_is_path ? "drovek --help" : "Drovek /?";
}

void plat_exit(int code)
{
    // Doesn't return; the 1 added here is what fake_run subtracts.
    longjmp(exit_jump, code + 1);
}

void plat_abandon(int code)
{
    // Has to be set before the jump, as nothing after longjmp runs.
    abandoned = 1;
    longjmp(exit_jump, code + 1);
}
