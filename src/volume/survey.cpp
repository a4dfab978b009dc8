// Surveys: the volumes a run is about, found in the mount table and named
// on the command line, all asked in one sitting.
//
// The mount table is read once, and each mount's root is asked about as
// soon as its line is read, so that the questions are answered while the
// rest of the table is still read. Which mounts are in sight is known only
// at the end: the last of several mounts on one root is, and of several
// roots of one volume one names it. A root is asked once, for the first of
// its mounts that is not left out; a later mount on the same root answers
// through that question, since a question about a root finds whatever is
// mounted there.
//
// Each mount gets one record, with its question and what came of it, in
// memory that grows as the table is read: a host of twenty thousand
// mounts costs what it needs, and one of more than a million is answered
// for all that fit, the rest told as left out.
#include "volume/volume.h"

#include <string.h>

#include "format/format.h"
#include "platform/platform.h"

namespace {

// The most mounts a survey holds, and the bytes of their roots' and types'
// texts: far beyond any host we know of.
const int max_mounts = plat_sitting_most - 64;
const size_t max_pool = (size_t)256 << 20;

// The most paths a run names: the command line's positional arguments.
const int max_named = 30;

// A mount of the table, and the question about its root where it is the
// mount that asks.
struct found_mount {
    const char* root;  // in the text pool; shared by every mount on one root
    const char* type;
    uint64_t id;
    uint32_t hash;    // of the root
    int root_asker;   // the record whose question asks about the root; -1 while none does
    int asker;        // the record whose question answers for the volume, once the table is read
    int left_out;     // no blocks, or a type, a name or a kind of file system that the request leaves out
    int covered;      // a later mount on the same root is the one in sight
    int hidden;       // in sight, but another root names the volume
    int no_quotas;
    plat_volume_question question;
};

// Open addressing over the records, by root or by id: a slot holds a
// record's index + 1, 0 when it is empty.
struct index_table {
    plat_region region;
    int* slots;
    int count;
    int by_root;
};

// A path named, its question, and the root and type that came back.
struct named_path {
    plat_volume_question question;
    char drive_root[4];  // 'd:\' for a bare drive 'd:'
    char root[path_limit + 1];
    char type[64];
};

plat_region record_region = {nullptr, 0, 0};
plat_region pool_region = {nullptr, 0, 0};
plat_region volume_region = {nullptr, 0, 0};
found_mount* records = nullptr;
char* pool = nullptr;
index_table roots = {{nullptr, 0, 0}, nullptr, 0, 1};  // the record in sight on each root
index_table devices = {{nullptr, 0, 0}, nullptr, 0, 0};  // a record in sight whose root is asked, by volume
surveyed_volume* volumes = nullptr;
int record_count = 0, volume_count = 0;
size_t pool_used = 0;
const char* last_type = nullptr;  // the type of the last mount taken, in the pool
int left_out = 0;
int table_status = PLAT_OK;
unsigned long table_error = 0;

named_path named[max_named];

// What the survey could not do, after its volumes: a mount table that
// could not be read whole, and mounts it had no memory to hold.
surveyed_volume notes[2];
int note_count = 0;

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

// ---- What a request leaves out ----------------------------------------------------------

// Whether one item of the comma lists of texts matches: the same text
// (ignoring case) where wildcards is 0, else one whose wildcards match.
int listed(const char* const* texts, int count, const char* text, int wildcards)
{
    if (count == 0)
        return 0;
    size_t length = strlen(text);
    int fold_case = !plat_slash_is_path();
    for (int i = 0; i < count; i++) {
        for (const char* p = texts[i];; p++) {
            const char* end = p;
            while (*end != '\0' && *end != ',')
                end++;
            size_t n = (size_t)(end - p);
            if (wildcards ? n > 0 && wildcard_match(p, n, text, fold_case)
                          : n == length && length > 0 && starts_with_nocase(p, text))
                return 1;
            if (*end == '\0')
                break;
            p = end;
        }
    }
    return 0;
}

// Whether a mount is left out of what request finds. A mount left out
// still hides the one beneath it.
int leaves_out(const volume_request* request, const plat_mount* mount)
{
    return mount->no_blocks || listed(request->types, request->type_count, mount->type, 0) ||
           (request->local_only && mount->remote) || listed(request->omit, request->omit_count, mount->root, 1) ||
           (request->only_count > 0 && !listed(request->only, request->only_count, mount->root, 1));
}

// ---- The mount table -------------------------------------------------------------------------

// A root's hash, as its record keeps it: the table is looked up and built
// again by this one value.
uint32_t text_hash(const char* text)
{
    uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char* p = (const unsigned char*)text; *p != '\0'; p++)
        hash = (hash ^ *p) * 1099511628211ULL;
    return (uint32_t)(hash ^ (hash >> 32));
}

// The slot of t for the record that matches key (a root's hash and root,
// or an id), or the empty slot where it goes.
int* find_slot(index_table* t, uint64_t key, const char* root)
{
    // Device numbers differ in a few middle bits only: mixed, so that they
    // spread over the slots instead of sharing a handful of them.
    uint64_t mixed = (key * 0x9E3779B97F4A7C15ULL) >> 32;
    for (uint64_t i = mixed % (uint64_t)t->count;; i = (i + 1) % (uint64_t)t->count) {
        int held = t->slots[i];
        if (held == 0)
            return &t->slots[i];
        const found_mount* m = &records[held - 1];
        if (t->by_root ? m->hash == key && strcmp(m->root, root) == 0 : m->id == key)
            return &t->slots[i];
    }
}

int* slot_of(index_table* t, const found_mount* r)
{
    return t->by_root ? find_slot(t, r->hash, r->root) : find_slot(t, r->id, "");
}

// Whether record i belongs in t: the roots table holds the record in
// sight on each root, the devices table one whose root is asked.
int belongs(const index_table* t, int i)
{
    return !records[i].covered && (t->by_root || records[i].root_asker >= 0);
}

// Makes t's slots at least twice as many as the records that may go in
// them, so that a search ends at an empty slot soon, putting back those
// that belong; 0 when there is no memory for them.
int room_in(index_table* t, int records_to_hold)
{
    if (t->count >= 2 * records_to_hold)
        return 1;
    int count = t->count < 16 ? 16 : 2 * t->count;
    while (count < 2 * records_to_hold)
        count *= 2;
    int* table = (int*)holding(&t->region, (size_t)count, sizeof(int), 4 * (size_t)plat_sitting_most);
    if (table == nullptr)
        return 0;
    t->slots = table;
    t->count = count;
    memset(t->slots, 0, sizeof(int) * (size_t)count);
    for (int i = 0; i < record_count; i++)
        if (belongs(t, i) && *slot_of(t, &records[i]) == 0)
            *slot_of(t, &records[i]) = i + 1;
    return 1;
}

// A copy of text in the pool; null when the pool cannot hold it.
const char* pooled(const char* text)
{
    size_t length = strlen(text) + 1;
    char* base = holding(&pool_region, pool_used + length, 1, max_pool);
    if (base == nullptr)
        return nullptr;
    pool = base;
    char* copy = pool + pool_used;
    memcpy(copy, text, length);
    pool_used += length;
    return copy;
}

// Appends the question about the root of record index.
void ask_about_root(int index)
{
    found_mount* r = &records[index];
    memset(&r->question, 0, sizeof r->question);
    r->question.path = r->root;
    r->question.no_quotas = r->no_quotas;
    r->question.mount_id = r->id;
    r->root_asker = index;
    plat_ask_volume(&r->question);
}

// Asks about r's root now, while the table is still read, unless it is
// asked already, or another root in sight of the same volume is (a bind
// mount). Which mount is in sight on a root is known only at the end; a
// question about a root finds what is mounted there then.
void ask_early(int index)
{
    found_mount* r = &records[index];
    if (r->left_out || r->root_asker >= 0)
        return;
    int* slot = find_slot(&devices, r->id, "");
    if (*slot != 0 && !records[*slot - 1].covered)
        return;
    ask_about_root(index);
    *slot = index + 1;
}

// Takes one mount of the table: a record for it, and its root asked about
// where ask_early says so. A mount that cannot be held is counted as left
// out.
int take_mount(const plat_mount* mount, void* context)
{
    const volume_request* request = (const volume_request*)context;
    found_mount* table = record_count < max_mounts ? (found_mount*)holding(&record_region, (size_t)record_count + 1,
                                                                           sizeof *records, (size_t)max_mounts)
                                                   : nullptr;
    if (table == nullptr || !room_in(&roots, record_count + 1) || !room_in(&devices, record_count + 1)) {
        left_out++;
        return 0;
    }
    records = table;
    uint32_t hash = text_hash(mount->root);
    int* slot = find_slot(&roots, hash, mount->root);
    found_mount* before = *slot != 0 ? &records[*slot - 1] : nullptr;
    const char* root = before != nullptr ? before->root : pooled(mount->root);
    // Most mounts of a host of thousands are of one type: kept once.
    if (last_type == nullptr || strcmp(last_type, mount->type) != 0)
        last_type = pooled(mount->type);
    const char* type = last_type;
    if (root == nullptr || type == nullptr) {
        left_out++;
        return 0;
    }
    int index = record_count++;
    records[index] = found_mount{root,      type, mount->id, hash,    -1, -1, leaves_out(request, mount), 0, 0,
                                 mount->no_quotas, plat_volume_question{}};
    if (before != nullptr) {
        before->covered = 1;  // the last mount on a root is the one in sight
        records[index].root_asker = before->root_asker;
    }
    *slot = index + 1;
    ask_early(index);
    return 0;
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

// Of several roots in sight of one volume, one names it, and the others
// are hidden; it takes its answer from a question about any of them, and
// where none was asked, its own root is asked now. The devices table is
// taken for the volume's names from here on.
void keep_one_root_each(void)
{
    memset(devices.slots, 0, sizeof(int) * (size_t)devices.count);
    for (int i = 0; i < record_count; i++) {
        found_mount* r = &records[i];
        if (r->covered || r->left_out)
            continue;
        int* slot = find_slot(&devices, r->id, "");
        found_mount* named = *slot != 0 ? &records[*slot - 1] : nullptr;
        r->asker = r->root_asker >= 0 ? r->root_asker : named != nullptr ? named->asker : -1;
        if (named == nullptr) {
            *slot = i + 1;
            continue;
        }
        if (named->asker < 0)
            named->asker = r->asker;
        if (names_before(r->root, named->root)) {
            named->hidden = 1;
            *slot = i + 1;
        } else {
            r->hidden = 1;
        }
    }
    for (int i = 0; i < record_count; i++) {
        found_mount* r = &records[i];
        if (!r->covered && !r->left_out && !r->hidden && r->asker < 0) {
            ask_about_root(i);
            r->asker = i;
        }
    }
}

// ---- The volumes ----------------------------------------------------------------------------

// A volume's record from the answer to its question, named label.
surveyed_volume volume_of(const plat_volume_question* q, const char* label, const char* type)
{
    surveyed_volume v;
    memset(&v, 0, sizeof v);
    v.label = label;
    v.type = type;
    v.error = q->error;
    v.since = q->since;
    switch (q->status) {
    case PLAT_OK: v.status = q->total_bytes != 0 ? surveyed_measured : surveyed_no_size; break;
    case PLAT_NOT_FOUND:
    case PLAT_BAD_NAME: v.status = surveyed_missing; break;
    case PLAT_LATE: v.status = surveyed_late; break;
    case PLAT_STUCK: v.status = surveyed_stuck; break;
    default: v.status = surveyed_refused; break;
    }
    if (v.status == surveyed_measured) {
        v.free_bytes = (uint64_t)q->free_bytes;
        v.size_bytes = (uint64_t)q->total_bytes;
        v.unused_bytes = (uint64_t)q->unused_bytes;
        v.free_inodes = (uint64_t)q->free_inodes;
        v.total_inodes = (uint64_t)q->total_inodes;
    }
    return v;
}

// Whether a named path before the i-th measured the volume id.
int named_before(int i, uint64_t id)
{
    for (int k = 0; k < volume_count && k < i; k++)
        if (volumes[k].given != nullptr && volumes[k].id == id && volumes[k].status != surveyed_not_mounted &&
            volumes[k].status != surveyed_missing)
            return 1;
    return 0;
}

// Adds v to the volumes of the survey; 0 when there is no memory for it.
int add_volume(const surveyed_volume* v)
{
    surveyed_volume* table = (surveyed_volume*)holding(&volume_region, (size_t)volume_count + 1, sizeof *volumes,
                                                       (size_t)plat_sitting_most);
    if (table == nullptr)
        return 0;
    volumes = table;
    volumes[volume_count++] = *v;
    return 1;
}

// The volumes of the paths named: by their roots, each volume once; a path
// that names nothing by its text, unless such paths are left out.
void add_named(const volume_request* request, int named_count)
{
    for (int i = 0; i < named_count; i++) {
        const plat_volume_question* q = &named[i].question;
        const char* given = request->given[i];
        surveyed_volume v = volume_of(q, q->status == PLAT_OK ? named[i].root : given,
                                      q->status == PLAT_OK ? named[i].type : "");
        v.given = given;
        if (v.status == surveyed_missing && request->skip_missing)
            continue;
        if (q->status == PLAT_OK) {
            v.id = q->id;
            if (request->mounted && !q->is_root) {
                v.status = surveyed_not_mounted;
                v.lies_on = named[i].root;
                v.label = given;
            } else if (named_before(volume_count, v.id)) {
                continue;
            }
        } else if (v.status == surveyed_missing && request->mounted) {
            v.status = surveyed_not_mounted;
        }
        if (!add_volume(&v))
            left_out++;
    }
}

// The volumes of the mounts found, in table order: not those a named path
// measured, nor those of no space (a size of 0, as df leaves them out).
void add_found(int named_volumes)
{
    for (int i = 0; i < record_count; i++) {
        const found_mount* r = &records[i];
        if (r->covered || r->hidden || r->left_out || r->asker < 0)
            continue;
        const plat_volume_question* q = &records[r->asker].question;
        if (named_before(named_volumes, r->id) || (q->status == PLAT_OK && q->total_bytes == 0))
            continue;
        surveyed_volume v = volume_of(q, r->root, r->type);
        v.id = r->id;
        if (!add_volume(&v))
            left_out++;
    }
}

// Asks about each path named, with its root and type.
int ask_named(const volume_request* request)
{
    int count = request->path_count < max_named ? request->path_count : max_named;
    for (int i = 0; i < count; i++) {
        named_path* n = &named[i];
        const char* path = request->paths[i];
        if (strlen(path) == 2 && path[1] == ':') {
            n->drive_root[0] = path[0];
            n->drive_root[1] = ':';
            n->drive_root[2] = '\\';
            n->drive_root[3] = '\0';
            path = n->drive_root;
        }
        memset(&n->question, 0, sizeof n->question);
        n->question.path = path;
        n->question.root = n->root;
        n->question.root_size = sizeof n->root;
        n->question.type = n->type;
        n->question.type_size = sizeof n->type;
        plat_ask_volume(&n->question);
    }
    return count;
}

// The notes of what the survey could not do, each as a volume of its own
// that has no figures.
void add_notes(void)
{
    surveyed_volume v;
    memset(&v, 0, sizeof v);
    v.type = "";
    v.since = "";
    if (table_status != PLAT_OK) {
        v.label = "the mount table";
        v.status = surveyed_refused;
        v.error = table_error;
        notes[note_count++] = v;
    }
    if (left_out > 0) {
        v.label = "/VOLUMES";
        v.status = surveyed_left_out;
        v.error = (unsigned long)left_out;
        notes[note_count++] = v;
    }
}

// Forgets the last survey: a process that runs the program again (a test)
// may have given its memory back.
void begin_survey(void)
{
    record_region = pool_region = volume_region = plat_region{nullptr, 0, 0};
    roots = index_table{{nullptr, 0, 0}, nullptr, 0, 1};
    devices = index_table{{nullptr, 0, 0}, nullptr, 0, 0};
    records = nullptr;
    pool = nullptr;
    volumes = nullptr;
    record_count = volume_count = note_count = 0;
    pool_used = 0;
    last_type = nullptr;
    left_out = 0;
    table_status = PLAT_OK;
    table_error = 0;
}

}  // namespace

int survey_volumes(const volume_request* r)
{
    begin_survey();
    int named_count = ask_named(r);
    if (r->all) {
        table_status = plat_each_mount(take_mount, (void*)r);
        table_error = table_status != PLAT_OK ? plat_last_error() : 0;
        if (record_count > 0)
            keep_one_root_each();
    }
    plat_await_volumes();
    add_named(r, named_count);
    add_found(volume_count);
    add_notes();
    return volume_count + note_count;
}

surveyed_volume* surveyed(int i)
{
    return i < volume_count ? &volumes[i] : &notes[i - volume_count];
}

void survey_reason(const surveyed_volume* v, int limit, char* out, size_t size)
{
    switch (v->status) {
    case surveyed_no_size: format_text(out, size, "reports a size of 0"); return;
    case surveyed_missing: format_text(out, size, "was not found"); return;
    case surveyed_not_mounted: format_text(out, size, "not mounted"); return;
    case surveyed_late: format_text(out, size, "no answer within %d s", limit); return;
    case surveyed_stuck: format_text(out, size, "no answer (an earlier check has waited since %s)", v->since); return;
    case surveyed_refused: plat_error_text(v->error, out, size); return;
    case surveyed_left_out: format_text(out, size, "left out %lu mounts: no memory for more", v->error); return;
    default: format_text(out, size, "%s", ""); return;
    }
}
