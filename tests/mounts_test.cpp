// The POSIX layer's volumes: the mount table read as it comes, and the
// mount that holds a path (prober_test.cpp has the probers that ask).
#include <gtest/gtest.h>

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "processes.h"
#include "platform/posix/raw.h"
#include "sitting.h"

namespace {

// ---- The mount table ------------------------------------------------------------

struct seen_mount {
    std::string root, type;
    uint64_t id;
    int no_blocks;
    int no_quotas;
};

int keep_mount(const plat_mount* mount, void* context)
{
    ((std::vector<seen_mount>*)context)
        ->push_back({mount->root, mount->type, mount->id, mount->no_blocks, mount->no_quotas});
    return 0;
}

// Reads text in pieces of size bytes; the mounts seen, and the status.
int read_table(const std::string& text, size_t size, std::vector<seen_mount>* seen)
{
    posix_mount_reader reader;
    posix_mounts_begin(&reader, keep_mount, seen);
    for (size_t at = 0; at < text.size(); at += size)
        posix_mounts_feed(&reader, text.data() + at, std::min(size, text.size() - at));
    return posix_mounts_end(&reader);
}

// Lines as the kernel writes them: optional fields or none, escapes in the
// mount point and the type, a backslash that makes no escape, control
// characters the kernel leaves as they are, no line end on the last line.
// A tmpfs keeps quotas only where its own options (the last field) name
// them; a source of that name says nothing.
const char* const table_text =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "23 27 0:6 / /dev rw,relatime shared:2 - devtmpfs devtmpfs rw,size=1k\n"
    "40 23 259:65537 /sub /srv/my\\040disk\\011tab rw shared:5 master:1 propagate_from:3 - ext4 /dev/x rw\n"
    "41 23 0:50 / /srv/back\\134slash\\012line rw - fuse.a\\040b src rw\n"
    "42 23 0:51 / /srv/\\08x\\000\\9\\777 rw - tmpfs tmpfs rw\n"
    "44 23 0:53 / /srv/users rw - tmpfs tmpfs rw,size=1k,usrquota,grpquota\n"
    "45 23 0:54 / /srv/limit rw - tmpfs tmpfs rw,qquota_block_hardlimit=1048576\n"
    "46 23 0:55 / /srv/named rw,quota - tmpfs usrquota rw,size=1k\n"
    "47 23 0:56 / /srv/raw\x01" "control\x1f" "bytes rw - tmpfs tmpfs rw,size=1k,usr\x03quota\n"
    "48 23 0:57 / /srv/\x02 rw - tmpfs tmpfs rw,quo\x01" "ta\n"
    "43 23 0:52 / /srv/- rw unbindable - cgroup2 cgroup2 rw";

const seen_mount table_mounts[] = {
    {"/proc", "proc", makedev(0, 20), 1, 0},
    {"/dev", "devtmpfs", makedev(0, 6), 0, 0},
    {"/srv/my disk\ttab", "ext4", makedev(259, 65537), 0, 0},
    {"/srv/back\\slash\nline", "fuse.a b", makedev(0, 50), 0, 0},
    {"/srv/\\08x\\000\\9\\777", "tmpfs", makedev(0, 51), 0, 1},
    {"/srv/users", "tmpfs", makedev(0, 53), 0, 0},
    {"/srv/limit", "tmpfs", makedev(0, 54), 0, 0},
    {"/srv/named", "tmpfs", makedev(0, 55), 0, 1},
    {"/srv/raw\x01" "control\x1f" "bytes", "tmpfs", makedev(0, 56), 0, 0},
    {"/srv/\x02", "tmpfs", makedev(0, 57), 0, 1},
    {"/srv/-", "cgroup2", makedev(0, 52), 1, 0},
};

void expect_table_mounts(const std::vector<seen_mount>& seen, const std::string& where)
{
    ASSERT_EQ(std::size(table_mounts), seen.size()) << where;
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(table_mounts[i].root, seen[i].root) << where << ", mount " << i;
        EXPECT_EQ(table_mounts[i].type, seen[i].type) << where << ", mount " << i;
        EXPECT_EQ(table_mounts[i].id, seen[i].id) << where << ", mount " << i;
        EXPECT_EQ(table_mounts[i].no_blocks, seen[i].no_blocks) << where << ", mount " << i;
        EXPECT_EQ(table_mounts[i].no_quotas, seen[i].no_quotas) << where << ", mount " << i;
    }
}

// Every line is read whole, its escapes undone, whatever the pieces the
// text comes in: a field, an escape or a line end may be cut anywhere.
TEST(MountTable, ReadsEveryFieldInPiecesOfAnySize)
{
    std::string text = table_text;
    for (size_t size = 1; size <= text.size(); size++) {
        std::vector<seen_mount> seen;
        EXPECT_EQ(PLAT_OK, read_table(text, size, &seen)) << "pieces of " << size;
        expect_table_mounts(seen, "pieces of " + std::to_string(size));
    }
}

// A line longer than any buffer (long options, a mount point of the
// longest path, every byte of it escaped) is read whole; a mount point
// longer than a path can be is not cut but left out, and the listing says
// so once the mounts after it have been visited.
TEST(MountTable, LongLinesAreWholeOrSaidToBeLeftOut)
{
    std::string longest = "/";
    while (longest.size() < (size_t)plat_path_max)
        longest += (longest.size() % 2 == 0) ? ' ' : 'a';
    std::string escaped;
    for (char c : longest)
        escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    std::string options(20000, 'o');
    std::string text = "50 1 0:60 / " + escaped + " " + options + " shared:1 - tmpfs tmpfs " + options + "\n" +
                       "51 1 0:61 / " + escaped + "b rw - tmpfs tmpfs rw\n" + "52 1 0:62 / /after rw - tmpfs tmpfs rw\n";
    for (size_t size : {(size_t)1, (size_t)7, (size_t)4096, (size_t)32768, text.size()}) {
        std::vector<seen_mount> seen;
        EXPECT_EQ(PLAT_FAILED, read_table(text, size, &seen)) << "pieces of " << size;
        EXPECT_EQ((unsigned long)ENAMETOOLONG, plat_last_error());
        ASSERT_EQ(2u, seen.size()) << "pieces of " << size;
        EXPECT_EQ(longest, seen[0].root);
        EXPECT_EQ(makedev(0, 60), seen[0].id);
        EXPECT_EQ("/after", seen[1].root);
    }
}

// A line that is no mount is not passed over in silence; the visitor can
// stop the listing.
TEST(MountTable, IllFormedLinesAndTheVisitorsStop)
{
    std::vector<seen_mount> seen;
    EXPECT_EQ(PLAT_FAILED, read_table("garbage\n\n60 1 0:70 / /a rw - tmpfs tmpfs rw\n61 1 x / /b rw - tmpfs t rw\n",
                                      5, &seen));
    EXPECT_EQ((unsigned long)EINVAL, plat_last_error());
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("/a", seen[0].root);

    posix_mount_reader reader;
    int visits = 0;
    posix_mounts_begin(&reader, [](const plat_mount*, void* count) { return ++*(int*)count; }, &visits);
    std::string text = table_text;
    EXPECT_NE(0, posix_mounts_feed(&reader, text.data(), text.size()));
    EXPECT_EQ(PLAT_OK, posix_mounts_end(&reader));
    EXPECT_EQ(1, visits);
}

// The system's own table, read by this test in its own way: every mount,
// in order, with its device.
TEST(MountTable, IsTheSystemsTable)
{
    std::ifstream table("/proc/self/mountinfo");
    if (!table)
        GTEST_SKIP() << "no /proc/self/mountinfo here";
    std::vector<std::pair<std::string, uint64_t>> expected;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string number, parent, device, root, point;
        fields >> number >> parent >> device >> root >> point;
        std::string unescaped;
        for (size_t i = 0; i < point.size(); i++) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                unescaped += (char)std::stoi(point.substr(i + 1, 3), nullptr, 8);
                i += 3;
            } else {
                unescaped += point[i];
            }
        }
        unsigned major = std::stoul(device), minor = std::stoul(device.substr(device.find(':') + 1));
        expected.push_back({unescaped, makedev(major, minor)});
    }
    std::vector<seen_mount> seen;
    ASSERT_EQ(PLAT_OK, plat_each_mount(keep_mount, &seen));
    ASSERT_EQ(expected.size(), seen.size());
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(expected[i].first, seen[i].root) << "mount " << i;
        EXPECT_EQ(expected[i].second, seen[i].id) << "mount " << i;
    }
}

// ---- The mount that holds a path ---------------------------------------------------

// The mount that holds each path, as given with its links followed:
// the longest mount point that leads to it, component by component, on
// the system's own table (which has '/' and '/proc' wherever this runs).
TEST(MountRoots, LongestMountPointThatLeadsToThePath)
{
    struct {
        const char* resolved;
        const char* root;
        int is_root;
    } rows[] = {
        {"/proc", "/proc", 1},
        {"/proc/1/fd", "/proc", 0},
        {"/procx", "/", 0},
        {"/procx/y", "/", 0},
        {"/pro", "/", 0},
        {"/", "/", 1},
    };
    const int n = (int)std::size(rows);
    plat_volume_question questions[n];
    char roots[n][64], types[n][32];
    const char* resolved[n];
    for (int i = 0; i < n; i++) {
        memset(&questions[i], 0, sizeof questions[i]);
        questions[i].path = rows[i].resolved;
        questions[i].root = roots[i];
        questions[i].root_size = sizeof roots[i];
        questions[i].type = types[i];
        questions[i].type_size = sizeof types[i];
        questions[i].status = PLAT_OK;
        resolved[i] = rows[i].resolved;
    }
    struct stat proc_info;
    if (stat("/proc/1", &proc_info) != 0)
        GTEST_SKIP() << "no /proc here";
    posix_find_roots(questions, resolved, n);
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(PLAT_OK, questions[i].status) << rows[i].resolved;
        EXPECT_STREQ(rows[i].root, roots[i]) << rows[i].resolved;
        EXPECT_EQ(rows[i].is_root, questions[i].is_root) << rows[i].resolved;
    }
    EXPECT_STREQ("proc", types[0]);
    EXPECT_EQ((uint64_t)proc_info.st_dev, questions[0].id);
}

// ---- Real volumes -------------------------------------------------------------------

// A folder of tmpfs volumes in a mount namespace of this test's own, which
// ends with it: a tmpfs over /tmp there, so that nothing is left on the
// system's own /tmp. Null when the test cannot make one (not root).
const char* private_volumes(void)
{
    static std::string base;
    if (!base.empty())
        return base.c_str();
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "size=4m") != 0)
        return nullptr;
    base = "/tmp";
    return base.c_str();
}

void make_volume(const std::string& path, const char* options)
{
    mkdir(path.c_str(), 0755);
    ASSERT_EQ(0, mount("tmpfs", path.c_str(), "tmpfs", 0, options)) << path << ": " << strerror(errno);
}

struct asked {
    std::string path;
    plat_volume_question q;
    char root[256];
    char type[32];
};

// Asks about each path at once, every one for its root.
void ask_all(std::vector<asked>* all, size_t root_size = 256)
{
    std::vector<plat_volume_question> questions;
    for (asked& a : *all) {
        memset(&a.q, 0, sizeof a.q);
        a.q.path = a.path.c_str();
        a.q.root = a.root;
        a.q.root_size = root_size;
        a.q.type = a.type;
        a.q.type_size = sizeof a.type;
        questions.push_back(a.q);
    }
    ask_in_one_sitting(questions.data(), (int)questions.size());
    for (size_t i = 0; i < all->size(); i++)
        (*all)[i].q = questions[i];
}

// Each path is answered by its own volume: its figures as statvfs has
// them, its root as the longest mount point that leads to it once links
// are followed ('/srvx' is not on '/srv'), the last of stacked mounts, and
// the id that the mount table gives.
TEST(VolumesOnPosix, EachPathByItsOwnVolume)
{
    const char* base_text = private_volumes();
    if (base_text == nullptr)
        GTEST_SKIP() << "needs root, to mount tmpfs volumes in a namespace of its own";
    std::string base = base_text;
    make_volume(base + "/srv", "size=1m,nr_inodes=100");
    mkdir((base + "/srv/data").c_str(), 0755);
    mkdir((base + "/srvx").c_str(), 0755);
    make_volume(base + "/stack", "size=2m");
    make_volume(base + "/stack", "size=3m,nr_inodes=300");
    symlink((base + "/srv/data").c_str(), (base + "/to-data").c_str());
    symlink((base + "/srv").c_str(), (base + "/to-srv").c_str());
    std::vector<seen_mount> mounts;
    ASSERT_EQ(PLAT_OK, plat_each_mount(keep_mount, &mounts));
    std::string windows_srv = "c:" + base + "\\srv\\data";
    for (char& c : windows_srv)
        c = c == '/' ? '\\' : c;

    plat_set_time_limit(20, nullptr);
    std::vector<asked> all(9);
    const char* roots[] = {"/srv", "/srv", "", "/stack", "/srv", "/srv", "/srv", "", ""};
    const int is_root[] = {1, 0, 0, 1, 0, 1, 0, 0, 0};
    all[0].path = base + "/srv";
    all[1].path = base + "/srv/data";
    all[2].path = base + "/srvx";
    all[3].path = base + "/stack/";
    all[4].path = base + "/to-data";
    all[5].path = base + "/to-srv";
    all[6].path = windows_srv;
    all[7].path = base + "/no-such-path";
    all[8].path = "d:\\data";
    ask_all(&all);
    for (size_t i = 0; i < 7; i++) {
        const plat_volume_question& q = all[i].q;
        ASSERT_EQ(PLAT_OK, q.status) << all[i].path << " " << q.error;
        EXPECT_EQ(base + roots[i], all[i].root) << all[i].path;
        EXPECT_STREQ("tmpfs", all[i].type) << all[i].path;
        EXPECT_EQ(is_root[i], q.is_root) << all[i].path;
        struct statvfs figures;
        ASSERT_EQ(0, statvfs(all[i].root, &figures));
        EXPECT_EQ((int64_t)(figures.f_bavail * figures.f_frsize), q.free_bytes) << all[i].path;
        EXPECT_EQ((int64_t)(figures.f_blocks * figures.f_frsize), q.total_bytes) << all[i].path;
        EXPECT_EQ((int64_t)figures.f_ffree, q.free_inodes) << all[i].path;
        EXPECT_EQ((int64_t)figures.f_files, q.total_inodes) << all[i].path;
        uint64_t id = 0;
        for (const seen_mount& m : mounts)
            if (m.root == all[i].root)
                id = m.id;  // the last on that point
        EXPECT_EQ(id, q.id) << all[i].path;
    }
    EXPECT_EQ(1024 * 1024, all[0].q.total_bytes);
    EXPECT_EQ(100, all[0].q.total_inodes);
    EXPECT_EQ(3 * 1024 * 1024, all[3].q.total_bytes);  // the mount on top
    EXPECT_EQ(PLAT_NOT_FOUND, all[7].q.status);
    EXPECT_EQ((unsigned long)ENOENT, all[7].q.error);
    EXPECT_EQ(PLAT_NOT_FOUND, all[8].q.status);
    posix_end_probers();
    EXPECT_EQ(0, children());
}

// A root that does not fit its buffer is said not to fit, never cut; the
// figures without a root are asked all the same.
TEST(VolumesOnPosix, ARootThatDoesNotFitIsABadName)
{
    const char* base_text = private_volumes();
    if (base_text == nullptr)
        GTEST_SKIP() << "needs root, to mount tmpfs volumes in a namespace of its own";
    std::string base = base_text;
    make_volume(base + "/a-rather-long-mount-point-name", "size=1m");
    plat_set_time_limit(20, nullptr);
    std::vector<asked> all(1);
    all[0].path = base + "/a-rather-long-mount-point-name";
    ask_all(&all, base.size() + 10);
    EXPECT_EQ(PLAT_BAD_NAME, all[0].q.status);
    EXPECT_EQ((unsigned long)ENAMETOOLONG, all[0].q.error);

    plat_volume_question q;
    memset(&q, 0, sizeof q);
    q.path = all[0].path.c_str();
    ask_in_one_sitting(&q, 1);
    EXPECT_EQ(PLAT_OK, q.status);
    EXPECT_EQ(1024 * 1024, q.total_bytes);
}

}  // namespace
