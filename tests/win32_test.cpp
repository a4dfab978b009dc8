// The Windows layer's reading of the system's errors, which Wine cannot
// make every call give (a server that cannot be reached, above all).
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace {

TEST(Win32Errors, WhatEachErrorComesTo)
{
    // Not found leads to exit 2; a refusal to exit 1 with the system's
    // reason: a server that has gone is not a share that does not exist.
    const struct {
        unsigned long error;
        int status;
    } rows[] = {
        {ERROR_FILE_NOT_FOUND, PLAT_NOT_FOUND},          // 2
        {ERROR_PATH_NOT_FOUND, PLAT_NOT_FOUND},          // 3
        {ERROR_INVALID_DRIVE, PLAT_NOT_FOUND},           // 15
        {ERROR_BAD_NET_NAME, PLAT_NOT_FOUND},            // 67
        {ERROR_DIRECTORY, PLAT_NOT_FOUND},               // 267
        {ERROR_INVALID_NAME, PLAT_BAD_NAME},             // 123
        {ERROR_BAD_PATHNAME, PLAT_BAD_NAME},             // 161
        {ERROR_FILENAME_EXCED_RANGE, PLAT_BAD_NAME},     // 206
        {ERROR_NO_UNICODE_TRANSLATION, PLAT_BAD_NAME},   // 1113
        {ERROR_BAD_NETPATH, PLAT_FAILED},                // 53
        {ERROR_ACCESS_DENIED, PLAT_FAILED},              // 5
        {ERROR_NOT_READY, PLAT_FAILED},                  // 21
        {ERROR_NETNAME_DELETED, PLAT_FAILED},            // 64
        {ERROR_OPERATION_ABORTED, PLAT_FAILED},          // 995
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.status, win_status_of_error(row.error)) << row.error;
}

}  // namespace
