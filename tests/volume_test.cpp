// Path texts and volume queries over the fake platform.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "platform/fake.h"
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
    char out[261];
    strcpy(out, "untouched");
    EXPECT_STREQ("untouched", full_path("", out));
    EXPECT_STREQ("untouched", full_path(nullptr, out));
    EXPECT_STREQ("C:\\work\\data", full_path("data", out));
    std::string long_name(260, 'a');
    EXPECT_STREQ("", full_path(long_name.c_str(), out));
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
    fake_force(FAKE_DISK_FREE_USER, PLAT_FAILED);
    EXPECT_EQ(0, drive_free_bytes(4));  // a failed call is not retried another way
}

TEST_F(Volume, PathQueryTexts)
{
    fake_add_volume("c:", 0, 100, 1000);
    fake_add_volume("\\\\server", 0, 200, 2000);
    fake_add_volume("c:\\mnt", 0, 300, 3000);
    fake_add_path("c:\\data", 1);
    fake_add_path("c:\\mnt", 1);
    fake_add_path("c:\\data\\file.txt", 0);
    struct {
        const char* path;
        int64_t free_bytes;
        const char* free_query;
        int64_t size_bytes;
        const char* size_query;
    } cases[] = {
        {"c:\\data\\", 100, "c:\\data|", 1000, "c:\\data\\|"},
        {"c:\\", 100, "c:\\|", 1000, "c:\\|"},
        {"\\\\server\\share\\", 200, "\\\\server\\share\\|", 2000, "\\\\server\\share\\|"},
        {"c:\\data\\file.txt", 100, "c:\\data|", 1000, "c:\\data\\file.txt|"},
        // A directory named without a trailing separator is asked about
        // itself: a mount point reports its own volume, not its parent's.
        {"c:\\mnt", 300, "c:\\mnt|", 3000, "c:\\mnt|"},
        {"c:\\data", 100, "c:\\data|", 1000, "c:\\data|"},
        {"c:\\mnt\\", 300, "c:\\mnt|", 3000, "c:\\mnt\\|"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.free_bytes, path_free_bytes(c.path)) << c.path;
        std::string free_query = fake_disk_queries();
        EXPECT_EQ(c.size_bytes, path_size_bytes(c.path)) << c.path;
        std::string both = fake_disk_queries();
        EXPECT_EQ(std::string(c.free_query), free_query.substr(free_query.size() - strlen(c.free_query)))
            << c.path;
        EXPECT_EQ(std::string(c.size_query), both.substr(both.size() - strlen(c.size_query))) << c.path;
    }
}

TEST_F(Volume, PathQueryFailures)
{
    fake_add_volume("C:", 0, 100, 1000);
    EXPECT_EQ(0, path_free_bytes(nullptr));
    EXPECT_EQ(0, path_free_bytes(""));
    EXPECT_EQ(0, path_size_bytes(nullptr));
    EXPECT_EQ(0, path_size_bytes(""));
    EXPECT_STREQ("", fake_disk_queries());

    fake_force(FAKE_FULL_PATH, PLAT_FAILED);
    EXPECT_EQ(0, path_size_bytes("c:\\x"));  // the empty text is queried and fails
    fake_force(FAKE_FULL_PATH, PLAT_OK);

    fake_force(FAKE_DISK_SPACE, PLAT_MISSING);
    EXPECT_EQ(0, path_free_bytes("c:\\"));
    EXPECT_EQ(0, path_size_bytes("c:\\"));
    fake_force(FAKE_DISK_SPACE, PLAT_FAILED);
    EXPECT_EQ(0, path_free_bytes("c:\\"));
    EXPECT_EQ(0, path_size_bytes("c:\\"));
}

TEST_F(Volume, FreeFallsBackToTheCurrentDirectory)
{
    fake_add_volume("C:", 0, 500, 1000);
    fake_add_volume("C:\\work", 0, 700, 1000);
    std::string long_name(300, 'a');
    EXPECT_EQ(500, path_free_bytes(long_name.c_str()));
    EXPECT_STREQ("C:\\|", fake_disk_queries());  // the directory part of C:\work
}

TEST_F(Volume, PathExists)
{
    fake_add_path("c:\\data", 1);
    EXPECT_NE(0, path_exists("c:\\data"));
    EXPECT_NE(0, path_exists("c:\\data"));  // the same answer twice in a row
    EXPECT_EQ(0, path_exists("c:\\nothing"));
    fake_force(FAKE_PATH_EXISTS, PLAT_MISSING);
    EXPECT_EQ(0, path_exists("c:\\data"));  // no existence test: nothing exists
}

}  // namespace
