// Marks of volumes that a prober still waits on, so that later runs do not
// pile probers up there, and what may be asked when no prober can start.
//
// A prober stuck in a call it cannot leave (a FUSE daemon that read the
// request and never answers) outlives its run. A mark tells later runs so:
// a file in a directory of the user's own, named for the volume, with an
// open file description lock (F_OFD_SETLK) on it, whose descriptor is sent
// (SCM_RIGHTS) into the socket whose other end the stuck prober holds. It
// stays there, unread, as long as the prober lives, and so does the lock:
// when the prober ends, its socket closes and the lock goes with it, with
// nothing to clean up (the file is a name used again; the lock is the mark).
// A later run lists the directory once and tests each file's lock
// (F_OFD_GETLK); it answers a question about a marked volume at once, with
// no prober and no question asked.
//
// A mark names a volume by its device ('d' and the device number in hex:
// a found mount's id, or the mount on which the stuck prober holds its
// path open) and a named path by its text ('p' and a hash of the absolute,
// lexically normal path, which the file holds to be compared): a path
// reached through a link is marked itself, and never marks the volume the
// link lives on. A named path is marked too where the mount its text falls
// on is marked.
//
// The directory is /run/drovek for root; for anyone else
// $XDG_RUNTIME_DIR/drovek where that directory is the user's and 0700,
// else /tmp/drovek-<uid>; made 0700 and used only while it is a directory,
// not a link, of the user's, with no access for group or others, so that
// no other user can forge or squat a mark. Elsewhere there are no marks.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/posix.h"
#include "platform/posix/raw.h"

namespace {

const int most_marks = 16;
const size_t key_size = plat_path_max + 1;
const size_t directory_size = 256;  // room for the marks' directory; a longer one has no marks

struct mark {
    uint64_t device;  // a volume's mark: its device; 0 for a path's
    char since[9];
    char text[key_size];  // a path's mark: the path
};

int mark_count = 0;
int marks_read = 0;
int device_marks = 0;
mark marks[most_marks];

// The user the marks are kept for: the effective one, as the kernel
// handed it to the program when it started (no system call).
uid_t user(void)
{
    return (uid_t)getauxval(AT_EUID);
}

// The marks' directory in out (directory_size bytes); 0 where there is
// none.
int marks_directory(char* out)
{
    uid_t uid = user();
    if (uid == 0) {
        strcpy(out, "/run/drovek");
        return 1;
    }
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (runtime != nullptr && runtime[0] == '/' && strlen(runtime) + 8 < directory_size && lstat(runtime, &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 0777) == 0700) {
        strcpy(out, runtime);
        strcat(out, "/drovek");
        return 1;
    }
    strcpy(out, "/tmp/drovek-");
    *posix_put_number(out + strlen(out), (unsigned long)uid) = '\0';
    return 1;
}

// The marks' directory, opened, made first where create; -1 where there is
// none that is the user's alone. Its path goes to path (directory_size
// bytes).
int open_directory(int create, char* path)
{
    if (!marks_directory(path))
        return -1;
    if (create)
        mkdir(path, 0700);
    long fd = posix_raw(SYS_openat, AT_FDCWD, (long)path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && (fstat((int)fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != user() ||
                    (info.st_mode & 077) != 0)) {
        close((int)fd);
        fd = -1;
    }
    return posix_clear_of_standard(fd < 0 ? -1 : (int)fd);
}

// The absolute, lexically normal form of path as the system names it
// ('c:\x' is '/x'; '.', '..' and doubled separators taken out), in key;
// 0 where it has none.
int key_of(const char* path, char* key)
{
    char native[posix_native_size];
    posix_answer refusal;
    if (posix_native_path(path, native, &refusal) != PLAT_OK)
        return 0;
    char whole[2 * posix_native_size + 1];
    whole[0] = '\0';
    if (native[0] != '/' && getcwd(whole, posix_native_size) == nullptr)
        return 0;
    strcat(whole, "/");
    strcat(whole, native);
    size_t n = 0;
    for (const char* p = whole; *p != '\0';) {
        while (*p == '/')
            p++;
        const char* end = p;
        while (*end != '\0' && *end != '/')
            end++;
        size_t length = (size_t)(end - p);
        if (length == 2 && p[0] == '.' && p[1] == '.') {
            while (n > 0 && key[--n] != '/') {
            }
        } else if (length > 0 && !(length == 1 && p[0] == '.')) {
            if (n + 1 + length >= key_size)
                return 0;
            key[n++] = '/';
            memcpy(key + n, p, length);
            n += length;
        }
        p = end;
    }
    if (n == 0)
        key[n++] = '/';
    key[n] = '\0';
    return 1;
}

// Whether root is a mount point on the way to key, or key itself.
int leads_to(const char* root, const char* key, size_t* length)
{
    size_t n = strlen(root);
    *length = n;
    if (n == 1 && root[0] == '/')
        return 1;
    return strncmp(root, key, n) == 0 && (key[n] == '\0' || key[n] == '/');
}

struct mount_search {
    const char* key;
    size_t best;
    uint64_t id;
};

int find_mount(const plat_mount* mount, void* context)
{
    mount_search* s = (mount_search*)context;
    size_t n;
    if (leads_to(mount->root, s->key, &n) && n >= s->best) {
        s->best = n;
        s->id = mount->id;
    }
    return 0;
}

// The device of the mount that key's text falls on; 0 where none is found.
uint64_t mount_of(const char* key)
{
    mount_search s = {key, 0, 0};
    plat_each_mount(find_mount, &s);
    return s.id;
}

uint64_t fnv_hash(const char* text)
{
    uint64_t h = 14695981039346656037ULL;
    for (; *text != '\0'; text++)
        h = (h ^ (unsigned char)*text) * 1099511628211ULL;
    return h;
}

// A mark's file name for a device, or for a path's key.
void name_of(uint64_t device, const char* key, char* name)
{
    static const char digits[] = "0123456789abcdef";
    uint64_t value = device != 0 ? device : fnv_hash(key);
    name[0] = device != 0 ? 'd' : 'p';
    for (int i = 0; i < 16; i++)
        name[1 + i] = digits[(value >> (60 - 4 * i)) & 15];
    name[17] = '\0';
}

// Takes the mark in the file name of directory where its lock is held.
// A file whose lock no prober holds is removed, under a lock of this
// run's own, so that a run that places a mark meanwhile either finds the
// name gone and makes the file anew, or cannot take the lock.
void take_mark(int directory, const char* name)
{
    if (mark_count == most_marks || (name[0] != 'd' && name[0] != 'p') || strlen(name) != 17)
        return;
    int fd = openat(directory, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    mark* m = &marks[mark_count];
    ssize_t n = 0;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
        unlinkat(directory, name, 0);
    else if (errno == EAGAIN || errno == EACCES)
        n = pread(fd, m->text, sizeof m->text - 1, 0);
    close(fd);
    if (n < 9 || m->text[8] != '\n')
        return;
    memcpy(m->since, m->text, 8);
    m->since[8] = '\0';
    m->text[n] = '\0';
    memmove(m->text, m->text + 9, (size_t)n - 8);
    m->device = name[0] == 'd' ? strtoull(name + 1, nullptr, 16) : 0;
    device_marks |= m->device != 0;
    mark_count++;
}

// Takes the marks held in directory (path), and removes it where it holds
// none, so that the next run finds none at the cost of one call.
__attribute__((noinline)) void take_marks(int directory, const char* path)
{
    char entries[4096];
    long n;
    while ((n = posix_raw(SYS_getdents64, directory, (long)entries, sizeof entries)) > 0) {
        for (long at = 0; at < n;) {
            const char* entry = entries + at;
            unsigned short length;
            memcpy(&length, entry + 16, sizeof length);
            take_mark(directory, entry + 19);
            at += length;
        }
    }
    if (mark_count == 0)
        rmdir(path);
}

// Reads the marks held, once a run; the number found. A run that finds no
// directory of marks costs one call.
int read_marks(void)
{
    if (marks_read)
        return mark_count;
    marks_read = 1;
    char path[directory_size];
    int directory = open_directory(0, path);
    if (directory >= 0) {
        take_marks(directory, path);
        close(directory);
    }
    return mark_count;
}

const char* device_mark(uint64_t device)
{
    for (int i = 0; i < mark_count; i++)
        if (marks[i].device == device)
            return marks[i].since;
    return nullptr;
}

// Places a mark named name, saying since and key, in directory, and sends
// its lock into socket; nothing where another's prober holds it already.
void place_mark(int directory, const char* name, const char* since, const char* key, int socket)
{
    int fd = openat(directory, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0 && ftruncate(fd, 0) == 0) {
        char text[9 + key_size];
        memcpy(text, since, 8);
        text[8] = '\n';
        size_t n = strlen(key);
        memcpy(text + 9, key, n);
        if (pwrite(fd, text, 9 + n, 0) == (ssize_t)(9 + n)) {
            char byte = 0;
            struct iovec data = {&byte, 1};
            union {
                struct cmsghdr header;
                char room[CMSG_SPACE(sizeof(int))];
            } control;
            memset(&control, 0, sizeof control);
            struct msghdr message;
            memset(&message, 0, sizeof message);
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control.room;
            message.msg_controllen = sizeof control.room;
            struct cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            memcpy(CMSG_DATA(c), &fd, sizeof fd);
            sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    }
    close(fd);
}

// The file system types whose directories are kept in memory, and those
// whose lookups go no further than the machine's own memory and disks: a
// path through them never waits on a daemon or a network.
const char memory_types[][10] = {"tmpfs", "ramfs", "devtmpfs"};
const char local_types[][10] = {"rootfs", "ext2", "ext3", "ext4", "xfs",   "btrfs",    "f2fs", "vfat",
                                "exfat",  "jfs",  "erofs", "squashfs", "overlay", "zfs"};

// 1 for a memory type, 2 for another local one, 3 for any other.
char kind_of(const char* type)
{
    for (const char* name : memory_types)
        if (strcmp(name, type) == 0)
            return 1;
    for (const char* name : local_types)
        if (strcmp(name, type) == 0)
            return 2;
    return 3;
}

struct safety_search {
    const char* key;
    char kinds[key_size + 1];  // by the length of a mount point on the way: the last listed one's kind
};

int weigh_mount(const plat_mount* mount, void* context)
{
    safety_search* s = (safety_search*)context;
    size_t n;
    if (leads_to(mount->root, s->key, &n))
        s->kinds[n] = kind_of(mount->type);
    return 0;
}

}  // namespace

const char* posix_stuck_since(const char* path, uint64_t mount_id)
{
    if (read_marks() == 0)
        return nullptr;
    if (mount_id != 0)
        return device_mark(mount_id);
    static char key[key_size];
    if (!key_of(path, key))
        return nullptr;
    for (int i = 0; i < mark_count; i++)
        if (marks[i].device == 0 && strcmp(marks[i].text, key) == 0)
            return marks[i].since;
    return device_marks ? device_mark(mount_of(key)) : nullptr;
}

void posix_mark_stuck(const char* path, uint64_t mount_id, int socket, long pid, int64_t began)
{
    char folder[directory_size];
    int directory = open_directory(1, folder);
    if (directory < 0)
        return;
    char since[16];
    time_t t = (time_t)began;
    struct tm local;
    if (localtime_r(&t, &local) == nullptr || strftime(since, sizeof since, "%H:%M:%S", &local) != 8)
        strcpy(since, "??:??:??");
    char name[18];
    static char key[key_size];
    if (mount_id != 0) {
        name_of(mount_id, "", name);
        place_mark(directory, name, since, "", socket);
    } else if (key_of(path, key)) {
        name_of(0, key, name);
        place_mark(directory, name, since, key, socket);
        // The mount it waits on, from the path the prober holds open there.
        char link[48] = "/proc/";
        strcpy(posix_put_number(link + strlen(link), (unsigned long)pid), "/fd/0");
        static char held[key_size];
        ssize_t n = readlink(link, held, sizeof held - 1);
        uint64_t device = 0;
        if (n > 0 && held[0] == '/') {
            held[n] = '\0';
            device = mount_of(held);
        }
        if (device != 0) {
            name_of(device, "", name);
            place_mark(directory, name, since, "", socket);
        }
    }
    close(directory);
}

int posix_safe_without_prober(const char* path)
{
    static safety_search s;
    static char key[key_size];
    if (!key_of(path, key))
        return 0;
    memset(s.kinds, 0, sizeof s.kinds);
    s.key = key;
    if (plat_each_mount(weigh_mount, &s) != PLAT_OK)
        return 0;
    size_t n = strlen(key);
    if (s.kinds[n] != 1)
        return 0;
    for (size_t i = 0; i < n; i++)
        if (s.kinds[i] == 3)
            return 0;
    return 1;
}
