// The disk quotas that bind the caller on the volume that holds a path:
// the user's and the group's block quotas, and the project quota of the
// directory that new files land in.
//
// The file system is asked through a descriptor of the path (quotactl_fd),
// which needs no block device and so serves tmpfs as well; a kernel
// without that call is asked through the block device of the mount
// (/dev/block/MAJ:MIN, or the mount's source). Only limits the file system
// enforces count: a quota kept for accounting alone binds nobody.
//
// Like the rest of the volume-space answer, this runs in a prober that may
// share the caller's memory: raw system calls only (raw.h), no errno, no
// C library buffers or locks, no heap.
#include <fcntl.h>
#include <linux/dqblk_xfs.h>
#include <linux/fs.h>
#include <linux/quota.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <time.h>

#include "platform/posix/posix.h"
#include "platform/posix/raw.h"

static_assert(PLAT_QUOTA_USER == USRQUOTA && PLAT_QUOTA_GROUP == GRPQUOTA && PLAT_QUOTA_PROJECT == PRJQUOTA,
              "a quota's kind is its type");

namespace {

#if defined(SYS_quotactl_fd)
const long sys_quotactl_fd = SYS_quotactl_fd;
#else
const long sys_quotactl_fd = 443;  // the same number on every architecture
#endif

const uint64_t unlimited = ~(uint64_t)0;

// Where the file system is asked: a descriptor of the path, or, on a
// kernel without quotactl_fd, the block device of its mount.
struct quota_target {
    int fd;
    const char* device;  // null: asked through fd
};


long quotactl(const quota_target* target, int command, int type, unsigned id, void* data)
{
    long cmd = QCMD(command, type);
    if (target->device != nullptr)
        return posix_raw(SYS_quotactl, cmd, (long)target->device, (long)id, (long)data);
    return posix_raw(sys_quotactl_fd, target->fd, cmd, (long)id, (long)data);
}

// What a refusal to tell about quotas says of them.
int state_of_error(long error)
{
    if (error == -ESRCH)
        return PLAT_QUOTA_OFF;
    if (error == -ENOSYS || error == -EOPNOTSUPP || error == -ENOTTY || error == -EINVAL || error == -ENOTBLK ||
        error == -ENODEV || error == -ENOENT)
        return PLAT_QUOTA_UNSUPPORTED;
    return PLAT_QUOTA_UNREADABLE;
}

// The source of a line of /proc/self/mountinfo whose device is key
// ("MAJ:MIN"), its escapes ('\040') undone, in out (size bytes); 0 when
// the line is of another device or its source does not fit.
int source_of_line(const char* line, const char* key, char* out, size_t size)
{
    const char* field = line;
    for (int i = 0; i < 2 && field != nullptr; i++) {
        field = strchr(field, ' ');
        field = field != nullptr ? field + 1 : nullptr;
    }
    size_t n = strlen(key);
    if (field == nullptr || strncmp(field, key, n) != 0 || field[n] != ' ')
        return 0;
    const char* source = strstr(field, " - ");
    source = source != nullptr ? strchr(source + 3, ' ') : nullptr;  // past the type
    if (source == nullptr)
        return 0;
    size_t length = 0;
    for (const char* p = source + 1; *p != '\0' && *p != ' '; p++) {
        char c = *p;
        if (c == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' && p[3] <= '7') {
            c = (char)((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
            p += 3;
        }
        if (length + 1 >= size)
            return 0;
        out[length++] = c;
    }
    out[length] = '\0';
    return length > 0;
}

// The source of a mount of the device key in /proc/self/mountinfo, read
// in pieces; a line longer than a piece is passed over.
int mount_source(const char* key, char* out, size_t size)
{
    long fd = posix_raw(SYS_openat, AT_FDCWD, (long)"/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char piece[4096];
    size_t held = 0;
    int found = 0, passing_over = 0;
    for (;;) {
        long n = posix_raw(SYS_read, fd, (long)(piece + held), (long)(sizeof piece - 1 - held));
        if (n <= 0)
            break;
        held += (size_t)n;
        piece[held] = '\0';
        char* start = piece;
        char* stop = piece + held;
        for (char* end; !found && (end = (char*)memchr(start, '\n', (size_t)(stop - start))) != nullptr;
             start = end + 1) {
            *end = '\0';
            found = !passing_over && source_of_line(start, key, out, size);
            passing_over = 0;
        }
        if (found)
            break;  // the rest of the piece is not looked at
        held = (size_t)(stop - start);
        memmove(piece, start, held);
        if (held == sizeof piece - 1) {
            held = 0;
            passing_over = 1;
        }
    }
    posix_raw(SYS_close, fd);
    return found;
}

// The block device of the mount that holds fd, in device (size bytes,
// at least 32): the system's link /dev/block/MAJ:MIN, or where a minimal
// system has no such links, the source of the mount; 0 when it has no
// block device.
int find_device(int fd, char* device, size_t size)
{
    struct stat info;
    if (posix_raw(SYS_fstat, fd, (long)&info) < 0 || major(info.st_dev) == 0)
        return 0;
    char key[32];
    char* end = posix_put_number(key, major(info.st_dev));
    *end++ = ':';
    *posix_put_number(end, minor(info.st_dev)) = '\0';
    strcpy(device, "/dev/block/");
    strcat(device, key);
    if (posix_raw(SYS_faccessat, AT_FDCWD, (long)device, F_OK) == 0)
        return 1;
    return mount_source(key, device, size);
}

// Whether the kernel keeps quotas but has no quotactl_fd (before 5.14),
// told by calls that cannot succeed: one that has quotactl_fd refuses a
// bad descriptor, one that has quotactl a missing device.
int ask_whether_kernel_lacks_quotactl_fd(void)
{
    if (posix_raw(sys_quotactl_fd, -1, QCMD(Q_GETINFO, USRQUOTA), 0, 0) != -ENOSYS)
        return 0;
    return posix_raw(SYS_quotactl, QCMD(Q_GETINFO, USRQUOTA), 0, 0, 0) != -ENOSYS;
}

// What ask_whether_kernel_lacks_quotactl_fd said, once the caller has
// asked (posix_learn_quota_calls); -1 before. A prober that shares this
// process's memory reads it, but never writes it.
int lacks_quotactl_fd = -1;

int kernel_lacks_quotactl_fd(void)
{
    int known = __atomic_load_n(&lacks_quotactl_fd, __ATOMIC_RELAXED);
    return known >= 0 ? known : ask_whether_kernel_lacks_quotactl_fd();
}

// Which quotas the file system enforces (FS_QUOTA_*_ENFD), or the error as
// a negative number.
long enforced(const quota_target* target)
{
    struct fs_quota_statv status = {};
    status.qs_version = FS_QSTATV_VERSION1;
    long result = quotactl(target, Q_XGETQSTATV, USRQUOTA, 0, &status);
    return result < 0 ? result : status.qs_flags;
}

// Reads the quota of type for id: NO_LIMIT once read, or why not.
void read_quota(const quota_target* target, int type, unsigned id, posix_quota_reading* reading)
{
    struct if_dqblk figures = {};
    long result = quotactl(target, Q_GETQUOTA, type, id, &figures);
    if (result < 0) {
        reading->state = state_of_error(result);
        return;
    }
    reading->state = PLAT_QUOTA_NO_LIMIT;
    reading->hard = figures.dqb_bhardlimit * QIF_DQBLKSIZE;
    reading->soft = figures.dqb_bsoftlimit * QIF_DQBLKSIZE;
    reading->used = figures.dqb_curspace;
    reading->grace_end = (int64_t)figures.dqb_btime;
}

// Opens the directory that new files at native land in: native itself
// when it names a directory, else the one that holds it. native is cut
// at its last separator for the while and put back.
long open_directory(char* native)
{
    long fd = posix_raw(SYS_openat, AT_FDCWD, (long)native, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd != -ENOTDIR)
        return fd;
    char* last = nullptr;
    for (char* p = native; *p != '\0'; p++)
        if (*p == '/')
            last = p;
    if (last == nullptr)
        return posix_raw(SYS_openat, AT_FDCWD, (long)".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char* cut = last == native ? last + 1 : last;  // '/name' lies in '/'
    char kept = *cut;
    *cut = '\0';
    fd = posix_raw(SYS_openat, AT_FDCWD, (long)native, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    *cut = kept;
    return fd;
}

// The directory's own statfs, where ext4, XFS and f2fs apply the limit of
// the project that the directory hands down, as a reading of that quota
// where it leaves less than free_bytes; else the state says that the
// figures already hold what the project leaves.
void project_statfs(long fd, int64_t free_bytes, posix_quota_reading* reading)
{
#if defined(SYS_fstatfs64)
    struct statfs64 figures;
    long result = posix_raw(SYS_fstatfs64, fd, (long)sizeof figures, (long)&figures);
#else
    struct statfs figures;
    long result = posix_raw(SYS_fstatfs, fd, (long)&figures);
#endif
    if (result < 0)
        return;
    uint64_t unit = figures.f_frsize != 0 ? (uint64_t)figures.f_frsize : (uint64_t)figures.f_bsize;
    if ((uint64_t)figures.f_bavail * unit >= (uint64_t)free_bytes) {
        reading->state = PLAT_QUOTA_IN_FIGURES;
        return;
    }
    reading->state = PLAT_QUOTA_NO_LIMIT;
    reading->hard = (uint64_t)figures.f_blocks * unit;
    reading->soft = 0;
    reading->used = reading->hard - (uint64_t)figures.f_bavail * unit;
}

// The project quota of the directory that new files at native land in:
// they join its project where it hands its project down, else project 0,
// which binds nobody. Reading a project's quota takes privilege; without
// it, the directory's own statfs tells what the project leaves.
void read_project(const quota_target* target, char* native, int64_t free_bytes, posix_quota_reading* reading)
{
    long fd = open_directory(native);
    if (fd < 0) {
        reading->state = PLAT_QUOTA_UNREADABLE;
        return;
    }
    struct fsxattr attributes = {};
    long result = posix_raw(SYS_ioctl, fd, FS_IOC_FSGETXATTR, (long)&attributes);
    reading->state = result < 0 ? state_of_error(result) : PLAT_QUOTA_NO_LIMIT;
    if (result >= 0 && (attributes.fsx_xflags & FS_XFLAG_PROJINHERIT) != 0 && attributes.fsx_projid != 0) {
        read_quota(target, PRJQUOTA, attributes.fsx_projid, reading);
        if (reading->state == PLAT_QUOTA_UNREADABLE)
            project_statfs(fd, free_bytes, reading);
    }
    posix_raw(SYS_close, fd);
}

// Whether reading binds the figures so far (leaving no more than they say:
// the kernel itself applies a project's limit to its directory's figures),
// with what it leaves and the limit that leaves it: a hard limit leaves what
// it exceeds the usage by; a soft limit past its grace time leaves nothing.
int binds(const posix_quota_reading* reading, int64_t now, uint64_t free_bytes, uint64_t* left, uint64_t* limit)
{
    *left = unlimited;
    if (reading->hard != 0) {
        *left = reading->hard > reading->used ? reading->hard - reading->used : 0;
        *limit = reading->hard;
    }
    if (reading->soft != 0 && reading->used > reading->soft && reading->grace_end != 0 && now >= reading->grace_end) {
        *left = 0;
        *limit = reading->soft;
    }
    return *left <= free_bytes;
}

// Reads the quotas of target that flags (enforced) say the file system
// enforces, and lowers answer's figures to what they leave.
void apply_enforced(const quota_target* target, long flags, char* native, posix_answer* answer)
{
    posix_quota_reading readings[PLAT_QUOTA_KINDS] = {};
    static const long enforcing[PLAT_QUOTA_KINDS] = {FS_QUOTA_UDQ_ENFD, FS_QUOTA_GDQ_ENFD, FS_QUOTA_PDQ_ENFD};
    for (int k = 0; k < PLAT_QUOTA_KINDS; k++)
        readings[k].state = flags < 0 ? state_of_error(flags) : (flags & enforcing[k]) ? PLAT_QUOTA_NO_LIMIT : PLAT_QUOTA_OFF;
    if (readings[PLAT_QUOTA_USER].state == PLAT_QUOTA_NO_LIMIT)
        read_quota(target, USRQUOTA, (unsigned)posix_raw(SYS_geteuid), &readings[PLAT_QUOTA_USER]);
    if (readings[PLAT_QUOTA_GROUP].state == PLAT_QUOTA_NO_LIMIT)
        read_quota(target, GRPQUOTA, (unsigned)posix_raw(SYS_getegid), &readings[PLAT_QUOTA_GROUP]);
    if (readings[PLAT_QUOTA_PROJECT].state == PLAT_QUOTA_NO_LIMIT)
        read_project(target, native, answer->figures[0], &readings[PLAT_QUOTA_PROJECT]);
    struct timespec now = {};
    for (int k = 0; k < PLAT_QUOTA_KINDS; k++)
        if (readings[k].soft != 0 && now.tv_sec == 0)  // only a soft limit asks what time it is
            posix_raw(SYS_clock_gettime, CLOCK_REALTIME, (long)&now);
    answer->error = posix_weigh_quotas(readings, now.tv_sec, answer->figures);
}

// A kernel without quotactl_fd is asked through the block device of the
// mount, where the file system has one. The device's name takes a frame
// of its own, never inlined, so that the usual way does not touch the
// pages of its stack that this buffer spans (each costs a page fault).
__attribute__((noinline)) void apply_by_device(quota_target* target, char* native, posix_answer* answer)
{
    char device[plat_path_max + 1];
    long flags = -ENOSYS;
    if (find_device(target->fd, device, sizeof device)) {
        target->device = device;
        flags = enforced(target);
    }
    apply_enforced(target, flags, native, answer);
}

}  // namespace

int posix_weigh_quotas(const posix_quota_reading* readings, int64_t now, int64_t* figures)
{
    uint64_t free_bytes = (uint64_t)figures[0];
    const uint64_t volume_total = (uint64_t)figures[1];
    uint64_t total_bytes = volume_total;
    int bound = -1;
    int packed = 0;
    for (int k = 0; k < PLAT_QUOTA_KINDS; k++) {
        const posix_quota_reading* reading = &readings[k];
        uint64_t left = 0, limit = 0;
        int state = reading->state;
        if (state == PLAT_QUOTA_NO_LIMIT && (reading->hard != 0 || reading->soft != 0)) {
            state = PLAT_QUOTA_LEAVES_MORE;
            if (binds(reading, now, free_bytes, &left, &limit)) {
                bound = k;
                free_bytes = left;
                total_bytes = limit < volume_total ? limit : volume_total;
            }
        }
        packed |= state << (4 * k);
    }
    if (bound >= 0)
        packed = (packed & ~(15 << (4 * bound))) | PLAT_QUOTA_BINDS << (4 * bound);
    figures[0] = (int64_t)free_bytes;
    figures[1] = (int64_t)total_bytes;
    return packed;
}

void posix_apply_quotas(long fd, char* native, posix_answer* answer)
{
    quota_target target = {(int)fd, nullptr};
    long flags = enforced(&target);
    if (flags == -ENOSYS && kernel_lacks_quotactl_fd())
        apply_by_device(&target, native, answer);
    else
        apply_enforced(&target, flags, native, answer);
}

void posix_apply_no_quotas(posix_answer* answer)
{
    posix_quota_reading readings[PLAT_QUOTA_KINDS] = {};
    for (int k = 0; k < PLAT_QUOTA_KINDS; k++)
        readings[k].state = state_of_error(-ENOSYS);
    answer->error = posix_weigh_quotas(readings, 0, answer->figures);
}

void posix_learn_quota_calls(void)
{
    if (lacks_quotactl_fd < 0)
        __atomic_store_n(&lacks_quotactl_fd, ask_whether_kernel_lacks_quotactl_fd(), __ATOMIC_RELAXED);
}

int posix_quota_state(int packed_states, int kind)
{
    if (kind < 0 || kind >= PLAT_QUOTA_KINDS)
        return PLAT_QUOTA_NOT_ASKED;
    return (packed_states >> (4 * kind)) & 15;
}
