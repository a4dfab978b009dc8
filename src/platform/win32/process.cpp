// Standard output and error, errors, the environment and the end of the
// process on Windows.
//
// Output is UTF-8 bytes. A console is written in UTF-16, so that it shows
// the characters the bytes encode whatever its code page. A file or a pipe
// of a process that has a console gets text in the console's output code
// page, as the system's own tools write it, so that FOR /F and TYPE read it
// back as the characters it holds; a character the code page lacks becomes
// '?'. With no console, or UTF-8 as its code page, the bytes go as given.
// Values and records are ASCII and so go as given everywhere.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/win32/utf16.h"
#include "platform/win32/win32.h"

namespace {

unsigned long last_error = 0;

// The start of a character that a write to a console split, kept for the
// next write to that console.
struct split_character {
    char bytes[4];
    size_t count;
};

split_character out_split = {{0}, 0};
split_character err_split = {{0}, 0};

const size_t console_piece = 512;

int failed_write(DWORD error)
{
    win_set_last_error(error);
    return PLAT_FAILED;
}

int write_file(HANDLE file, const char* bytes, size_t n)
{
    while (n > 0) {
        DWORD piece = n > 0x40000000 ? 0x40000000 : (DWORD)n;
        DWORD written = 0;
        if (!WriteFile(file, bytes, piece, &written, nullptr))
            return failed_write(GetLastError());
        if (written == 0)
            return failed_write(ERROR_WRITE_FAULT);
        bytes += written;
        n -= written;
    }
    return PLAT_OK;
}

int write_units(HANDLE console, const wchar_t* units, size_t n)
{
    while (n > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(console, units, (DWORD)n, &written, nullptr))
            return failed_write(GetLastError());
        if (written == 0)
            return failed_write(ERROR_WRITE_FAULT);
        units += written;
        n -= written;
    }
    return PLAT_OK;
}

// Writes units to a console (code_page 0), or in code_page to a file.
int write_shown(HANDLE handle, UINT code_page, const wchar_t* units, size_t n)
{
    if (code_page == 0)
        return write_units(handle, units, n);
    if (n == 0)
        return PLAT_OK;
    // A unit is at most two bytes in any code page a console takes. No
    // best fit: a character the code page lacks is '?', never a look-alike
    // ('O' for an omega). The few code pages that take no flags get none.
    char text[2 * (sizeof(split_character::bytes) + console_piece + 1)];
    int count = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, units, (int)n, text, (int)sizeof text, "?",
                                    nullptr);
    if (count <= 0 && GetLastError() == ERROR_INVALID_FLAGS)
        count = WideCharToMultiByte(code_page, 0, units, (int)n, text, (int)sizeof text, nullptr, nullptr);
    if (count <= 0)
        return failed_write(GetLastError());
    return write_file(handle, text, (size_t)count);
}

// Converts the bytes piece by piece behind what an earlier write left of a
// split character, for a console (code_page 0) or a file in code_page. A
// byte is never more than one UTF-16 unit, so a piece converts whole but
// for the start of a character it splits (three bytes at most), which
// waits for the next piece or write.
int write_text(HANDLE handle, UINT code_page, split_character* split, const char* bytes, size_t n)
{
    char staged[sizeof split->bytes + console_piece];
    wchar_t shown[sizeof staged + 1];
    while (n > 0) {
        size_t take = n < console_piece ? n : console_piece;
        memcpy(staged, split->bytes, split->count);
        memcpy(staged + split->count, bytes, take);
        size_t staged_n = split->count + take;
        bytes += take;
        n -= take;
        size_t units = 0;
        size_t used = utf8_to_utf16_display(staged, staged_n, shown, sizeof shown / sizeof shown[0], &units);
        split->count = staged_n - used;
        memcpy(split->bytes, staged + used, split->count);
        if (write_shown(handle, code_page, shown, units) != PLAT_OK)
            return PLAT_FAILED;
    }
    return PLAT_OK;
}

int is_ascii(const char* bytes, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)bytes[i] >= 0x80)
            return 0;
    return 1;
}

// The code page a file or pipe is written in: the console's output code
// page while the process has a console, else 0 for UTF-8 as it is.
UINT file_code_page(void)
{
    UINT code_page = GetConsoleOutputCP();
    return code_page == CP_UTF8 ? 0 : code_page;
}

int write_handle(DWORD which, split_character* split, const char* bytes, size_t n)
{
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return failed_write(ERROR_INVALID_HANDLE);
    if (n == 0)
        return PLAT_OK;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode))
        return write_text(handle, 0, split, bytes, n);
    if (split->count == 0 && is_ascii(bytes, n))
        return write_file(handle, bytes, n);
    UINT code_page = file_code_page();
    if (code_page == 0)
        return write_file(handle, bytes, n);
    return write_text(handle, code_page, split, bytes, n);
}

int is_trailing_noise(wchar_t c)
{
    return c == L'\r' || c == L'\n' || c == L' ' || c == L'\t';
}

// The message on one line: line breaks inside it become spaces, and the
// line end and final period go.
void trim_message(wchar_t* text)
{
    size_t n = 0;
    for (; text[n] != 0; n++)
        if (text[n] == L'\r' || text[n] == L'\n')
            text[n] = L' ';
    while (n > 0 && is_trailing_noise(text[n - 1]))
        n--;
    if (n > 0 && text[n - 1] == L'.')
        n--;
    while (n > 0 && is_trailing_noise(text[n - 1]))
        n--;
    text[n] = 0;
}

// Copies text into out (size > 0 bytes), cut, if it must be, only between
// characters.
void copy_whole_characters(const char* text, char* out, size_t size)
{
    size_t n = strlen(text);
    if (n >= size) {
        n = size - 1;
        while (n > 0 && ((unsigned char)text[n] & 0xc0) == 0x80)
            n--;
    }
    memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

void win_set_last_error(unsigned long code)
{
    last_error = code;
}

unsigned long plat_last_error(void)
{
    return last_error;
}

void plat_error_text(unsigned long code, char* out, size_t size)
{
    if (size == 0)
        return;
    wchar_t text[1024];
    char message[3 * sizeof text / sizeof text[0]];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, (DWORD)code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), text, sizeof text / sizeof text[0], nullptr);
    size_t bytes = 0;
    if (n > 0)
        trim_message(text);
    if (n == 0 || text[0] == 0 || utf16_to_utf8(text, message, sizeof message, &bytes) != utf_ok)
        snprintf(message, sizeof message, "error %lu", code);
    copy_whole_characters(message, out, size);
}

namespace {

// Asks for the variable name with room for no more than its terminator:
// the answer is 0 for an empty value (and for none: *missing says which),
// else the room the value needs. A name that cannot be converted names no
// variable.
DWORD variable_room(const char* name, int* missing)
{
    *missing = 1;
    wchar_t wide[1024];
    size_t units = 0;
    if (utf8_to_utf16(name, wide, sizeof wide / sizeof wide[0], &units) != utf_ok || units == 0)
        return 0;
    wchar_t value[1];
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(wide, value, 1);
    *missing = n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND;
    return n;
}

}  // namespace

int plat_env_defined(const char* name)
{
    int missing = 0;
    variable_room(name, &missing);
    return !missing;
}

int plat_env_nonempty(const char* name)
{
    int missing = 0;
    return variable_room(name, &missing) > 0;
}

// The system's clock counts 100 ns intervals since 1601-01-01 UTC.
int64_t plat_utc_seconds(void)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t ticks = ((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime;
    const uint64_t ticks_1601_to_1970 = 116444736000000000ULL;
    return (int64_t)(ticks - ticks_1601_to_1970) / 10000000;
}

int plat_slash_is_path(void)
{
    return 0;
}

int plat_write_out(const char* bytes, size_t n)
{
    return write_handle(STD_OUTPUT_HANDLE, &out_split, bytes, n);
}

int plat_write_err(const char* bytes, size_t n)
{
    return write_handle(STD_ERROR_HANDLE, &err_split, bytes, n);
}

const char* plat_line_end(void)
{
    return "\r\n";
}

const char* plat_help_command(void)
{
    return "Drovek /?";
}

// The address range is reserved whole at the first call and its pages are
// committed as the region grows, in steps of a mebibyte, so that the system
// charges only for what is used.
int plat_region_grow(plat_region* region, size_t size, size_t most)
{
    const size_t step = (size_t)1 << 20;
    if (region->base == nullptr) {
        size_t held = most;
        void* reserved = nullptr;
        while ((reserved = VirtualAlloc(nullptr, held, MEM_RESERVE, PAGE_NOACCESS)) == nullptr && held / 2 >= size)
            held /= 2;
        if (reserved == nullptr) {
            win_set_last_error(GetLastError());
            return PLAT_FAILED;
        }
        region->base = (char*)reserved;
        region->reserved = held;
    }
    if (size <= region->size)
        return PLAT_OK;
    size_t wanted = (size + step - 1) / step * step;
    if (wanted > region->reserved)
        wanted = region->reserved;
    if (size > wanted || VirtualAlloc(region->base + region->size, wanted - region->size, MEM_COMMIT, PAGE_READWRITE) ==
                             nullptr) {
        win_set_last_error(size > wanted ? ERROR_NOT_ENOUGH_MEMORY : GetLastError());
        return PLAT_FAILED;
    }
    region->size = wanted;
    return PLAT_OK;
}

// A worker given up on may be held in a call that ExitProcess would wait
// for; TerminateProcess ends the process without it.
void plat_exit(int code)
{
    if (win_question_abandoned())
        plat_abandon(code);
    exit(code);
}

// TerminateProcess runs no exit handler and flushes nothing; it returns
// only when it failed.
void plat_abandon(int code)
{
    TerminateProcess(GetCurrentProcess(), (UINT)code);
    ExitProcess((UINT)code);
}
