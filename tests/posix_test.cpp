// The POSIX layer's errors and environment as the system has them: the
// texts of errno values are the system's own (the GNU C Library's, which
// this test links), whatever C library the program carries, and a variable
// is found by its whole name.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(ErrorTexts, AreTheSystemsForEveryValue)
{
    for (int code = -3; code <= 200; code++) {
        char text[256];
        plat_error_text((unsigned long)code, text, sizeof text);
        EXPECT_STREQ(strerror(code), text) << "errno " << code;
    }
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
