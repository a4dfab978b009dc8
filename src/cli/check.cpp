// The plugin mode: the free space of every path named and, with /VOLUMES,
// of every mounted volume, each measured by its own volume and named by
// its root, in one answer for a monitoring engine.
//
// All volumes are asked at once, within one time limit: a volume that
// never answers is UNKNOWN on its own and keeps none of the others from
// their answers.
#include "cli/cli.h"

#include <string.h>

#include "console/console.h"
#include "format/format.h"
#include "platform/platform.h"
#include "volume/volume.h"

namespace {

// The mounts a check holds: over a million, far more than any host we
// know of carries; the memory for them is taken as the table fills, so a
// small host pays for a small table. A table that cannot grow makes the
// answer UNKNOWN, never a silent OK.
const int max_mounts = plat_sitting_most - max_args;
const size_t max_pool = (size_t)256 << 20;

// The thresholds of a check, as read from its command line.
struct check_plan {
    int has_critical, has_warning, has_inode_warning, has_inode_critical;
    double critical, warning, inode_warning, inode_critical;  // in the units below; inodes in %
    int16_t critical_unit, warning_unit;
    const char* paths[max_args];  // as asked
    const char* given[max_args];  // as typed, naming a path that has no figures
    int path_count;
    char drive_roots[max_args][4];  // 'd:' as the root 'd:\' that it stands for
};

// A mount that /VOLUMES found, its root kept in the text pool.
struct found_mount {
    const char* root;
    uint64_t id;
    int left_out;  // no blocks, or a type that /EXCLUDE names: it still hides what it is mounted over
    int hidden;    // another mount on the same root hides it, or another root of its volume is shorter
    int no_quotas;  // as the system listed it
    uint32_t hash;  // of the root, compared before the roots are
};

plat_region question_region = {nullptr, 0, 0};
plat_region checked_region = {nullptr, 0, 0};
plat_region mount_region = {nullptr, 0, 0};
plat_region pool_region = {nullptr, 0, 0};
plat_volume_question* questions = nullptr;
checked_volume* checked = nullptr;
found_mount* mounts = nullptr;
int mount_count = 0;
int mounts_left_out = 0;
char* text_pool = nullptr;
size_t pool_used = 0;
char roots[max_args][path_limit + 1];
char types[max_args][64];
const run_settings* settings = nullptr;

// ---- The command line --------------------------------------------------------------

[[noreturn]] void cannot_read(const char* name, const char* value)
{
    diag_printf("cannot read '%s%s'", name, value);
    finish(outcome_help_instead);
}

// A free-space threshold of a switch: n in the unit of the check's value,
// or in a unit glued to it.
void read_warning(const run_settings* s, check_plan* plan)
{
    const char* glued = nullptr;
    if (s->warn == nullptr)
        return;
    if (!read_value(s->warn, &plan->warning, &glued) || plan->warning < 0.0)
        cannot_read("/WARN:", s->warn);
    plan->has_warning = 1;
    plan->warning_unit = glued != nullptr ? unit_of(glued) : plan->has_critical ? plan->critical_unit : 0;
}

// A free-inode threshold: a percentage, its sign optional.
void read_inode_threshold(const char* name, const char* text, int* has, double* value)
{
    const char* glued = nullptr;
    if (text == nullptr)
        return;
    if (!read_value(text, value, &glued) || (glued != nullptr && unit_of(glued) != unit_percent) || *value < 0.0 ||
        *value > 100.0)
        cannot_read(name, text);
    *has = 1;
}

// The unit of a value with none glued to it: the next word, or bytes in
// the short form 'val d:'; else the run cannot go on. Returns the number of
// words the threshold took.
int read_unit(const arg_list* args, check_plan* plan)
{
    if (args->count > 1 && unit_of(args->item[1]) >= 0) {
        plan->critical_unit = unit_of(args->item[1]);
        return 2;
    }
    if (args->count > 1 && find_text(args->item[1], ":") != 0) {
        plan->critical_unit = 0;
        return 1;
    }
    if (args->count == 1 || names_a_path(args->item[1]))
        unit_missing(args->item[0], args->count > 1 ? args->item[1] : "/VOLUMES");
    show_help_instead(args);
}

// The first word is the critical threshold when it reads as a value and
// something follows it, or its unit is glued to it ('5%'); every other
// word is a path. A bare drive stands for its root.
void read_plan(const run_settings* s, const arg_list* args, check_plan* plan)
{
    memset(plan, 0, sizeof *plan);
    const char* glued = nullptr;
    int first = 0;
    if (args->count > 0 && read_value(args->item[0], &plan->critical, &glued) &&
        (args->count > 1 || s->volumes || glued != nullptr)) {
        plan->has_critical = 1;
        if (glued != nullptr) {
            plan->critical_unit = unit_of(glued);
            first = 1;
        } else {
            first = read_unit(args, plan);
        }
    }
    read_warning(s, plan);
    read_inode_threshold("/IWARN:", s->inode_warn, &plan->has_inode_warning, &plan->inode_warning);
    read_inode_threshold("/ICRIT:", s->inode_crit, &plan->has_inode_critical, &plan->inode_critical);
    if (s->exclude != nullptr && s->exclude[0] == '\0')
        cannot_read("/EXCLUDE:", s->exclude);
    for (int i = first; i < args->count; i++) {
        const char* path = args->item[i];
        if (strlen(path) == 2 && path[1] == ':') {
            char* root = plan->drive_roots[plan->path_count];
            root[0] = path[0];
            root[1] = ':';
            root[2] = '\\';
            root[3] = '\0';
            path = root;
        }
        plan->given[plan->path_count] = args->item[i];
        plan->paths[plan->path_count++] = path;
    }
    // A threshold alone checks drive C:, as the query syntax does.
    if (plan->path_count == 0 && !s->volumes && plan->has_critical) {
        plan->given[plan->path_count] = "C:";
        plan->paths[plan->path_count++] = "C:\\";
    }
    if (plan->path_count == 0 && !s->volumes)
        show_help_instead(args);
}

// ---- The mount table ------------------------------------------------------------------

// Whether type is one that /EXCLUDE names.
int excluded(const char* type)
{
    const char* list = settings->exclude;
    if (list == nullptr || type[0] == '\0')
        return 0;
    size_t length = strlen(type);
    for (const char* p = list;; p++) {
        const char* end = p;
        while (*end != '\0' && *end != ',')
            end++;
        if ((size_t)(end - p) == length && starts_with_nocase(p, type))
            return 1;
        if (*end == '\0')
            return 0;
        p = end;
    }
}

// The mounts, and the bytes of their roots, whose pages are made at once
// as the table fills (plat_will_write).
const int mounts_at_once = 256;
const size_t pool_at_once = 16384;

// The start of region once it holds count items of size bytes, of most
// items at the most; null when it cannot. Whether it holds them already is
// seen here, so that an item that fits costs no call.
char* holding(plat_region* region, size_t count, size_t size, size_t most)
{
    size_t need = count * size;
    if ((region->base == nullptr || need > region->size) && plat_region_grow(region, need, most * size) != PLAT_OK)
        return nullptr;
    return region->base;
}

int keep_mount(const plat_mount* mount, void*)
{
    size_t length = strlen(mount->root) + 1;
    char* table = mount_count < max_mounts
                      ? holding(&mount_region, (size_t)mount_count + 1, sizeof *mounts, (size_t)max_mounts)
                      : nullptr;
    char* pool = holding(&pool_region, pool_used + length, 1, max_pool);
    if (table == nullptr || pool == nullptr) {
        mounts_left_out++;
        return 0;
    }
    mounts = (found_mount*)table;
    text_pool = pool;
    if (mount_count % mounts_at_once == 0) {
        size_t n = (mount_region.size / sizeof *mounts - (size_t)mount_count);
        plat_will_write(&mounts[mount_count], sizeof *mounts * (n < (size_t)mounts_at_once ? n : mounts_at_once));
    }
    size_t block = (pool_used + length) / pool_at_once * pool_at_once;
    if (pool_used == 0 || block > pool_used) {
        size_t n = pool_at_once < pool_region.size - block ? pool_at_once : pool_region.size - block;
        plat_will_write(text_pool + block, n);
    }
    char* root = text_pool + pool_used;
    memcpy(root, mount->root, length);
    pool_used += length;
    mounts[mount_count++] = {root, mount->id, mount->no_blocks || excluded(mount->type), 0, mount->no_quotas, 0};
    return 0;
}

// Open addressing over the mounts: at least twice as many slots as mounts,
// so that a search ends at an empty slot soon, and no more than that, so
// that a run touches (and clears) only the pages it needs. Slots hold a
// mount's index + 1.
plat_region slot_region = {nullptr, 0, 0};
int* slots = nullptr;
int slot_count = 0;

uint64_t text_hash(const char* text)
{
    uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char* p = (const unsigned char*)text; *p != '\0'; p++)
        hash = (hash ^ *p) * 1099511628211ULL;
    return hash;
}

// The slot of the mount that matches key (a root's hash or an id), or the
// empty slot where it goes.
int* find_slot(uint64_t key, int by_root, const char* root)
{
    // Device numbers differ in a few middle bits only: mixed, so that they
    // spread over the slots instead of sharing a handful of them.
    uint64_t mixed = (key * 0x9E3779B97F4A7C15ULL) >> 32;
    for (uint64_t i = mixed % slot_count;; i = (i + 1) % slot_count) {
        int held = slots[i];
        if (held == 0)
            return &slots[i];
        const found_mount* m = &mounts[held - 1];
        if (by_root ? m->hash == (uint32_t)key && strcmp(m->root, root) == 0 : m->id == key)
            return &slots[i];
    }
}

// Whether root a names a volume rather than root b: the shorter, as df
// keeps it, and of two as long the first in byte order, so that the name
// of a volume, and with it its series in a monitoring engine, never moves
// with the order the mounts were made in.
int names_before(const char* a, const char* b)
{
    size_t la = strlen(a), lb = strlen(b);
    return la < lb || (la == lb && strcmp(a, b) < 0);
}

// Of several mounts on one root only the last is in sight, even one left
// out (its figures are what the root answers); of several roots of one
// volume, one names it (names_before). 0 when there is no memory for the
// look-up.
int hide_doubles(void)
{
    for (slot_count = 16; slot_count < 2 * mount_count;)
        slot_count *= 2;
    slots = (int*)holding(&slot_region, (size_t)slot_count, sizeof *slots, 4 * (size_t)plat_sitting_most);
    if (slots == nullptr)
        return 0;
    memset(slots, 0, sizeof slots[0] * (size_t)slot_count);
    for (int i = mount_count - 1; i >= 0; i--) {
        uint64_t hash = text_hash(mounts[i].root);
        mounts[i].hash = (uint32_t)hash;
        int* slot = find_slot(hash, 1, mounts[i].root);
        if (*slot != 0)
            mounts[i].hidden = 1;
        else
            *slot = i + 1;
    }
    memset(slots, 0, sizeof slots[0] * (size_t)slot_count);
    for (int i = 0; i < mount_count; i++) {
        if (mounts[i].hidden || mounts[i].left_out)
            continue;
        int* slot = find_slot(mounts[i].id, 0, nullptr);
        found_mount* kept = *slot != 0 ? &mounts[*slot - 1] : nullptr;
        if (kept == nullptr) {
            *slot = i + 1;
        } else if (names_before(mounts[i].root, kept->root)) {
            kept->hidden = 1;
            *slot = i + 1;
        } else {
            mounts[i].hidden = 1;
        }
    }
    return 1;
}

// ---- The questions and the states --------------------------------------------------

int rank(int state)
{
    static const int ranks[] = {0, 2, 3, 1};  // OK, WARNING, CRITICAL, UNKNOWN
    return ranks[state];
}

int worse(int a, int b)
{
    return rank(a) >= rank(b) ? a : b;
}

// Whether free falls short of a threshold; one beyond any count always does.
int below(uint64_t free_count, int has_threshold, uint64_t threshold)
{
    return has_threshold && (threshold == beyond_any_count || free_count < threshold);
}

// The state of measured figures against the plan's thresholds.
int decide(const check_plan* plan, checked_volume* v)
{
    uint64_t free_bytes = v->free_bytes, size = v->size_bytes;
    v->has_critical = plan->has_critical;
    v->critical = plan->has_critical ? threshold_bytes(plan->critical, plan->critical_unit, free_bytes, size) : 0;
    v->has_warning = plan->has_warning;
    v->warning = plan->has_warning ? threshold_bytes(plan->warning, plan->warning_unit, free_bytes, size) : 0;
    int counted = v->total_inodes > 0;
    v->has_inode_critical = counted && plan->has_inode_critical;
    v->has_inode_warning = counted && plan->has_inode_warning;
    if (v->has_inode_critical)
        v->inode_critical = threshold_bytes(plan->inode_critical, unit_percent, v->free_inodes, v->total_inodes);
    if (v->has_inode_warning)
        v->inode_warning = threshold_bytes(plan->inode_warning, unit_percent, v->free_inodes, v->total_inodes);
    if (below(free_bytes, v->has_critical, v->critical) ||
        below(v->free_inodes, v->has_inode_critical, v->inode_critical))
        return state_critical;
    if (below(free_bytes, v->has_warning, v->warning) ||
        below(v->free_inodes, v->has_inode_warning, v->inode_warning))
        return state_warning;
    return state_ok;
}

// A volume as its question answered it, named label.
checked_volume checked_from(const plat_volume_question* q, const char* label)
{
    checked_volume v;
    memset(&v, 0, sizeof v);
    v.label = label;
    v.status = q->status;
    v.error = q->error;
    memcpy(v.since, q->since, sizeof v.since);
    v.state = state_unknown;
    if (q->status == PLAT_OK && q->total_bytes != 0) {
        v.measured = 1;
        v.free_bytes = (uint64_t)q->free_bytes;
        v.size_bytes = (uint64_t)q->total_bytes;
        v.free_inodes = (uint64_t)q->free_inodes;
        v.total_inodes = (uint64_t)q->total_inodes;
    }
    return v;
}

// The volumes that the named paths measured, by id.
uint64_t named_ids[max_args];
int named_count = 0;

int named_before(uint64_t id)
{
    for (int i = 0; i < named_count; i++)
        if (named_ids[i] == id)
            return 1;
    return 0;
}

// The named paths' volumes, in checked from 0 on; the number kept. Two
// paths on one volume are one volume; a path that is no volume's root
// where /MOUNTED asks is CRITICAL.
int check_named(const check_plan* plan)
{
    int kept = 0;
    for (int i = 0; i < plan->path_count; i++) {
        const plat_volume_question* q = &questions[i];
        int not_mounted = q->status == PLAT_OK && settings->mounted && !q->is_root;
        if (q->status == PLAT_OK && !not_mounted) {
            if (named_before(q->id))
                continue;
            named_ids[named_count++] = q->id;
        }
        checked_volume v = checked_from(q, q->status == PLAT_OK ? roots[i] : plan->given[i]);
        if (not_mounted) {
            v.label = plan->given[i];
            v.not_mounted = 1;
            v.measured = 0;
            v.state = state_critical;
        } else if (v.measured) {
            v.state = decide(plan, &v);
        }
        checked[kept++] = v;
    }
    return kept;
}

// The found mounts' volumes after the named ones; the new count. A volume
// that a named path measured is not checked twice, and one that reports a
// size of 0 has no space to check (as df leaves it out).
int check_found(const check_plan* plan, int kept)
{
    for (int i = 0, q = plan->path_count; i < mount_count; i++) {
        if (mounts[i].hidden || mounts[i].left_out)
            continue;
        const plat_volume_question* answer = &questions[q++];
        if (named_before(mounts[i].id))
            continue;
        if (answer->status == PLAT_OK && answer->total_bytes == 0)
            continue;
        checked_volume v = checked_from(answer, mounts[i].root);
        if (v.measured)
            v.state = decide(plan, &v);
        checked[kept++] = v;
    }
    return kept;
}

// Asks every question at once: the named paths with their roots, then the
// found mounts. Ends the run when there is no memory to hold them.
int ask_all(const check_plan* plan)
{
    size_t most = (size_t)plat_sitting_most;
    questions = (plat_volume_question*)holding(&question_region, (size_t)(plan->path_count + mount_count),
                                               sizeof *questions, most);
    checked = (checked_volume*)holding(&checked_region, (size_t)(plan->path_count + mount_count) + 2,
                                       sizeof *checked, most + 2);
    if (questions == nullptr || checked == nullptr) {
        diag_printf("no memory for a check of %d volumes", plan->path_count + mount_count);
        finish(outcome_refused);
    }
    plat_will_write(questions, sizeof questions[0] * (size_t)(plan->path_count + mount_count));
    int count = 0;
    for (int i = 0; i < plan->path_count; i++) {
        plat_volume_question q;
        memset(&q, 0, sizeof q);
        q.path = plan->paths[i];
        q.root = roots[i];
        q.root_size = sizeof roots[i];
        q.type = types[i];
        q.type_size = sizeof types[i];
        questions[count++] = q;
    }
    for (int i = 0; i < mount_count; i++) {
        if (mounts[i].hidden || mounts[i].left_out)
            continue;
        plat_volume_question q;
        memset(&q, 0, sizeof q);
        q.path = mounts[i].root;
        q.no_quotas = mounts[i].no_quotas;
        q.mount_id = mounts[i].id;
        questions[count++] = q;
    }
    for (int i = 0; i < count; i++)
        plat_ask_volume(&questions[i]);
    plat_await_volumes();
    return count;
}

// The mounts that did not fit, and a mount table that could not be read
// whole (the mounts read are checked all the same), each as one UNKNOWN
// line rather than a silence.
void add_left_out(int* count, int table_status, unsigned long table_error)
{
    static char reason[96];
    checked_volume v;
    memset(&v, 0, sizeof v);
    v.state = state_unknown;
    if (table_status != PLAT_OK) {
        v.label = "the mount table";
        v.status = table_status;
        v.error = table_error;
        checked[(*count)++] = v;
    }
    if (mounts_left_out == 0)
        return;
    v.label = "/VOLUMES";
    format_text(reason, sizeof reason, "left out %d mounts: no memory for more", mounts_left_out);
    v.reason = reason;
    checked[(*count)++] = v;
}

}  // namespace

void run_check(const run_settings* s, const arg_list* args)
{
    settings = s;
    mount_count = mounts_left_out = named_count = 0;
    pool_used = 0;
    // Tables of a run of their own: a process that runs the program again
    // (a test) may have given the last run's memory back.
    question_region = checked_region = mount_region = pool_region = slot_region = plat_region{nullptr, 0, 0};
    static check_plan plan;
    read_plan(s, args, &plan);
    int table_status = s->volumes ? plat_each_mount(keep_mount, nullptr) : PLAT_OK;
    unsigned long table_error = table_status != PLAT_OK ? plat_last_error() : 0;
    if (!hide_doubles()) {
        mounts_left_out += mount_count;
        mount_count = 0;
    }
    ask_all(&plan);
    plat_will_write(checked, sizeof checked[0] * (size_t)(plan.path_count + mount_count));
    int count = check_named(&plan);
    count = check_found(&plan, count);
    add_left_out(&count, table_status, table_error);
    if (count == 0) {
        // A check of nothing is no news that all is well.
        write_plugin_unknown(nullptr, "no volume to check: every mount that /VOLUMES found was left out");
        finish(outcome_volume_unknown);
    }
    int state = state_ok;
    for (int i = 0; i < count; i++)
        state = worse(state, checked[i].state);
    write_check_answer(checked, count, state, s->time_limit);
    static const outcome outcomes[] = {outcome_reported, outcome_low_space, outcome_not_enough_space,
                                       outcome_volume_unknown};
    finish(outcomes[state]);
}

void require_mounted(const run_settings* s, const char* path)
{
    plat_volume_question q;
    memset(&q, 0, sizeof q);
    q.path = path;
    q.root = roots[0];
    q.root_size = sizeof roots[0];
    q.type = types[0];
    q.type_size = sizeof types[0];
    plat_ask_volume(&q);
    plat_await_volumes();
    if (q.status == PLAT_LATE || q.status == PLAT_STUCK)
        give_up_waiting(path, s->time_limit, q.status == PLAT_STUCK ? q.since : nullptr);
    if (q.status != PLAT_OK || q.is_root)
        return;
    diag_printf("'%s' is not a mounted volume: it lies on %s", path, roots[0]);
    finish(outcome_not_mounted);
}
