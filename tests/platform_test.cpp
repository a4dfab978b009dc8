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
    EXPECT_EQ(PLAT_OK, plat_path_exists(probe_file));
    EXPECT_EQ(PLAT_OK, plat_path_exists("."));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_path_exists("drovek-no-such-file"));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_path_exists(""));
    EXPECT_EQ(PLAT_OK, plat_path_exists("c:\\"));
    // The temporary-location probe finds directories, not files.
    std::filesystem::create_directory(probe_directory);
    EXPECT_EQ(PLAT_OK, plat_find_directory(probe_directory));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_find_directory(probe_file));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_find_directory("drovek-no-such-directory"));
    std::filesystem::remove(probe_directory);
}

TEST_F(RealPlatform, FullPath)
{
    char out[plat_path_max + 1];
    ASSERT_EQ(PLAT_OK, plat_full_path(probe_file, out, sizeof out));
    EXPECT_TRUE(is_absolute(out)) << out;
    std::string resolved = out;
    EXPECT_EQ(probe_file, resolved.substr(resolved.size() - strlen(probe_file)));
    EXPECT_EQ(PLAT_OK, plat_path_exists(out));

    ASSERT_EQ(PLAT_OK, plat_full_path("c:\\", out, sizeof out));
    EXPECT_EQ(PLAT_OK, plat_find_directory(out)) << out;
    ASSERT_EQ(PLAT_OK, plat_full_path("\\\\server\\share\\", out, sizeof out));
    EXPECT_STREQ("\\\\server\\share\\", out);  // network paths stay as they are

    // Exactly at the edge of the caller's buffer: a form of 259 characters
    // fits 260 bytes, one of 260 does not and leaves the buffer empty.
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
    ASSERT_EQ(PLAT_OK, plat_volume_space("c:\\", &free_bytes, &total_bytes));
    EXPECT_GT(total_bytes, 0);
    EXPECT_GE(free_bytes, 0);
    EXPECT_LE(free_bytes, total_bytes);
    ASSERT_EQ(PLAT_OK, plat_disk_free_user("C:\\", &free_user));
    EXPECT_GE(free_user, 0);
    EXPECT_LE(free_user, total_bytes);
    // A file gives the figures of the volume that holds it.
    int64_t file_free = -1, file_total = -1;
    ASSERT_EQ(PLAT_OK, plat_volume_space(probe_file, &file_free, &file_total));
    EXPECT_GT(file_total, 0);
    EXPECT_LE(file_free, file_total);

    // A drive letter with nothing behind it is not found; nothing is made up.
    EXPECT_EQ(PLAT_NOT_FOUND, plat_disk_free_user("Q:\\", &free_user));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_volume_space("Q:\\", &free_bytes, &total_bytes));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_volume_space("drovek-no-such-file", &free_bytes, &total_bytes));
}

TEST_F(RealPlatform, PathsLongerThanTheSystemTakes)
{
    std::string too_long(plat_path_max + 1, 'a');
    int64_t free_bytes = 0, total_bytes = 0;
    EXPECT_EQ(PLAT_FAILED, plat_path_exists(too_long.c_str()));
    char reason[256];
    plat_error_text(plat_last_error(), reason, sizeof reason);
    EXPECT_STRNE("", reason);
    EXPECT_EQ(PLAT_FAILED, plat_volume_space(too_long.c_str(), &free_bytes, &total_bytes));
}

TEST_F(RealPlatform, DriveLettersWherePathsBeginWithASlash)
{
    if (!plat_slash_is_path())
        GTEST_SKIP() << "drive letters are the system's own here";
    // Drive C: is the root file system, however the path is written.
    int64_t a_free = 0, a_total = 0, b_free = 0, b_total = 0;
    ASSERT_EQ(PLAT_OK, plat_volume_space("/", &a_free, &a_total));
    ASSERT_EQ(PLAT_OK, plat_volume_space("c:\\", &b_free, &b_total));
    EXPECT_EQ(a_total, b_total);
    EXPECT_EQ(PLAT_OK, plat_volume_space("\\\\?\\C:\\", &b_free, &b_total));
    EXPECT_EQ(a_total, b_total);
    EXPECT_EQ(PLAT_OK, plat_find_directory("c:\\tmp"));
    EXPECT_EQ(PLAT_OK, plat_find_directory("C:/tmp/"));
    EXPECT_EQ(PLAT_OK, plat_find_directory("\\\\?\\c:\\tmp"));
    EXPECT_EQ(PLAT_OK, plat_find_directory("\\tmp"));  // every backslash is a separator
    EXPECT_EQ(PLAT_OK, plat_find_directory("c:"));      // the root, never the current directory
    EXPECT_EQ(PLAT_NOT_FOUND, plat_find_directory("d:\\tmp"));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_find_directory("d:"));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_path_exists("\\\\server\\share"));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_volume_space("\\\\server\\share\\", &b_free, &b_total));

    char out[plat_path_max + 1];
    ASSERT_EQ(PLAT_OK, plat_full_path("c:\\tmp\\x\\..\\y\\", out, sizeof out));
    EXPECT_STREQ("/tmp/y/", out);  // resolved, the trailing separator kept
    ASSERT_EQ(PLAT_OK, plat_full_path("/tmp//./z", out, sizeof out));
    EXPECT_STREQ("/tmp/z", out);
    ASSERT_EQ(PLAT_OK, plat_full_path("\\tmp\\w", out, sizeof out));
    EXPECT_STREQ("/tmp/w", out);
    ASSERT_EQ(PLAT_OK, plat_full_path("d:\\data", out, sizeof out));
    EXPECT_STREQ("d:\\data", out);  // a drive with no medium keeps its name
}

TEST(RealOutput, WritesBytesAsGiven)
{
    EXPECT_EQ(PLAT_OK, plat_write_out("", 0));
    EXPECT_EQ(PLAT_OK, plat_write_err("", 0));
    EXPECT_EQ(0, plat_env_defined("DROVEK_SURELY_UNDEFINED_VARIABLE"));
}

}  // namespace
