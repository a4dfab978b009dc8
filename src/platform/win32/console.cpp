// The console and keyboard on Windows: the console screen buffer behind
// standard output and the console keyboard of the C runtime.
#include "platform/platform.h"

#include <windows.h>

#include <conio.h>

#include "platform/win32/utf16.h"

namespace {

int out_console = -1;  // whether standard output is a console; -1 not yet asked

HANDLE out_handle(void)
{
    return GetStdHandle(STD_OUTPUT_HANDLE);
}

}  // namespace

int plat_out_is_console(void)
{
    if (out_console < 0) {
        DWORD mode = 0;
        out_console = GetConsoleMode(out_handle(), &mode) ? 1 : 0;
    }
    return out_console;
}

// Every console shows the attributes of its cells.
int plat_out_takes_colour(void)
{
    return plat_out_is_console();
}

int plat_screen_info(plat_screen* screen)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out_handle(), &info))
        return PLAT_FAILED;
    screen->left = info.srWindow.Left;
    screen->top = info.srWindow.Top;
    screen->right = info.srWindow.Right;
    screen->bottom = info.srWindow.Bottom;
    screen->size_x = info.dwSize.X;
    screen->size_y = info.dwSize.Y;
    screen->cursor_x = info.dwCursorPosition.X;
    screen->cursor_y = info.dwCursorPosition.Y;
    screen->attributes = info.wAttributes;
    return PLAT_OK;
}

int plat_alloc_console(void)
{
    return AllocConsole() ? 1 : 0;
}

int plat_out_handle_valid(void)
{
    return out_handle() != INVALID_HANDLE_VALUE;
}

// The attribute is read again after the blanks are written, so that the
// whole buffer takes the attribute in force at that moment.
void plat_clear_screen(void)
{
    HANDLE out = out_handle();
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info))
        return;
    COORD origin = {0, 0};
    DWORD cells = (DWORD)info.dwSize.X * (DWORD)info.dwSize.Y;
    DWORD written = 0;
    FillConsoleOutputCharacterW(out, L' ', cells, origin, &written);
    if (GetConsoleScreenBufferInfo(out, &info))
        FillConsoleOutputAttribute(out, info.wAttributes, cells, origin, &written);
    SetConsoleCursorPosition(out, origin);
}

void plat_set_attribute(uint16_t attribute)
{
    SetConsoleTextAttribute(out_handle(), attribute);
}

void plat_set_cursor(int16_t x, int16_t y)
{
    COORD cell = {x, y};
    SetConsoleCursorPosition(out_handle(), cell);
}

// The title is given a moment to reach the window before the window is
// looked up by it; a null icon removes the small and the big icon. A title
// that is not UTF-8 is not set.
void plat_set_title(const char* title)
{
    wchar_t wide[256];
    size_t units = 0;
    if (title == nullptr || utf8_to_utf16(title, wide, sizeof wide / sizeof wide[0], &units) != utf_ok)
        return;
    SetConsoleTitleW(wide);
    Sleep(20);
    HWND window = FindWindowW(L"ConsoleWindowClass", wide);
    if (window == nullptr)
        return;
    SendMessageW(window, WM_SETICON, ICON_SMALL, 0);
    SendMessageW(window, WM_SETICON, ICON_BIG, 0);
}

// The console's own tools leave the cursor after what they wrote.
void plat_listing_closed(void)
{
}

// Console input exists when the console's input buffer can be opened; a
// process started without a console (standard input from a file and no
// terminal) has none, and a key wait there could never end.
int plat_keyboard_present(void)
{
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return 0;
    DWORD mode = 0;
    int present = GetConsoleMode(input, &mode) ? 1 : 0;
    CloseHandle(input);
    return present;
}

int plat_key_waiting(void)
{
    return _kbhit() != 0;
}

// Without console input the answer is Esc, so that no prompt waits
// forever.
int plat_read_key(void)
{
    if (!plat_keyboard_present())
        return plat_key_escape;
    return _getch();
}

void plat_sleep_ms(int ms)
{
    Sleep((DWORD)ms);
}
