// The POSIX layer's prober as the program uses it: the questions a run
// announces go to one prober, which answers them, ends by itself and is
// reaped; questions asked otherwise are answered all the same.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// The processes this one has made and not yet reaped.
int children(void)
{
    std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
    if (!list)
        return -1;
    int count = 0;
    std::string pid;
    while (list >> pid)
        count++;
    return count;
}

// Reaps whatever is left, so that each test starts with no child.
void reap_all(void)
{
    while (waitpid(-1, nullptr, 0) > 0) {
    }
}

TEST(Prober, AnnouncedQuestionsGoToOneProber)
{
    reap_all();
    plat_set_time_limit(20, nullptr);
    plat_announce(PLAT_ASK_FIND_DIRECTORY, "c:");
    plat_announce(PLAT_ASK_PATH_EXISTS, "/tmp");
    plat_announce(PLAT_ASK_VOLUME_SPACE, "/tmp");
    EXPECT_EQ(PLAT_OK, plat_find_directory("c:"));
    EXPECT_EQ(PLAT_OK, plat_path_exists("/tmp"));
    int64_t free_bytes = -1, total_bytes = -1;
    ASSERT_EQ(PLAT_OK, plat_volume_space("/tmp", &free_bytes, &total_bytes));
    struct statvfs figures;
    ASSERT_EQ(0, statvfs("/tmp", &figures));
    EXPECT_EQ((int64_t)figures.f_blocks * (int64_t)figures.f_frsize, total_bytes);
    if (children() < 0)
        GTEST_SKIP() << "no /proc/self/task/<pid>/children here to count the probers with";
    EXPECT_EQ(1, children());
    // It has sent every answer it had and ends by itself: the wait is short.
    posix_end_prober();
    EXPECT_EQ(0, children());
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
}

// The prober stops at an answer that ends the run, and is reaped all the
// same, without a question left for it.
TEST(Prober, NotFoundEndsTheRequest)
{
    reap_all();
    plat_set_time_limit(20, nullptr);
    plat_announce(PLAT_ASK_PATH_EXISTS, "/drovek-no-such-path");
    plat_announce(PLAT_ASK_VOLUME_SPACE, "/drovek-no-such-path");
    EXPECT_EQ(PLAT_NOT_FOUND, plat_path_exists("/drovek-no-such-path"));
    EXPECT_EQ((unsigned long)ENOENT, plat_last_error());
    posix_end_prober();
    EXPECT_EQ(0, children());
}

// Questions out of the announced order, or never announced, get the
// answers they would get alone.
TEST(Prober, QuestionsNotAnnouncedAreAnswered)
{
    reap_all();
    plat_set_time_limit(20, nullptr);
    plat_announce(PLAT_ASK_PATH_EXISTS, "/drovek-no-such-path");
    int64_t free_bytes = -1, total_bytes = -1;
    EXPECT_EQ(PLAT_OK, plat_volume_space("/tmp", &free_bytes, &total_bytes));
    EXPECT_GT(total_bytes, 0);
    EXPECT_EQ(PLAT_NOT_FOUND, plat_find_directory("/drovek-no-such-path"));
    EXPECT_EQ(PLAT_OK, plat_path_exists("/tmp"));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_path_exists("/drovek-no-such-path"));
    // An answer that is a text comes back whole.
    char out[plat_path_max + 1];
    ASSERT_EQ(PLAT_OK, plat_full_path("c:\\tmp\\x\\..\\y\\", out, sizeof out));
    EXPECT_STREQ("/tmp/y/", out);
    posix_end_prober();
    EXPECT_EQ(0, children());
}

// A question that was not announced next, while the prober may still ask
// one that was: that prober is killed, and a new one answers (forked, where
// the old one may live on in a call, so that nothing shares its room).
TEST(Prober, AProberLeftAskingIsReplaced)
{
    reap_all();
    plat_set_time_limit(20, nullptr);
    plat_announce(PLAT_ASK_PATH_EXISTS, "/tmp");
    plat_announce(PLAT_ASK_VOLUME_SPACE, "/tmp");
    EXPECT_EQ(PLAT_OK, plat_path_exists("/tmp"));
    EXPECT_EQ(PLAT_NOT_FOUND, plat_path_exists("/drovek-no-such-path"));
    int64_t free_bytes = -1, total_bytes = -1;
    EXPECT_EQ(PLAT_OK, plat_volume_space("/tmp", &free_bytes, &total_bytes));
    EXPECT_GT(total_bytes, 0);
    posix_end_prober();
    reap_all();
}

// Without a limit the questions are asked in this process.
TEST(Prober, NoneWithoutALimit)
{
    reap_all();
    plat_set_time_limit(0, nullptr);
    plat_announce(PLAT_ASK_PATH_EXISTS, "/tmp");
    EXPECT_EQ(PLAT_OK, plat_path_exists("/tmp"));
    if (children() < 0)
        GTEST_SKIP() << "no /proc/self/task/<pid>/children here";
    EXPECT_EQ(0, children());
}

}  // namespace
