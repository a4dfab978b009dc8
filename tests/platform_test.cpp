// The real platform layer of the system the test runs on: Win32 under
// Wine for Drovek.exe's tests, the POSIX layer for drovek's.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace {

const char* const probe_directory = "drovek-platform-probe.dir";

class RealPlatform : public ::testing::Test {
protected:
    // Tests may run at once in one directory: each has a probe of its own.
    std::string probe_name = std::string("drovek-probe-") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    const char* probe_file = probe_name.c_str();

    void SetUp() override
    {
        FILE* f = fopen(probe_file, "w");
        ASSERT_NE(nullptr, f);
        fputs("probe", f);
        fclose(f);
    }
    void TearDown() override { remove(probe_file); }
};

int is_absolute(const char* path)
{
    return path[0] == '/' || (path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
}

TEST_F(RealPlatform, Existence)
{
    EXPECT_NE(0, plat_path_exists(probe_file));
    EXPECT_EQ(0, plat_directory_exists(probe_file));
    EXPECT_NE(0, plat_path_exists("."));
    EXPECT_NE(0, plat_directory_exists("."));
    EXPECT_EQ(0, plat_path_exists("drovek-no-such-file"));
    EXPECT_EQ(0, plat_path_exists(""));
    EXPECT_NE(0, plat_path_exists("c:\\"));
    // The temporary-location probe finds directories, not files.
    std::filesystem::create_directory(probe_directory);
    EXPECT_NE(0, plat_find_directory(probe_directory));
    EXPECT_EQ(0, plat_find_directory(probe_file));
    EXPECT_EQ(0, plat_find_directory("drovek-no-such-directory"));
    std::filesystem::remove(probe_directory);
}

TEST_F(RealPlatform, FullPath)
{
    char out[261];
    ASSERT_EQ(PLAT_OK, plat_full_path(probe_file, out, 260));
    EXPECT_TRUE(is_absolute(out)) << out;
    std::string resolved = out;
    EXPECT_EQ(probe_file, resolved.substr(resolved.size() - strlen(probe_file)));
    EXPECT_NE(0, plat_path_exists(out));

    ASSERT_EQ(PLAT_OK, plat_full_path("c:\\", out, 260));
    EXPECT_NE(0, plat_directory_exists(out)) << out;
    ASSERT_EQ(PLAT_OK, plat_full_path("\\\\server\\share\\", out, 260));
    EXPECT_STREQ("\\\\server\\share\\", out);  // network paths stay as they are

    std::string long_name(300, 'a');
    strcpy(out, "x");
    EXPECT_EQ(PLAT_FAILED, plat_full_path(long_name.c_str(), out, 260));
    EXPECT_STREQ("", out);
    // Exactly at the edge: a form of 259 characters fits, 260 does not.
    ASSERT_EQ(PLAT_OK, plat_full_path(".", out, 260));
    size_t base = strlen(out) + 1;
    std::string fits(259 - base, 'b'), too_long(260 - base, 'b');
    EXPECT_EQ(PLAT_OK, plat_full_path(fits.c_str(), out, 260));
    EXPECT_EQ(259u, strlen(out));
    EXPECT_EQ(PLAT_FAILED, plat_full_path(too_long.c_str(), out, 260));
    EXPECT_STREQ("", out);
}

TEST_F(RealPlatform, VolumeFigures)
{
    int64_t free_bytes = -1, total_bytes = -1, free_user = -1;
    ASSERT_EQ(PLAT_OK, plat_disk_space("c:\\", &free_bytes, &total_bytes));
    EXPECT_GT(total_bytes, 0);
    EXPECT_GE(free_bytes, 0);
    EXPECT_LE(free_bytes, total_bytes);
    ASSERT_EQ(PLAT_OK, plat_disk_free_user("C:\\", &free_user));
    EXPECT_GE(free_user, 0);
    EXPECT_LE(free_user, total_bytes);

    // A drive letter with nothing behind it fails; nothing is made up.
    EXPECT_EQ(PLAT_FAILED, plat_disk_free_user("Q:\\", &free_user));
    EXPECT_EQ(PLAT_FAILED, plat_disk_space("Q:\\", &free_bytes, &total_bytes));
    EXPECT_EQ(PLAT_FAILED, plat_disk_space("", &free_bytes, &total_bytes));
}

TEST_F(RealPlatform, DriveLettersWherePathsBeginWithASlash)
{
    if (!plat_slash_is_path())
        GTEST_SKIP() << "drive letters are the system's own here";
    // Drive C: is the root file system, however the path is written.
    int64_t a_free = 0, a_total = 0, b_free = 0, b_total = 0;
    ASSERT_EQ(PLAT_OK, plat_disk_space("/", &a_free, &a_total));
    ASSERT_EQ(PLAT_OK, plat_disk_space("c:\\", &b_free, &b_total));
    EXPECT_EQ(a_total, b_total);
    EXPECT_EQ(PLAT_OK, plat_disk_space("\\\\?\\C:\\", &b_free, &b_total));
    EXPECT_EQ(a_total, b_total);
    EXPECT_NE(0, plat_directory_exists("c:\\tmp"));
    EXPECT_NE(0, plat_directory_exists("C:/tmp/"));
    EXPECT_NE(0, plat_directory_exists("\\\\?\\c:\\tmp"));
    EXPECT_EQ(0, plat_directory_exists("d:\\tmp"));
    EXPECT_EQ(0, plat_path_exists("\\\\server\\share"));
    EXPECT_EQ(PLAT_FAILED, plat_disk_space("\\\\server\\share\\", &b_free, &b_total));

    char out[261];
    ASSERT_EQ(PLAT_OK, plat_full_path("c:\\tmp\\x\\..\\y\\", out, 260));
    EXPECT_STREQ("/tmp/y/", out);  // resolved, the trailing separator kept
    ASSERT_EQ(PLAT_OK, plat_full_path("/tmp//./z", out, 260));
    EXPECT_STREQ("/tmp/z", out);
    ASSERT_EQ(PLAT_OK, plat_full_path("d:\\data", out, 260));
    EXPECT_STREQ("d:\\data", out);  // a drive with no medium keeps its name
}

TEST(RealOutput, WritesBytesAsGiven)
{
    EXPECT_EQ(PLAT_OK, plat_write_out("", 0));
    EXPECT_EQ(0, plat_env_defined("DROVEK_SURELY_UNDEFINED_VARIABLE"));
}

}  // namespace
