// The mount table, as /proc/self/mountinfo gives it.
//
// A line of it reads
//
//   36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
//
// that is: the mount's number, its parent's, the device (major:minor), the
// root of the mount within its file system, the mount point, its options,
// any number of optional fields ended by a lone '-', then the file-system
// type, the source and the file system's own options. The kernel writes a
// blank, a tab, a line end or a backslash in a text as an octal escape
// ('\040'), so the fields are split at blanks alone.
//
// A system with thousands of mounts (a container host) has a table of
// hundreds of kilobytes, with lines of any length. It is read in pieces
// into one fixed buffer, and each byte is looked at once: the fields that
// are given (the device, the mount point, the type) are kept as they come,
// the others passed over, so that a line needs no room of its own, however
// long, and may straddle pieces.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/posix/posix.h"

namespace {

// The fields of a line, counted from 0; the type is the first after the
// optional fields' '-', whatever their number.
const int device_field = 2;
const int point_field = 4;
const int first_optional_field = 6;
const int type_field = 1000;
const int options_field = type_field + 2;  // the file system's own, after its source

const int little_endian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The file systems of no blocks of their own: kernel interfaces and
// pseudo file systems, as df leaves them out. devtmpfs is not one: it has
// the blocks of a tmpfs. The names are held in the table, not pointed to,
// so that it costs no relocations when the program starts.
const char no_block_types[][12] = {
    "autofs",    "binfmt_misc", "bpf",        "cgroup",   "cgroup2",   "configfs", "debugfs",
    "devpts",    "efivarfs",    "fuse.portal", "fusectl", "hugetlbfs", "mqueue",   "nsfs",
    "proc",      "pstore",      "rpc_pipefs", "securityfs", "selinuxfs", "sysfs",   "tracefs",
};

// The file systems whose answers come over a network, as df -l leaves
// them out; FUSE ones are told by their prefix.
const char remote_types[][12] = {
    "9p",   "afs",    "ceph",  "cifs",  "coda",   "davfs", "gfs2",      "glusterfs", "gpfs",
    "lustre", "ncpfs", "nfs",  "nfs4",  "ocfs2",  "smb3",  "smbfs",     "sshfs",
};

void start_line(posix_mount_reader* r)
{
    r->field = 0;
    r->length = 0;
    r->escape = -1;
    r->too_long = 0;
    r->device_part = 0;
    r->major = 0;
    r->minor = 0;
    r->point_length = 0;
    r->type_length = 0;
    r->quota_match = 0;
    r->quotas = 0;
}

// Adds c to the text of the field being kept; a text that does not fit
// leaves its line out.
void put(posix_mount_reader* r, char c)
{
    int in_point = r->field == point_field;
    char* text = in_point ? r->point : r->type;
    size_t size = in_point ? sizeof r->point : sizeof r->type;
    size_t* length = in_point ? &r->point_length : &r->type_length;
    if (*length + 1 < size)
        text[(*length)++] = c;
    else
        r->too_long = 1;
}

// Adds the n bytes at text, none of them a backslash, as put does.
void put_run(posix_mount_reader* r, const char* text, size_t n)
{
    int in_point = r->field == point_field;
    char* kept = in_point ? r->point : r->type;
    size_t size = in_point ? sizeof r->point : sizeof r->type;
    size_t* length = in_point ? &r->point_length : &r->type_length;
    if (*length + n < size) {
        memcpy(kept + *length, text, n);
        *length += n;
    } else {
        r->too_long = 1;
    }
}

// A backslash and the digits after it that made no escape, as they were.
void put_unescaped(posix_mount_reader* r)
{
    put(r, '\\');
    for (int k = r->escape - 1; k >= 0; k--)
        put(r, (char)('0' + ((r->escape_value >> (3 * k)) & 7)));
    r->escape = -1;
}

// Takes c into a kept text, undoing the kernel's octal escapes.
void take_text(posix_mount_reader* r, char c)
{
    if (r->escape < 0) {
        if (c == '\\') {
            r->escape = 0;
            r->escape_value = 0;
        } else {
            put(r, c);
        }
        return;
    }
    if (c >= '0' && c <= (r->escape == 0 ? '3' : '7')) {
        r->escape_value = r->escape_value * 8 + (c - '0');
        if (++r->escape < 3)
            return;
        if (r->escape_value == 0) {
            put_unescaped(r);  // no text holds a NUL
        } else {
            put(r, (char)r->escape_value);
            r->escape = -1;
        }
        return;
    }
    put_unescaped(r);
    take_text(r, c);
}

// Takes a run of the device field's bytes into its major:minor.
void take_device(posix_mount_reader* r, const char* p, const char* stop)
{
    int part = r->device_part;
    for (size_t at = r->length; p < stop && part < 2; p++, at++) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            unsigned long* kept = part == 0 ? &r->major : &r->minor;
            *kept = *kept * 10 + (unsigned long)(c - '0');
        } else {
            part = c == ':' && part == 0 && at > 0 ? 1 : 2;
        }
    }
    r->device_part = part;
}

// Takes a run of a kept field's bytes, which holds no backslash but maybe
// its first: the escapes a byte at a time, the rest in one copy.
void take_text_run(posix_mount_reader* r, const char* p, const char* stop)
{
    while (p < stop && (r->escape >= 0 || *p == '\\'))
        take_text(r, *p++);
    put_run(r, p, (size_t)(stop - p));
}

void end_field(posix_mount_reader* r)
{
    if (r->escape >= 0)
        put_unescaped(r);
    if (r->field >= first_optional_field && r->field < type_field && r->length == 1 && r->first == '-')
        r->field = type_field;
    else
        r->field++;
    r->length = 0;
}

// Whether the line being read is of a tmpfs, once its type is read.
int is_tmpfs(const posix_mount_reader* r)
{
    return r->type_length == 5 && memcmp(r->type, "tmpfs", 5) == 0;
}

// Visits the mount of a whole line, or counts it left out.
void end_line(posix_mount_reader* r)
{
    if (r->field == 0 && r->length == 0)
        return;  // a blank line
    end_field(r);
    if (r->field <= type_field || r->device_part != 1 || r->point_length == 0) {
        r->left_out++;
        r->left_out_error = EINVAL;
    } else if (r->too_long) {
        r->left_out++;
        r->left_out_error = ENAMETOOLONG;
    } else {
        r->point[r->point_length] = '\0';
        r->type[r->type_length] = '\0';
        plat_mount mount;
        mount.root = r->point;
        mount.type = r->type;
        mount.id = (uint64_t)makedev(r->major, r->minor);
        int tmpfs = is_tmpfs(r);  // most mounts of a container host: no need to look through the list
        mount.no_blocks = !tmpfs && posix_has_no_blocks(r->type);
        mount.no_quotas = tmpfs && !r->quotas;
        mount.remote = !tmpfs && posix_is_remote(r->type);
        r->stopped = r->visit(&mount, r->context) != 0;
    }
    start_line(r);
}

// Notes "quota" in the file system's own options, however they are cut
// into pieces: a tmpfs names its quotas there ('usrquota', 'grpquota' and
// their limits) when it keeps any, and without them it has none to look up.
void look_for_quota(posix_mount_reader* r, const char* p, const char* stop)
{
    static const char word[] = "quota";
    for (; p < stop && !r->quotas; p++) {
        if (r->quota_match == 0) {  // most options hold no 'q' at all: skip to the next
            p = (const char*)memchr(p, 'q', (size_t)(stop - p));
            if (p == nullptr)
                return;
        }
        r->quota_match = *p == word[r->quota_match] ? r->quota_match + 1 : *p == word[0];
        r->quotas = word[r->quota_match] == '\0';
    }
}

// Where a run of a field's bytes ends: at the first byte from p on that
// is a backslash or below '!' (a blank, a line end, or a control character
// the kernel left as it was, which only cuts the run short), or at end.
// A field's bytes thus come in runs that hold no escape, or begin with one.
// Eight bytes at a time where the first of them is the lowest: a table of
// thousands of mounts is hundreds of kilobytes, and this is most of the
// time spent reading it.
const char* run_end(const char* p, const char* end)
{
    const uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    for (; little_endian && end - p >= 8; p += 8) {
        uint64_t word;
        memcpy(&word, p, 8);
        uint64_t e = word ^ (ones * '\\');
        // The lowest byte below '!' or 0 in e sets its high bit here (the
        // bits above it may be set wrongly, by the borrow, but not below).
        uint64_t found = (((word - ones * '!') & ~word) | ((e - ones) & ~e)) & highs;
        if (found != 0)
            return p + __builtin_ctzll(found) / 8;
    }
    while (p < end && (unsigned char)*p >= '!' && *p != '\\')
        p++;
    return p;
}

// Takes a run of the bytes of the field being read: the fields that are
// given are kept, the others passed over but for what a line needs of them.
void take_run(posix_mount_reader* r, const char* p, const char* stop)
{
    if (r->field == device_field) {
        take_device(r, p, stop);
    } else if (r->field == point_field || r->field == type_field) {
        take_text_run(r, p, stop);
    } else {
        if (r->length == 0)
            r->first = *p;
        if (r->field == options_field && is_tmpfs(r))
            look_for_quota(r, p, stop);
    }
    r->length += (size_t)(stop - p);
}

// ---- The mount that holds a path ------------------------------------------------
//
// Each mount of the table is matched against the questions' paths sorted:
// those that it leads to begin with its mount point, and so lie together
// from the first path not below it. Checking every mount against every
// path would cost millions of comparisons on a host with thousands of each.

// Where the search for one question stands.
struct root_slot {
    int best;          // the length of the mount point found so far; -1, none
    int does_not_fit;  // the root or type of that mount did not fit
};

struct root_search {
    plat_volume_question* questions;
    const char* const* resolved;
    root_slot* slots;  // one for each question
    int* order;        // the questions with a path, by that path
    int n;             // how many they are
};

// Copies text into out (size bytes); 0 when it does not fit.
int copy_whole(const char* text, size_t length, char* out, size_t size)
{
    if (out == nullptr)
        return size == 0;
    if (length + 1 > size)
        return 0;
    memcpy(out, text, length + 1);
    return 1;
}

// Whether question a's path comes before b's in byte order.
int before(const root_search* s, int a, int b)
{
    return strcmp(s->resolved[a], s->resolved[b]) < 0;
}

// Lets order[k] sink in the heap of the first n until neither child is
// after it.
void sift_down(const root_search* s, int k, int n)
{
    int* order = s->order;
    for (int child; (child = 2 * k + 1) < n; k = child) {
        if (child + 1 < n && before(s, order[child], order[child + 1]))
            child++;
        if (!before(s, order[k], order[child]))
            return;
        int kept = order[k];
        order[k] = order[child];
        order[child] = kept;
    }
}

// Sorts the questions with a path by that path (heapsort: no memory, no
// worst case).
void sort_paths(const root_search* s)
{
    for (int k = s->n / 2 - 1; k >= 0; k--)
        sift_down(s, k, s->n);
    for (int n = s->n - 1; n > 0; n--) {
        int top = s->order[0];
        s->order[0] = s->order[n];
        s->order[n] = top;
        sift_down(s, 0, n);
    }
}

// The first of the sorted paths that is not below point in byte order.
int first_from(const root_search* s, const char* point)
{
    int low = 0, high = s->n;
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (strcmp(s->resolved[s->order[middle]], point) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Makes mount the one that holds each path it leads to, where no longer
// mount point does: the later of two on one point wins, as the table lists
// the one in sight last.
int match_mount(const plat_mount* mount, void* context)
{
    const root_search* s = (const root_search*)context;
    const char* point = mount->root;
    size_t length = strlen(point);
    int below_root = length > 0 && point[length - 1] == '/';
    for (int k = first_from(s, point); k < s->n; k++) {
        int i = s->order[k];
        const char* path = s->resolved[i];
        if (strncmp(path, point, length) != 0)
            break;
        if (!(path[length] == '\0' || path[length] == '/' || below_root))
            continue;  // '/srvx' is not on '/srv'
        root_slot* slot = &s->slots[i];
        if ((int)length < slot->best)
            continue;
        plat_volume_question* q = &s->questions[i];
        slot->best = (int)length;
        slot->does_not_fit = !copy_whole(point, length, q->root, q->root_size) ||
                             !copy_whole(mount->type, strlen(mount->type), q->type, q->type_size);
        q->id = mount->id;
        q->is_root = path[length] == '\0';
    }
    return 0;
}

// The outcome of the search for question i.
void settle_root(plat_volume_question* q, const root_slot* slot, int listed, unsigned long error)
{
    if (!listed) {
        q->status = PLAT_FAILED;
        q->error = error;
    } else if (slot->best < 0) {
        q->status = PLAT_NOT_FOUND;  // outside every mount in sight
        q->error = ENOENT;
    } else if (slot->does_not_fit) {
        q->status = PLAT_BAD_NAME;
        q->error = ENAMETOOLONG;
    }
}

}  // namespace

void posix_find_roots(plat_volume_question* questions, const char* const* resolved, int count)
{
    int wanted = 0;
    for (int i = 0; i < count; i++)
        wanted += resolved[i] != nullptr;
    if (wanted == 0)
        return;
    size_t size = (sizeof(root_slot) + sizeof(int)) * (size_t)count;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    int listed = 0;
    unsigned long error = (unsigned long)errno;
    root_search s = {questions, resolved, (root_slot*)mapped, nullptr, 0};
    if (mapped != MAP_FAILED) {
        s.order = (int*)(s.slots + count);
        for (int i = 0; i < count; i++) {
            s.slots[i].best = -1;
            s.slots[i].does_not_fit = 0;
            if (resolved[i] != nullptr)
                s.order[s.n++] = i;
        }
        sort_paths(&s);
        // A mount point too long for its room leads to no path the system
        // takes, so the search stands without it.
        listed = plat_each_mount(match_mount, &s) == PLAT_OK || plat_last_error() == ENAMETOOLONG;
        error = plat_last_error();
    }
    for (int i = 0; i < count; i++)
        if (resolved[i] != nullptr)
            settle_root(&questions[i], listed ? &s.slots[i] : nullptr, listed, error);
    if (mapped != MAP_FAILED)
        munmap(mapped, size);
}

int posix_is_remote(const char* type)
{
    if (strncmp(type, "fuse", 4) == 0)
        return 1;  // fuse, fuseblk and fuse.*: a process answers, which may hang as a server does
    for (const char* name : remote_types)
        if (name[0] == type[0] && strcmp(name, type) == 0)
            return 1;
    return 0;
}

int posix_has_no_blocks(const char* type)
{
    for (const char* name : no_block_types)
        if (name[0] == type[0] && strcmp(name, type) == 0)
            return 1;
    return 0;
}

void posix_mounts_begin(posix_mount_reader* reader, plat_mount_visitor visit, void* context)
{
    reader->visit = visit;
    reader->context = context;
    reader->stopped = 0;
    reader->left_out = 0;
    reader->left_out_error = 0;
    start_line(reader);
}

int posix_mounts_feed(posix_mount_reader* reader, const char* text, size_t n)
{
    posix_mount_reader* r = reader;
    const char* end = text + n;
    for (const char* p = text; p < end && !r->stopped;) {
        if (*p == '\n') {
            end_line(r);
            p++;
            continue;
        }
        if (*p == ' ') {
            end_field(r);
            p++;
            continue;
        }
        const char* stop = run_end(p + 1, end);  // a run of the field's bytes in this piece
        take_run(r, p, stop);
        p = stop;
    }
    return r->stopped;
}

int posix_mounts_end(posix_mount_reader* reader)
{
    if (!reader->stopped)
        end_line(reader);
    if (reader->left_out == 0)
        return PLAT_OK;
    posix_set_last_error(reader->left_out_error);
    return PLAT_FAILED;
}

int plat_each_mount(plat_mount_visitor visit, void* context)
{
    int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        posix_set_last_error(errno);
        return PLAT_FAILED;
    }
    posix_mount_reader reader;
    posix_mounts_begin(&reader, visit, context);
    char piece[4096];  // what the kernel hands over at a time: more would only add stack pages to touch
    int error = 0;
    for (;;) {
        ssize_t n = read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        if (posix_mounts_feed(&reader, piece, (size_t)n))
            break;
    }
    close(fd);
    if (error != 0) {
        posix_set_last_error(error);
        return PLAT_FAILED;
    }
    return posix_mounts_end(&reader);
}
