// The POSIX layer's errors and environment as the system has them: the
// texts of errno values are the system's own (the GNU C Library's, which
// this test links), whatever C library the program carries, a variable is
// found by its whole name, and the pages of a range about to be written
// are made at once, a region's as it grows.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

TEST(ErrorTexts, AreTheSystemsForEveryValue)
{
    for (int code = -3; code <= 200; code++) {
        char text[256];
        plat_error_text((unsigned long)code, text, sizeof text);
        EXPECT_STREQ(strerror(code), text) << "errno " << code;
    }
}

// The errors of the layer's own: a prober lost, and none that could start,
// with the system's reason for that.
TEST(ErrorTexts, OfTheProbers)
{
    const struct {
        unsigned long code;
        const char* text;
    } rows[] = {
        {(unsigned long)posix_error_prober_lost, "the process asking the system ended without an answer"},
        {(unsigned long)(posix_error_no_prober | EAGAIN), "no prober could start: Resource temporarily unavailable"},
        {(unsigned long)(posix_error_no_prober | EPERM), "no prober could start: Operation not permitted"},
    };
    for (const auto& row : rows) {
        char text[256];
        plat_error_text(row.code, text, sizeof text);
        EXPECT_STREQ(row.text, text);
    }
    char cut[10];
    plat_error_text((unsigned long)(posix_error_no_prober | EAGAIN), cut, sizeof cut);
    EXPECT_STREQ("no prober", cut);
}

TEST(ErrorTexts, AreCutToTheRoomGiven)
{
    char text[6] = "?????";
    plat_error_text(EIO, text, sizeof text);
    EXPECT_STREQ("Input", text);
    plat_error_text(41, text, sizeof text);  // no text: "Unknown error 41"
    EXPECT_STREQ("Unkno", text);
    plat_error_text(EIO, text, 1);
    EXPECT_STREQ("", text);
}

TEST(Environment, AVariableIsFoundByItsWholeName)
{
    ASSERT_EQ(0, unsetenv("DROVEK_TEST_TEMP"));
    ASSERT_EQ(0, setenv("DROVEK_TEST_TEMPX", "1", 1));
    ASSERT_EQ(0, setenv("DROVEK_TEST_OTHER", "DROVEK_TEST_TEMP=1", 1));
    EXPECT_EQ(0, plat_env_defined("DROVEK_TEST_TEMP"));
    EXPECT_EQ(0, plat_env_defined("DROVEK_TEST_TEMPXY"));
    EXPECT_EQ(0, plat_env_defined(""));
    ASSERT_EQ(0, setenv("DROVEK_TEST_TEMP", "", 1));  // defined, and empty
    EXPECT_EQ(1, plat_env_defined("DROVEK_TEST_TEMP"));
    EXPECT_EQ(1, plat_env_defined("DROVEK_TEST_TEMPX"));
    unsetenv("DROVEK_TEST_TEMP");
    unsetenv("DROVEK_TEST_TEMPX");
    unsetenv("DROVEK_TEST_OTHER");
}

}  // namespace

// The pages of a range about to be written are made at once: those it
// spans, a part of a page at either end included, and no other.
TEST(Memory, PagesAboutToBeWrittenAreMadeAtOnce)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    void* mapped = mmap(nullptr, 8 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, mapped);
    if (madvise(mapped, page, MADV_POPULATE_WRITE) != 0) {
        munmap(mapped, 8 * page);
        GTEST_SKIP() << "this kernel cannot make pages ahead (before Linux 5.14)";
    }
    char* start = (char*)mapped;
    posix_populate(start + 2 * page + 100, 2 * page);  // ends within the fifth page
    unsigned char resident[8];
    ASSERT_EQ(0, mincore(mapped, 8 * page, resident));
    const unsigned char expected[8] = {1, 0, 1, 1, 1, 0, 0, 0};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(expected[i], resident[i] & 1) << "page " << i;
    munmap(mapped, 8 * page);
}

// A region makes its pages as it grows, a step at a time: what it has made
// so far, from a page up to 64 KiB, or what is asked where that is more;
// never past what it holds.
TEST(Memory, RegionPagesAreMadeAStepAhead)
{
    void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, probe);
    int ahead = madvise(probe, 4096, MADV_POPULATE_WRITE) == 0;
    munmap(probe, 4096);
    if (!ahead)
        GTEST_SKIP() << "this kernel cannot make pages ahead (before Linux 5.14)";
    const size_t kib = 1024, held = 1024 * kib;
    plat_region region = {nullptr, 0, 0};
    struct step {
        size_t asked, made;
    };
    const step steps[] = {{100, 4 * kib},  {4 * kib, 4 * kib},        {5 * kib, 8 * kib},     {9 * kib, 16 * kib},
                          {70 * kib, 72 * kib}, {73 * kib, 136 * kib}, {300 * kib, 300 * kib}, {held, held}};
    for (const step& s : steps) {
        ASSERT_EQ(PLAT_OK, plat_region_grow(&region, s.asked, held)) << s.asked;
        EXPECT_EQ(s.made, region.size) << s.asked;
        EXPECT_EQ(held, region.reserved);
        unsigned char resident[held / 4096];
        ASSERT_EQ(0, mincore(region.base, held, resident));
        size_t made = 0;
        while (made < held / 4096 && (resident[made] & 1))
            made++;
        EXPECT_EQ(s.made / 4096, made) << s.asked;  // and none after them
        for (size_t i = made; i < held / 4096; i++)
            ASSERT_EQ(0, resident[i] & 1) << s.asked << ", page " << i;
    }
    EXPECT_EQ(PLAT_FAILED, plat_region_grow(&region, held + 1, held));
    munmap(region.base, region.reserved);
}
