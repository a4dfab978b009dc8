// The texts of errno values that the POSIX program prints are the system's
// own (the GNU C Library's, which this test links), whatever C library the
// program carries.
#include <errno.h>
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

}  // namespace
