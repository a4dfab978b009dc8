// Path texts and volume questions over the fake platform.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "platform/fake/fake.h"
#include "platform/platform.h"
#include "volume/volume.h"

namespace {

// The free bytes drive_figures gives for a drive number, and -1 for a
// number that names no drive, as the query takes them.
int64_t free_on(int number)
{
    uint64_t free_bytes = 5, size_bytes = 5;
    drive_figures((int8_t)number, &free_bytes, &size_bytes);
    return names_drive((int8_t)number) ? (int64_t)free_bytes : -1;
}

class Volume : public ::testing::Test {
protected:
    void SetUp() override { fake_reset(); }
};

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

TEST_F(Volume, DriveNumbersThatNameNoDrive)
{
    fake_add_volume("C:", 5000, 6000, 9000);
    for (int number : {0, 27, 64, 91, -5, 97, 127, -128})
        EXPECT_EQ(-1, free_on(number)) << number;
    EXPECT_STREQ("", fake_space_questions());
    EXPECT_EQ(5000, free_on(3));
    EXPECT_EQ(5000, free_on(67));
    EXPECT_EQ(5000, free_on(26 + 64 - 23));  // 'C' again, by its code
    EXPECT_STREQ("C:\\|C:\\|C:\\|", fake_space_questions());
    EXPECT_EQ(-1, free_on(26 + 1));
}

TEST_F(Volume, DriveWithoutMedium)
{
    fake_add_volume("C:", 5000, 6000, 9000);
    EXPECT_EQ(0, free_on(4));
    EXPECT_STREQ("D:\\|", fake_space_questions());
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
        EXPECT_EQ(c.mib, whole_mib(c.bytes)) << c.bytes;
        EXPECT_EQ(c.gib, rounded_gib(c.bytes)) << c.bytes;
    }
}

TEST_F(Volume, UserQuotaAndClusterFallback)
{
    fake_add_volume("C:", 1000, 5000, 9000);
    EXPECT_EQ(1000, free_on(3));  // the bytes available to the caller
    fake_force(FAKE_DISK_FREE_USER, PLAT_MISSING);
    const int64_t six_gib = 6LL << 30;
    fake_add_volume("D:", 0, six_gib, six_gib * 2);
    EXPECT_EQ(six_gib, free_on(4));
    fake_force(FAKE_DISK_FREE_USER, PLAT_NOT_FOUND);
    EXPECT_EQ(0, free_on(4));  // a failed call is not retried another way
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
        EXPECT_EQ(std::string(c.path) + "|", fake_space_questions());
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
    EXPECT_STREQ("", fake_space_questions());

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
        EXPECT_EQ(c.told, std::string(fake_errors())) << c.status;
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
    EXPECT_EQ(volume_answered, path_status("c:\\data"));
    EXPECT_EQ(volume_answered, path_status("c:\\data"));  // the same answer twice in a row
    EXPECT_EQ(volume_not_found, path_status("c:\\nothing"));
    fake_force(FAKE_PATH_EXISTS, PLAT_MISSING);
    EXPECT_EQ(volume_not_found, path_status("c:\\data"));  // no existence test: nothing exists
    EXPECT_STREQ("", fake_errors());
    fake_set_last_error(13);
    fake_force(FAKE_PATH_EXISTS, PLAT_FAILED);
    EXPECT_EQ(volume_refused, path_status("c:\\data"));  // the system cannot tell: told
    EXPECT_STREQ("Drovek: 'c:\\data': error 13\n", fake_errors());
}

TEST_F(Volume, DriveRefusals)
{
    uint64_t free_bytes = 5, size_bytes = 5;
    fake_set_last_error(21);
    fake_force(FAKE_DISK_FREE_USER, PLAT_FAILED);
    EXPECT_EQ(volume_refused, drive_figures(4, &free_bytes, &size_bytes));
    EXPECT_EQ(0u, free_bytes);
    EXPECT_STREQ("Drovek: 'D:\\': error 21\n", fake_errors());
    fake_reset();
    EXPECT_EQ(volume_not_found, drive_figures(4, &free_bytes, &size_bytes));  // a drive that is not there: silent
    EXPECT_EQ(0u, free_bytes);
    EXPECT_EQ(volume_not_found, drive_figures(0, &free_bytes, &size_bytes));  // a number that names no drive
    EXPECT_EQ(0u, free_bytes);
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
    EXPECT_STREQ("C:\\|", fake_space_questions());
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
