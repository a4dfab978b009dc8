// Path texts and volume queries over the fake platform.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "platform/fake/fake.h"
#include "platform/platform.h"
#include "volume/volume.h"

namespace {

class Volume : public ::testing::Test {
protected:
    void SetUp() override { fake_reset(); }
};

TEST(PathText, DirectoryPart)
{
    struct {
        const char *path, *expected;
    } cases[] = {
        {"c:\\", "c:\\"},
        {"c:\\dir\\", "c:\\dir"},
        {"c:\\dir\\file.txt", "c:\\dir"},
        {"c:\\file", "c:\\"},
        {"c:/dir/", "c:/dir"},
        {"c:/", "c:/"},
        {"x:", "x:"},
        {"c:file", "c:file"},
        {"file", ""},
        {".", "."},
        {"..", ".."},
        {".\\", "."},
        {"\\", "\\"},
        {"/", "/"},
        {"\\\\", ""},
        {"\\\\server\\share\\", "\\\\server\\share"},
        {"\\\\server\\share", "\\\\server"},
        {"\\\\server", ""},
        {"\\\\?\\c:\\dir\\", "\\\\?\\c:\\dir"},
        {"\\\\?\\c:\\", "\\\\?\\c:"},
        {"c:\\dir/file", "c:\\"},  // the last backslash wins over a later slash
        {"dir\\\\", "dir"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[261];
        memset(out, 'x', sizeof out);
        EXPECT_STREQ(c.expected, directory_part(c.path, out, 260)) << c.path;
    }
}

TEST(PathText, DirectoryPartLengthEdge)
{
    char out[261];
    std::string at_limit = "c:\\" + std::string(254, 'a') + "\\b";  // 259 characters
    EXPECT_EQ(259u, at_limit.size());
    EXPECT_EQ("c:\\" + std::string(254, 'a'), directory_part(at_limit.c_str(), out, 260));
    std::string too_long = at_limit + "c";  // 260 characters
    EXPECT_STREQ("", directory_part(too_long.c_str(), out, 260));
    EXPECT_STREQ("", directory_part(nullptr, out, 260));
}

TEST(PathText, AppendSeparator)
{
    struct {
        const char *path, *expected;
    } cases[] = {
        {"c:\\dir", "c:\\dir\\"}, {"c:", "c:"},         {"1:", "1:"},       {"c:\\dir\\", "c:\\dir\\"},
        {"c:/dir/", "c:/dir/"},   {"file", "file\\"},   {"", ""},           {"\\\\?\\e:", "\\\\?\\e:\\"},
    };
    for (const auto& c : cases) {
        char path[16];
        strcpy(path, c.path);
        EXPECT_STREQ(c.expected, append_separator(path, '\\')) << c.path;
    }
    EXPECT_EQ(nullptr, append_separator(nullptr, '\\'));
}

TEST_F(Volume, FullPath)
{
    char out[path_limit + 1];
    strcpy(out, "untouched");
    EXPECT_STREQ("untouched", full_path("", out));
    EXPECT_STREQ("untouched", full_path(nullptr, out));
    EXPECT_STREQ("C:\\work\\data", full_path("data", out));
    std::string fits(path_limit - 8, 'a');  // 'C:\work\' and the name
    EXPECT_EQ("C:\\work\\" + fits, full_path(fits.c_str(), out));
    std::string too_long = fits + "a";
    EXPECT_STREQ("", full_path(too_long.c_str(), out));
}

TEST_F(Volume, DriveNumbersThatNameNoDrive)
{
    fake_add_volume("C:", 5000, 6000, 9000);
    for (int number : {0, 27, 64, 91, -5, 97, 127, -128}) {
        EXPECT_EQ(-1, drive_free_bytes((int8_t)number)) << number;
        EXPECT_EQ(0.0, drive_free_mib((int8_t)number)) << number;
        EXPECT_EQ(0.0, drive_free_gib((int8_t)number)) << number;
    }
    EXPECT_STREQ("", fake_disk_queries());
    EXPECT_EQ(5000, drive_free_bytes(3));
    EXPECT_EQ(5000, drive_free_bytes(67));
    EXPECT_EQ(5000, drive_free_bytes(26 + 64 - 23));  // 'C' again, by its code
    EXPECT_STREQ("C:\\|C:\\|C:\\|", fake_disk_queries());
    EXPECT_EQ(-1, drive_free_bytes(26 + 1));
}

TEST_F(Volume, DriveWithoutMedium)
{
    fake_add_volume("C:", 5000, 6000, 9000);
    EXPECT_EQ(0, drive_free_bytes(4));
    EXPECT_EQ(0.0, drive_free_mib(4));
    EXPECT_EQ(0.0, drive_free_gib(4));
    EXPECT_STREQ("D:\\|D:\\|D:\\|", fake_disk_queries());
}

TEST_F(Volume, DriveFiguresInUnits)
{
    struct {
        int64_t bytes;
        double mib, gib;
    } cases[] = {
        {1048575, 0.0, 0.001},
        {3145729, 3.0, 0.003},
        {1610612736, 1536.0, 1.5},
        {1074790400, 1025.0, 1.001},
        {536871, 0.0, 0.001},
        {536870, 0.0, 0.0},      // 0.00049999... GiB rounds down
        {67108864, 64.0, 0.063},  // exactly 0.0625 GiB rounds half up
    };
    for (const auto& c : cases) {
        fake_reset();
        fake_add_volume("E:", c.bytes, 0, 0);
        EXPECT_EQ(c.mib, drive_free_mib(5)) << c.bytes;
        EXPECT_EQ(c.gib, drive_free_gib(5)) << c.bytes;
    }
}

TEST_F(Volume, UserQuotaAndClusterFallback)
{
    fake_add_volume("C:", 1000, 5000, 9000);
    EXPECT_EQ(1000, drive_free_bytes(3));  // the bytes available to the caller
    fake_force(FAKE_DISK_FREE_USER, PLAT_MISSING);
    const int64_t six_gib = 6LL << 30;
    fake_add_volume("D:", 0, six_gib, six_gib * 2);
    EXPECT_EQ(six_gib, drive_free_bytes(4));
    EXPECT_EQ(6144.0, drive_free_mib(4));
    EXPECT_EQ(6.0, drive_free_gib(4));
    fake_force(FAKE_DISK_FREE_USER, PLAT_NOT_FOUND);
    EXPECT_EQ(0, drive_free_bytes(4));  // a failed call is not retried another way
}

TEST_F(Volume, OneQuestionAboutThePathAsGiven)
{
    struct {
        const char* path;
        uint64_t free_bytes, size_bytes;
    } cases[] = {
        {"c:\\data\\", 100, 1000},
        {"c:\\", 100, 1000},
        {"\\\\server\\share\\", 200, 2000},
        {"c:\\data\\file.txt", 100, 1000},
        {"c:\\mnt", 300, 3000},  // a mount point: its own volume
        {"c:\\mnt\\", 300, 3000},
    };
    for (const auto& c : cases) {
        fake_reset();
        fake_add_volume("c:", 0, 100, 1000);
        fake_add_volume("\\\\server", 0, 200, 2000);
        fake_add_volume("c:\\mnt", 0, 300, 3000);
        uint64_t free_bytes = 1, size_bytes = 1;
        EXPECT_EQ(volume_answered, path_space(c.path, &free_bytes, &size_bytes)) << c.path;
        EXPECT_EQ(c.free_bytes, free_bytes) << c.path;
        EXPECT_EQ(c.size_bytes, size_bytes) << c.path;
        // Both figures come from one question, about the path itself.
        EXPECT_EQ(std::string(c.path) + "|", fake_disk_queries());
        EXPECT_STREQ("", fake_errors());
    }
}

TEST_F(Volume, QuestionsSayWhatTheyCameTo)
{
    fake_add_volume("C:", 0, 100, 1000);
    uint64_t free_bytes = 1, size_bytes = 1;
    EXPECT_EQ(volume_not_found, path_space(nullptr, &free_bytes, &size_bytes));
    EXPECT_EQ(volume_not_found, path_space("", &free_bytes, &size_bytes));
    EXPECT_EQ(0u, free_bytes + size_bytes);
    EXPECT_STREQ("", fake_disk_queries());

    // A refusal is told, once per question; a place that is not there is
    // no refusal, and a name the system cannot take is told as such.
    struct {
        int status;
        int result;
        const char* told;
    } cases[] = {
        {PLAT_FAILED, volume_refused, "Drovek: 'c:\\x': error 5\n"},
        {PLAT_NOT_FOUND, volume_not_found, ""},
        {PLAT_BAD_NAME, volume_not_found, "Drovek: 'c:\\x': error 5\n"},
        {PLAT_MISSING, volume_refused, "Drovek: 'c:\\x': the system has no call to ask with\n"},
    };
    for (const auto& c : cases) {
        fake_reset();
        fake_add_volume("C:", 0, 100, 1000);
        fake_set_last_error(5);
        fake_force(FAKE_VOLUME_SPACE, c.status);
        EXPECT_EQ(c.result, path_space("c:\\x", &free_bytes, &size_bytes)) << c.status;
        EXPECT_EQ(0u, free_bytes) << c.status;
        EXPECT_EQ(0u, size_bytes) << c.status;
        EXPECT_EQ(0, path_free_bytes("c:\\x")) << c.status;
        EXPECT_EQ(0, path_size_bytes("c:\\x")) << c.status;
        EXPECT_EQ(std::string(c.told) + c.told + c.told, fake_errors()) << c.status;
        EXPECT_EQ(0u, fake_output_length());
    }
}

TEST_F(Volume, NeverAnotherPlace)
{
    // A path longer than the system takes is refused, and no other place
    // (the current directory's volume) is answered for instead.
    fake_add_volume("C:", 0, 500, 1000);
    std::string too_long = "c:\\" + std::string(plat_path_max, 'a');
    uint64_t free_bytes = 1, size_bytes = 1;
    EXPECT_EQ(volume_not_found, path_space(too_long.c_str(), &free_bytes, &size_bytes));
    EXPECT_EQ(0u, free_bytes);
    EXPECT_EQ(0u, size_bytes);
    EXPECT_EQ("Drovek: '" + too_long + "': error 36\n", fake_errors());
}

TEST_F(Volume, PathExists)
{
    fake_add_path("c:\\data", 1);
    EXPECT_NE(0, path_exists("c:\\data"));
    EXPECT_NE(0, path_exists("c:\\data"));  // the same answer twice in a row
    EXPECT_EQ(volume_answered, path_status("c:\\data"));
    EXPECT_EQ(0, path_exists("c:\\nothing"));
    EXPECT_EQ(volume_not_found, path_status("c:\\nothing"));
    fake_force(FAKE_PATH_EXISTS, PLAT_MISSING);
    EXPECT_EQ(0, path_exists("c:\\data"));  // no existence test: nothing exists
    EXPECT_EQ(volume_not_found, path_status("c:\\data"));
    EXPECT_STREQ("", fake_errors());
    fake_set_last_error(13);
    fake_force(FAKE_PATH_EXISTS, PLAT_FAILED);
    EXPECT_EQ(0, path_exists("c:\\data"));  // the system cannot tell: told
    EXPECT_STREQ("Drovek: 'c:\\data': error 13\n", fake_errors());
    EXPECT_EQ(volume_refused, path_status("c:\\data"));
}

TEST_F(Volume, DriveRefusals)
{
    int64_t free_bytes = 5;
    fake_set_last_error(21);
    fake_force(FAKE_DISK_FREE_USER, PLAT_FAILED);
    EXPECT_EQ(volume_refused, drive_space(4, &free_bytes));
    EXPECT_EQ(0, free_bytes);
    EXPECT_EQ(0, drive_free_bytes(4));
    EXPECT_STREQ("Drovek: 'D:\\': error 21\nDrovek: 'D:\\': error 21\n", fake_errors());
    fake_reset();
    EXPECT_EQ(volume_not_found, drive_space(4, &free_bytes));  // a drive that is not there: silent
    EXPECT_EQ(0, free_bytes);
    EXPECT_EQ(volume_not_found, drive_space(0, &free_bytes));  // a number that names no drive
    EXPECT_EQ(-1, free_bytes);
    EXPECT_STREQ("", fake_errors());
}

// A percentage needs the size of the same moment: one question gives both,
// through the caller's call or, where the system has none, the cluster
// figures. Nothing answered leaves no size behind.
TEST_F(Volume, DriveFiguresFromOneQuestion)
{
    fake_add_volume("C:", 1000, 5000, 9000);
    fake_add_volume("D:", 0, 6000, 8000);
    uint64_t free_bytes = 5, size_bytes = 5;
    EXPECT_EQ(volume_answered, drive_figures(3, &free_bytes, &size_bytes));
    EXPECT_EQ(1000u, free_bytes);
    EXPECT_EQ(9000u, size_bytes);
    EXPECT_STREQ("C:\\|", fake_disk_queries());
    fake_force(FAKE_DISK_FREE_USER, PLAT_MISSING);
    EXPECT_EQ(volume_answered, drive_figures(4, &free_bytes, &size_bytes));
    EXPECT_EQ(6000u, free_bytes);
    EXPECT_EQ(8000u, size_bytes);
    fake_force(FAKE_DISK_FREE_USER, PLAT_OK);
    EXPECT_EQ(volume_not_found, drive_figures(5, &free_bytes, &size_bytes));
    EXPECT_EQ(0u, free_bytes);
    EXPECT_EQ(0u, size_bytes);
    fake_force(FAKE_DISK_FREE_USER, PLAT_FAILED);
    size_bytes = 5;
    EXPECT_EQ(volume_refused, drive_figures(3, &free_bytes, &size_bytes));
    EXPECT_EQ(0u, free_bytes);
    EXPECT_EQ(0u, size_bytes);
}

}  // namespace
