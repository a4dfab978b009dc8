// The Windows layer's reading of the system's errors, which Wine cannot
// make every call give (a server that cannot be reached, above all), and
// its volumes: how roots are named and told apart, and that every mounted
// volume it lists answers for itself.
#include <gtest/gtest.h>

#include <string.h>
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32.h"
#include "sitting.h"

namespace {

TEST(Win32Errors, WhatEachErrorComesTo)
{
    // Not found leads to exit 2; a refusal to exit 1 with the system's
    // reason: a server that has gone is not a share that does not exist.
    const struct {
        unsigned long error;
        int status;
    } rows[] = {
        {ERROR_FILE_NOT_FOUND, PLAT_NOT_FOUND},          // 2
        {ERROR_PATH_NOT_FOUND, PLAT_NOT_FOUND},          // 3
        {ERROR_INVALID_DRIVE, PLAT_NOT_FOUND},           // 15
        {ERROR_BAD_NET_NAME, PLAT_NOT_FOUND},            // 67
        {ERROR_DIRECTORY, PLAT_NOT_FOUND},               // 267
        {ERROR_INVALID_NAME, PLAT_BAD_NAME},             // 123
        {ERROR_BAD_PATHNAME, PLAT_BAD_NAME},             // 161
        {ERROR_FILENAME_EXCED_RANGE, PLAT_BAD_NAME},     // 206
        {ERROR_NO_UNICODE_TRANSLATION, PLAT_BAD_NAME},   // 1113
        {ERROR_BAD_NETPATH, PLAT_FAILED},                // 53
        {ERROR_ACCESS_DENIED, PLAT_FAILED},              // 5
        {ERROR_NOT_READY, PLAT_FAILED},                  // 21
        {ERROR_NETNAME_DELETED, PLAT_FAILED},            // 64
        {ERROR_OPERATION_ABORTED, PLAT_FAILED},          // 995
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.status, win_status_of_error(row.error)) << row.error;
}

// Wine answers a volume path as 'M:\inner' or '\\?\m:\', Windows as
// 'C:\mnt\x\': labels and comparisons need one form of each root.
TEST(Win32Volumes, RootForm)
{
    const struct {
        const wchar_t* given;
        const wchar_t* form;
    } rows[] = {
        {L"m:\\", L"M:\\"},
        {L"M:\\inner", L"M:\\inner\\"},
        {L"\\\\?\\m:\\", L"M:\\"},
        {L"\\\\?\\c:\\Mnt\\x\\", L"C:\\Mnt\\x\\"},
        {L"\\\\?\\UNC\\server\\share\\", L"\\\\server\\share\\"},
        {L"\\\\server\\share", L"\\\\server\\share\\"},
        {L"\\\\?\\Volume{d1}\\", L"\\\\?\\Volume{d1}\\"},
        {L"1:\\", L"1:\\"},
    };
    for (const auto& row : rows) {
        wchar_t out[64];
        ASSERT_EQ(utf_ok, win_root_form(row.given, out, 64)) << row.given;
        EXPECT_EQ(0, wcscmp(row.form, out)) << row.given << " became " << out;
    }
    // 'M:\inner\' takes 10 units: none is cut to fit.
    wchar_t out[10] = L"unchanged";
    EXPECT_EQ(utf_no_room, win_root_form(L"m:\\inner", out, 9));
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(utf_ok, win_root_form(L"m:\\inner", out, 10));
    EXPECT_EQ(0, wcscmp(L"M:\\inner\\", out));
}

TEST(Win32Volumes, WhichPathsNameTheirRoot)
{
    const struct {
        const wchar_t* full_path;
        const wchar_t* root;
        int is_root;
    } rows[] = {
        {L"M:\\", L"M:\\", 1},
        {L"m:", L"M:\\", 1},
        {L"\\\\?\\m:\\", L"M:\\", 1},
        {L"m:\\sub", L"M:\\", 0},
        {L"C:\\MNT\\Data", L"C:\\mnt\\data\\", 1},
        {L"C:\\mnt\\data\\", L"C:\\mnt\\data\\", 1},
        {L"C:\\mnt\\dat", L"C:\\mnt\\data\\", 0},
        {L"C:\\mnt\\data\\x", L"C:\\mnt\\data\\", 0},
        {L"C:\\mnt", L"C:\\mnt\\data\\", 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.is_root, win_names_root(row.full_path, row.root)) << row.full_path << " " << row.root;
}

// A drive letter that names nothing here, or 0 when every one is taken.
char letter_without_drive(void)
{
    DWORD drives = GetLogicalDrives();
    for (int i = 25; i >= 3; i--)
        if ((drives & (1u << i)) == 0)
            return (char)('A' + i);
    return 0;
}

TEST(Win32Volumes, IdWithoutVolumeName)
{
    // Where the system has no GUID name for a root, its text decides, in
    // either case.
    char letter = letter_without_drive();
    ASSERT_NE(0, letter);
    wchar_t upper[] = {(wchar_t)letter, L':', L'\\', 0};
    wchar_t lower[] = {(wchar_t)(letter - 'A' + 'a'), L':', L'\\', 0};
    wchar_t other[] = {(wchar_t)(letter == 'Z' ? 'Y' : letter + 1), L':', L'\\', 0};
    EXPECT_EQ(win_root_id(upper, upper), win_root_id(lower, lower));
    EXPECT_NE(win_root_id(upper, upper), win_root_id(other, other));
}

struct listed_mount {
    char root[MAX_PATH];
    char type[MAX_PATH];
    uint64_t id;
};

struct mount_list {
    listed_mount mounts[64];
    int count;
};

int keep_mount(const plat_mount* mount, void* context)
{
    mount_list* list = (mount_list*)context;
    if (list->count == 64)
        return 1;
    listed_mount* kept = &list->mounts[list->count++];
    snprintf(kept->root, sizeof kept->root, "%s", mount->root);
    snprintf(kept->type, sizeof kept->type, "%s", mount->type);
    kept->id = mount->id;
    EXPECT_EQ(0, mount->no_blocks) << mount->root;
    return 0;
}

// Questions with root asked, all in one call.
struct root_questions {
    plat_volume_question q[80];
    char root[80][MAX_PATH];
    char type[80][MAX_PATH];
    int count;
};

void add_question(root_questions* asked, const char* path)
{
    int i = asked->count++;
    memset(&asked->q[i], 0, sizeof asked->q[i]);
    asked->q[i].path = path;
    asked->q[i].root = asked->root[i];
    asked->q[i].root_size = MAX_PATH;
    asked->q[i].type = asked->type[i];
    asked->q[i].type_size = MAX_PATH;
}

// Asked on the calling thread without a time limit, on workers with one.
class Win32VolumesWithLimit : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { plat_set_time_limit(GetParam(), nullptr); }
    void TearDown() override { plat_set_time_limit(0, nullptr); }
};

INSTANTIATE_TEST_SUITE_P(Limits, Win32VolumesWithLimit, ::testing::Values(0, 60));

TEST_P(Win32VolumesWithLimit, EveryMountAnswersForItself)
{
    static mount_list list;
    list.count = 0;
    ASSERT_EQ(PLAT_OK, plat_each_mount(keep_mount, &list));
    ASSERT_LT(list.count, 64);
    // Paths on drive C: name its root and id, and only the root itself is
    // the root; a bare drive is its root, not its current directory.
    const struct {
        const char* path;
        int is_root;
    } on_c[] = {{"c:", 1}, {"c:\\", 1}, {"C:\\windows", 0}, {"c:\\windows\\..\\", 1}, {"\\\\?\\c:\\windows", 0}};
    static root_questions asked;
    asked.count = 0;
    for (int i = 0; i < list.count; i++)
        add_question(&asked, list.mounts[i].root);
    for (const auto& row : on_c)
        add_question(&asked, row.path);
    ask_in_one_sitting(asked.q, asked.count);

    int drive_c = -1;
    for (int i = 0; i < list.count; i++) {
        const listed_mount& mount = list.mounts[i];
        if (strcmp(mount.root, "C:\\") == 0)
            drive_c = i;
        const plat_volume_question& q = asked.q[i];
        ASSERT_EQ(PLAT_OK, q.status) << mount.root << " error " << q.error;
        EXPECT_STREQ(mount.root, asked.root[i]);
        EXPECT_STREQ(mount.type, asked.type[i]) << mount.root;
        EXPECT_EQ(mount.id, q.id) << mount.root;
        EXPECT_EQ(1, q.is_root) << mount.root;
        EXPECT_GT(q.total_bytes, 0) << mount.root;
        EXPECT_EQ(0, q.total_inodes);
        for (int j = 0; j < i; j++)
            EXPECT_STRNE(mount.root, list.mounts[j].root) << "listed twice";
    }
    ASSERT_NE(-1, drive_c) << "drive C: was not listed";
    EXPECT_STRNE("", list.mounts[drive_c].type);
    for (int i = 0; i < (int)(sizeof on_c / sizeof on_c[0]); i++) {
        const plat_volume_question& q = asked.q[list.count + i];
        ASSERT_EQ(PLAT_OK, q.status) << on_c[i].path << " error " << q.error;
        EXPECT_STREQ("C:\\", asked.root[list.count + i]) << on_c[i].path;
        EXPECT_EQ(list.mounts[drive_c].id, q.id) << on_c[i].path;
        EXPECT_EQ(on_c[i].is_root, q.is_root) << on_c[i].path;
    }
}

TEST_P(Win32VolumesWithLimit, QuestionsWithoutAnAnswer)
{
    char letter = letter_without_drive();
    ASSERT_NE(0, letter);
    char no_drive[] = {letter, ':', '\\', 0};
    const struct {
        const char* path;
        int status;
        unsigned long error;
    } rows[] = {
        {"C:\\drovek-nowhere", PLAT_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {"C:\\drovek-nowhere\\deeper", PLAT_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {no_drive, PLAT_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {"c:\\\xff", PLAT_BAD_NAME, ERROR_NO_UNICODE_TRANSLATION},
    };
    plat_volume_question questions[4];
    memset(questions, 0, sizeof questions);
    for (int i = 0; i < 4; i++) {
        questions[i].path = rows[i].path;
        questions[i].free_bytes = 1;
    }
    ask_in_one_sitting(questions, 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(rows[i].status, questions[i].status) << rows[i].path;
        EXPECT_EQ(rows[i].error, questions[i].error) << rows[i].path;
        EXPECT_EQ(0, questions[i].free_bytes) << rows[i].path;
    }

    // A root that does not fit the caller's buffer is refused, not cut.
    char root[3] = "xx";
    plat_volume_question small;
    memset(&small, 0, sizeof small);
    small.path = "c:\\";
    small.root = root;
    small.root_size = sizeof root;
    ask_in_one_sitting(&small, 1);
    EXPECT_EQ(PLAT_FAILED, small.status);
    EXPECT_EQ((unsigned long)ERROR_INSUFFICIENT_BUFFER, small.error);
    EXPECT_STREQ("", root);
}

}  // namespace
