// The real platform layer of the system the test runs on: Win32 under
// Wine for Drovek.exe's tests, the POSIX layer for drovek's.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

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

// The codes the system gives as GetLastError.
const unsigned long error_access_denied = 5;
const unsigned long error_filename_exceeds_range = 206;
const unsigned long error_no_unicode_translation = 1113;

// Drive C: as the C++ library names it: '/' where drive C: is the root
// file system.
const char* library_drive_c(void)
{
    return plat_slash_is_path() ? "/" : "C:\\";
}

// Compares a question's figures with the C++ library's reading of the same
// volume (statvfs on POSIX, GetDiskFreeSpaceExW on Windows): the space
// available to the caller, never the free space that includes blocks kept
// in reserve, and the capacity. Other programs may write meanwhile, so the
// question is asked between two readings, again until those agree.
template <typename question_call>
void expect_library_figures(const std::filesystem::path& where, question_call question, bool with_total)
{
    for (int attempt = 0; attempt < 50; attempt++) {
        std::filesystem::space_info before = std::filesystem::space(where);
        int64_t free_bytes = -1, total_bytes = -1;
        ASSERT_EQ(PLAT_OK, question(&free_bytes, &total_bytes)) << where;
        std::filesystem::space_info after = std::filesystem::space(where);
        if (before.available != after.available)
            continue;
        EXPECT_EQ((int64_t)after.available, free_bytes) << where << " (" << after.free << " free in all)";
        if (with_total) {
            EXPECT_EQ((int64_t)after.capacity, total_bytes) << where;
        }
        return;
    }
    FAIL() << "the free space of " << where << " never held still";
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

TEST_F(RealPlatform, VolumeFigures)
{
    expect_library_figures(
        library_drive_c(), [](int64_t* f, int64_t* t) { return plat_volume_space("c:\\", f, t); }, true);
    expect_library_figures(
        library_drive_c(), [](int64_t* f, int64_t* t) { return plat_disk_free_user("C:\\", f, t); }, true);
    // A file gives the figures of the volume that holds it.
    const char* file = probe_file;
    expect_library_figures(
        ".", [file](int64_t* f, int64_t* t) { return plat_volume_space(file, f, t); }, true);

    // A drive letter with nothing behind it is not found; nothing is made up.
    int64_t free_bytes = -1, total_bytes = -1, free_user = -1, user_total = -1;
    EXPECT_EQ(PLAT_NOT_FOUND, plat_disk_free_user("Q:\\", &free_user, &user_total));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_volume_space("Q:\\", &free_bytes, &total_bytes));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_volume_space("drovek-no-such-file", &free_bytes, &total_bytes));
}

// Refused with the system's own reason, which the diagnostic then names.
TEST_F(RealPlatform, PathsLongerThanTheSystemTakes)
{
    const unsigned long too_long_error = plat_slash_is_path() ? ENAMETOOLONG : error_filename_exceeds_range;
    std::string too_long(plat_path_max + 1, 'a');
    int64_t free_bytes = 0, total_bytes = 0;
    EXPECT_EQ(PLAT_BAD_NAME, plat_path_exists(too_long.c_str()));
    EXPECT_EQ(too_long_error, plat_last_error());
    EXPECT_EQ(PLAT_BAD_NAME, plat_volume_space(too_long.c_str(), &free_bytes, &total_bytes));
    EXPECT_EQ(too_long_error, plat_last_error());
    if (plat_slash_is_path()) {
        char reason[256];
        plat_error_text(plat_last_error(), reason, sizeof reason);
        EXPECT_STREQ(strerror(ENAMETOOLONG), reason);
    }
}

// Where paths begin with a slash only: the Windows build does not run it.
class RealPlatformOnPosix : public RealPlatform {};

TEST_F(RealPlatformOnPosix, DriveLettersWherePathsBeginWithASlash)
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
    // A device path names a drive or nothing: never a path relative to here.
    std::filesystem::create_directories("UNC/server");
    EXPECT_EQ(PLAT_NOT_FOUND, plat_path_exists("\\\\?\\UNC\\server"));
    std::filesystem::remove_all("UNC");
    EXPECT_EQ(PLAT_NOT_FOUND, plat_volume_space("\\\\server\\share\\", &b_free, &b_total));
}

// Names made through the C++ library (on Windows by its UTF-16 calls) are
// found by their UTF-8 texts, and lie on the volume of the directory that
// holds them.
TEST_F(RealPlatform, NamesOutsideAscii)
{
    const char* const names[] = {"drovek-\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80",
                                 "drovek-\xe6\xbc\xa2\xe5\xad\x97", "drovek-\xf0\x9f\x98\x80 x"};
    int64_t here_free = 0, here_total = 0;
    ASSERT_EQ(PLAT_OK, plat_volume_space(".", &here_free, &here_total));
    for (const char* name : names) {
        std::filesystem::path path = std::filesystem::u8path(name);
        std::filesystem::create_directory(path);
        EXPECT_EQ(PLAT_OK, plat_path_exists(name)) << name;
        EXPECT_EQ(PLAT_OK, plat_find_directory(name)) << name;
        int64_t free_bytes = -1, total_bytes = -1;
        EXPECT_EQ(PLAT_OK, plat_volume_space(name, &free_bytes, &total_bytes)) << name;
        EXPECT_EQ(here_total, total_bytes) << name;
        std::filesystem::remove(path);
        EXPECT_EQ(PLAT_NOT_FOUND, plat_path_exists(name)) << name;
    }
}

// A directory whose absolute path has 300 characters, past the 260 of
// Windows' short paths: found and asked about plainly and relatively.
TEST_F(RealPlatform, DirectoryOfThreeHundredCharacters)
{
    const std::string separator = plat_slash_is_path() ? "/" : "\\";
    std::string absolute = std::filesystem::current_path().u8string();
    if (absolute.substr(absolute.size() - 1) != separator)
        absolute += separator;
    std::string relative = "drovek-long-directory";
    if (absolute.size() + relative.size() + 3 > 300)
        GTEST_SKIP() << "the current directory is too long already: " << absolute;
    while (absolute.size() + relative.size() < 300) {
        size_t left = 300 - absolute.size() - relative.size() - 1;
        size_t part = left > 200 ? (left - 200 == 1 ? 199 : 200) : left;
        relative += separator + std::string(part, 'd');
    }
    absolute += relative;
    ASSERT_EQ(300u, absolute.size());
    std::filesystem::create_directories(std::filesystem::u8path(relative));
    int64_t here_free = 0, here_total = 0, free_bytes = -1, total_bytes = -1;
    ASSERT_EQ(PLAT_OK, plat_volume_space(".", &here_free, &here_total));
    for (const std::string& path : {absolute, relative}) {
        EXPECT_EQ(PLAT_OK, plat_path_exists(path.c_str())) << path;
        EXPECT_EQ(PLAT_OK, plat_find_directory(path.c_str())) << path;
        EXPECT_EQ(PLAT_OK, plat_volume_space(path.c_str(), &free_bytes, &total_bytes)) << path;
        EXPECT_EQ(here_total, total_bytes);
        EXPECT_EQ(PLAT_NOT_FOUND, plat_path_exists((path + separator + "missing").c_str()));
    }
    std::error_code ignored;  // each level by itself: a recursive walk meets the system's path limit
    for (std::filesystem::path level = std::filesystem::u8path(relative); !level.empty(); level = level.parent_path())
        std::filesystem::remove(level, ignored);
    EXPECT_EQ(PLAT_NOT_FOUND, plat_path_exists("drovek-long-directory"));
}

[[noreturn]] void no_answer(const char* subject, int seconds, const char*)
{
    fprintf(stderr, "no answer about '%s' within %d s\n", subject, seconds);
    plat_abandon(99);
}

// Each question is asked directly (no limit) and on a worker thread (a
// limit): the worker's error comes back to the caller.
const int time_limits[] = {0, 600};

// Under a time limit each question is asked on a worker: the answers are
// those of the questions asked directly.
TEST_F(RealPlatform, QuestionsUnderATimeLimit)
{
    int64_t free_bytes = 0, direct_total = -1, limited_total = -2;
    ASSERT_EQ(PLAT_OK, plat_volume_space(probe_file, &free_bytes, &direct_total));
    plat_set_time_limit(600, no_answer);
    EXPECT_EQ(PLAT_OK, plat_path_exists(probe_file));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_path_exists("drovek-no-such-file"));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_find_directory(probe_file));
    EXPECT_EQ(PLAT_OK, plat_volume_space(probe_file, &free_bytes, &limited_total));
    EXPECT_EQ(direct_total, limited_total);
    plat_set_time_limit(0, nullptr);
}

// A text that is not UTF-8 could only name a file by a guess: refused.
TEST(RealPlatformOnWindows, IllFormedUtf8IsRefused)
{
    if (plat_slash_is_path())
        GTEST_SKIP() << "paths are bytes here: any name can be asked for";
    const char* const names[] = {"bad-\xc0\xaf", "bad-\x80", "bad-\xed\xa0\x80", "bad-\xe4", "\xff"};
    for (int limit : time_limits) {
        plat_set_time_limit(limit, no_answer);
        for (const char* name : names) {
            int64_t free_bytes = 0, total_bytes = 0;
            EXPECT_EQ(PLAT_BAD_NAME, plat_path_exists(name));
            EXPECT_EQ(error_no_unicode_translation, plat_last_error());
            EXPECT_EQ(PLAT_BAD_NAME, plat_find_directory(name));
            EXPECT_EQ(PLAT_BAD_NAME, plat_volume_space(name, &free_bytes, &total_bytes));
            EXPECT_EQ(PLAT_BAD_NAME, plat_disk_free_user(name, &free_bytes, &total_bytes));
            EXPECT_EQ(error_no_unicode_translation, plat_last_error());
        }
    }
    plat_set_time_limit(0, nullptr);
}

// Longer than the system takes, as given or once made absolute.
TEST(RealPlatformOnWindows, PathsPastTheSystemsLengthSayWhy)
{
    if (plat_slash_is_path())
        GTEST_SKIP() << "the POSIX limit is PATH_MAX";
    std::string relative;
    while (relative.size() < 32766)
        relative += "a\\";
    for (int limit : time_limits) {
        plat_set_time_limit(limit, no_answer);
        for (const std::string& path : {std::string(40000, 'a'), relative}) {
            int64_t free_bytes = 0, total_bytes = 0;
            EXPECT_EQ(PLAT_BAD_NAME, plat_path_exists(path.c_str()));
            EXPECT_EQ(error_filename_exceeds_range, plat_last_error());
            EXPECT_EQ(PLAT_BAD_NAME, plat_volume_space(path.c_str(), &free_bytes, &total_bytes));
            EXPECT_EQ(error_filename_exceeds_range, plat_last_error());
        }
    }
    plat_set_time_limit(0, nullptr);
}

TEST(RealPlatformOnWindows, ErrorTextsAreOneLineWithoutAFinalPeriod)
{
    if (plat_slash_is_path())
        GTEST_SKIP() << "the texts are strerror's";
    for (unsigned long code : {error_access_denied, 2ul, error_filename_exceeds_range, error_no_unicode_translation}) {
        char text[256];
        plat_error_text(code, text, sizeof text);
        std::string reason = text;
        ASSERT_FALSE(reason.empty()) << code;
        EXPECT_EQ(std::string::npos, reason.find_first_of("\r\n")) << reason;
        EXPECT_NE('.', reason.back()) << reason;
        EXPECT_NE(' ', reason.back()) << reason;
        EXPECT_NE("error " + std::to_string(code), reason);
    }
    char text[256];
    plat_error_text(0x2000ffff, text, sizeof text);  // a code with no system text
    EXPECT_STREQ("error 536936447", text);
    plat_error_text(error_access_denied, text, 5);
    EXPECT_EQ(4u, strlen(text));
}

// What write(bytes, n) left in a file that was standard output (fd 1) or
// standard error (fd 2) meanwhile.
std::string written_to(int fd, int (*write)(const char*, size_t), const char* bytes, size_t n, int* status)
{
    std::string name = "drovek-written-" + std::to_string(fd) + ".bin";
    FILE* file = fopen(name.c_str(), "wb");
    if (file == nullptr)
        return "(no file)";
    fflush(stdout);
    fflush(stderr);
    int saved = dup(fd);
    dup2(fileno(file), fd);
    *status = write(bytes, n);
    dup2(saved, fd);
    close(saved);
    fclose(file);
    std::string got;
    file = fopen(name.c_str(), "rb");
    for (int c; file != nullptr && (c = fgetc(file)) != EOF;)
        got += (char)c;
    if (file != nullptr)
        fclose(file);
    remove(name.c_str());
    return got;
}

// No text mode adds or takes a CR, and UTF-8 leaves as UTF-8: what a
// batch file reads is what the program wrote.
TEST(RealOutput, WritesBytesAsGiven)
{
    const std::string bytes = "1.07\r\n\xd0\x9f\xd1\x80\xd0\xb8 \xe6\xbc\xa2 \xf0\x9f\x98\x80\n\r\r\n\x1a\xff" +
                              std::string(1, '\0') + "end";
    int status = -1;
    EXPECT_EQ(bytes, written_to(1, plat_write_out, bytes.data(), bytes.size(), &status));
    EXPECT_EQ(PLAT_OK, status);
    EXPECT_EQ(bytes, written_to(2, plat_write_err, bytes.data(), bytes.size(), &status));
    EXPECT_EQ(PLAT_OK, status);
    EXPECT_EQ("", written_to(1, plat_write_out, "", 0, &status));
    EXPECT_EQ(PLAT_OK, status);
    EXPECT_EQ(0, plat_env_defined("DROVEK_SURELY_UNDEFINED_VARIABLE"));
}

}  // namespace
