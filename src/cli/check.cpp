// The plugin mode: the free space of every path named and, with /VOLUMES,
// of every mounted volume, each measured by its own volume and named by
// its root, in one answer for a monitoring engine.
//
// All volumes are asked at once, within one time limit (a survey, in the
// volume layer): a volume that never answers is UNKNOWN on its own and
// keeps none of the others from their answers.
#include "cli/cli.h"

#include <string.h>

#include "console/console.h"
#include "format/format.h"
#include "platform/platform.h"
#include "volume/volume.h"

namespace {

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
    for (int i = first; i < args->count; i++)
        plan->paths[plan->path_count++] = args->item[i];
    // A threshold alone checks drive C:, as the query syntax does.
    if (plan->path_count == 0 && !s->volumes && plan->has_critical)
        plan->paths[plan->path_count++] = "C:";
    if (plan->path_count == 0 && !s->volumes)
        show_help_instead(args);
}

// ---- The states --------------------------------------------------------------------------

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

// The state of a volume: measured figures against the plan's thresholds;
// one that is not mounted is CRITICAL, and one with no figures UNKNOWN.
int decide(const check_plan* plan, const surveyed_volume* v)
{
    if (v->status == surveyed_not_mounted)
        return state_critical;
    if (v->status != surveyed_measured)
        return state_unknown;
    volume_thresholds t;
    thresholds_of(plan, v, &t);
    if (below(v->free_bytes, t.has_critical, t.critical) ||
        below(v->free_inodes, t.has_inode_critical, t.inode_critical))
        return state_critical;
    if (below(v->free_bytes, t.has_warning, t.warning) || below(v->free_inodes, t.has_inode_warning, t.inode_warning))
        return state_warning;
    return state_ok;
}

}  // namespace

void thresholds_of(const check_plan* plan, const surveyed_volume* v, volume_thresholds* t)
{
    uint64_t free_bytes = v->free_bytes, size = v->size_bytes;
    memset(t, 0, sizeof *t);
    t->has_critical = plan->has_critical;
    if (t->has_critical)
        t->critical = threshold_bytes(plan->critical, plan->critical_unit, free_bytes, size);
    t->has_warning = plan->has_warning;
    if (t->has_warning)
        t->warning = threshold_bytes(plan->warning, plan->warning_unit, free_bytes, size);
    // A volume that counts no inodes (vfat, btrfs) has none to fall short of.
    int counted = v->total_inodes > 0;
    t->has_inode_critical = counted && plan->has_inode_critical;
    t->has_inode_warning = counted && plan->has_inode_warning;
    if (t->has_inode_critical)
        t->inode_critical = threshold_bytes(plan->inode_critical, unit_percent, v->free_inodes, v->total_inodes);
    if (t->has_inode_warning)
        t->inode_warning = threshold_bytes(plan->inode_warning, unit_percent, v->free_inodes, v->total_inodes);
}

void fill_request(const run_settings* s, const char* const* paths, int count, volume_request* r)
{
    const switch_values* lists[] = {&s->exclude, &s->omit, &s->only};
    static const char names[][10] = {"/EXCLUDE:", "/OMIT:", "/ONLY:"};
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < lists[k]->count; i++)
            if (lists[k]->item[i][0] == '\0')
                cannot_read(names[k], lists[k]->item[i]);
    memset(r, 0, sizeof *r);
    r->paths = paths;
    r->given = paths;
    r->path_count = count;
    r->all = s->volumes || (s->list && count == 0);
    r->types = s->exclude.item;
    r->type_count = s->exclude.count;
    r->omit = s->omit.item;
    r->omit_count = s->omit.count;
    r->only = s->only.item;
    r->only_count = s->only.count;
    r->local_only = s->local;
    r->skip_missing = s->skip_missing;
    r->mounted = s->mounted;
}

void run_check(const run_settings* s, const arg_list* args)
{
    static check_plan plan;
    read_plan(s, args, &plan);
    volume_request request;
    fill_request(s, plan.paths, plan.path_count, &request);
    int count = survey_volumes(&request);
    if (count == 0) {
        // A check of nothing is no news that all is well, unless the user
        // said that nothing may be there.
        if (s->skip_missing) {
            write_plugin_line("DISK OK - no volume to check");
            finish(outcome_reported);
        }
        write_plugin_unknown(nullptr, "no volume to check: every mount that /VOLUMES found was left out");
        finish(outcome_volume_unknown);
    }
    int state = state_ok;
    for (int i = 0; i < count; i++) {
        surveyed(i)->verdict = decide(&plan, surveyed(i));
        state = worse(state, surveyed(i)->verdict);
    }
    write_check_answer(&plan, count, state, s->time_limit);
    static const outcome outcomes[] = {outcome_reported, outcome_low_space, outcome_not_enough_space,
                                       outcome_volume_unknown};
    finish(outcomes[state]);
}

void require_mounted(const run_settings* s, const char* path)
{
    static char root[path_limit + 1];
    static char type[64];
    plat_volume_question q;
    memset(&q, 0, sizeof q);
    q.path = path;
    q.root = root;
    q.root_size = sizeof root;
    q.type = type;
    q.type_size = sizeof type;
    plat_ask_volume(&q);
    plat_await_volumes();
    if (q.status == PLAT_LATE || q.status == PLAT_STUCK)
        give_up_waiting(path, s->time_limit, q.status == PLAT_STUCK ? q.since : nullptr);
    if (q.status != PLAT_OK || q.is_root)
        return;
    diag_printf("'%s' is not a mounted volume: it lies on %s", path, root);
    finish(outcome_not_mounted);
}
