// Standard output and error, errors, the environment and the end of the
// process on Windows.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "platform/platform.h"

namespace {

int write_handle(DWORD which, const char* bytes, size_t n)
{
    HANDLE out = GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return PLAT_FAILED;
    while (n > 0) {
        DWORD written = 0;
        if (!WriteFile(out, bytes, (DWORD)n, &written, nullptr) || written == 0)
            return PLAT_FAILED;
        bytes += written;
        n -= written;
    }
    return PLAT_OK;
}

}  // namespace

unsigned long plat_last_error(void)
{
    return GetLastError();
}

void plat_error_text(unsigned long code, char* out, size_t size)
{
    snprintf(out, size, "error %lu", code);
}

int plat_env_defined(const char* name)
{
    return getenv(name) != nullptr;
}

int plat_slash_is_path(void)
{
    return 0;
}

int plat_write_out(const char* bytes, size_t n)
{
    return write_handle(STD_OUTPUT_HANDLE, bytes, n);
}

int plat_write_err(const char* bytes, size_t n)
{
    return write_handle(STD_ERROR_HANDLE, bytes, n);
}

const char* plat_line_end(void)
{
    return "\r\n";
}

void plat_exit(int code)
{
    exit(code);
}

void plat_abandon(int code)
{
    TerminateProcess(GetCurrentProcess(), (UINT)code);
    ExitProcess((UINT)code);
}
