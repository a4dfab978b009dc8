// The console services over the platform seam: window size, cursor,
// colours, clearing, the key wait, filling a line, and the window title.
//
// Every operation acts on the console behind standard output and simply
// has no effect when there is none; nothing here reports a failure.
#include "console/console.h"

#include "platform/platform.h"

namespace {

// Set once the first get_window_metrics has found a valid standard output
// handle; never cleared.
int console_ready = 0;

// Whether the standard output handle that console_setup obtained is valid.
// The seam keeps the handle itself; get_window_metrics reads the console
// only through a handle that was valid when set up.
int console_output = 0;

// How long the key wait sleeps between looks at the keyboard.
const int key_poll_ms = 50;

// The screen information, or 0 when it cannot be read.
int read_screen(plat_screen* screen)
{
    return plat_screen_info(screen) == PLAT_OK;
}

}  // namespace

void clear_screen(void)
{
    plat_screen screen;
    if (!read_screen(&screen))
        return;
    plat_clear_screen();
}

int16_t get_window_columns(void)
{
    plat_screen screen;
    if (!read_screen(&screen))
        return 0;
    return (int16_t)(screen.right - screen.left + 1);
}

int16_t get_window_rows(void)
{
    plat_screen screen;
    if (!read_screen(&screen))
        return 24;
    return (int16_t)(screen.bottom - screen.top + 1);
}

int console_setup(void)
{
    plat_alloc_console();  // fails when the process has a console already
    console_output = plat_out_handle_valid();
    if (console_output)
        console_ready = 1;
    return console_output;
}

int get_window_metrics(window_metrics* record)
{
    if (record == nullptr)
        return 0;
    if (!console_ready)
        console_setup();
    plat_screen screen;
    if (!console_output || !read_screen(&screen))
        return 0;
    record->left = (uint8_t)screen.left;
    record->top = (uint8_t)screen.top;
    record->right = (uint8_t)screen.right;
    record->bottom = (uint8_t)screen.bottom;
    record->attribute = (uint8_t)screen.attributes;
    record->fixed_zero = 0;
    record->fixed_255 = 255;
    record->rows = (uint8_t)get_window_rows();
    record->columns = (uint8_t)get_window_columns();
    record->cursor_column = (uint8_t)(screen.cursor_x + 1);
    record->cursor_row = (uint8_t)(screen.cursor_y + 1);
    return 1;
}

void set_text_attribute(int attribute)
{
    plat_set_attribute((uint16_t)attribute);
}

void reset_text_attribute(void)
{
    set_text_attribute(normal_attribute);
}

int get_cursor_column(void)
{
    plat_screen screen;
    if (!read_screen(&screen))
        return 0;
    return screen.cursor_x + 1;
}

int get_cursor_row(void)
{
    plat_screen screen;
    if (!read_screen(&screen))
        return 0;
    return screen.cursor_y + 1;
}

void set_cursor(int column, int row)
{
    int x = column - 1 < 0 ? 0 : column - 1;
    int y = row - 1 < 0 ? 0 : row - 1;
    if (!plat_out_handle_valid())
        return;
    plat_set_cursor((int16_t)x, (int16_t)y);
}

// Keys typed before the prompt belong to whatever came before, so they are
// dropped; a second code left by an extended key is dropped the same way.
int wait_for_key(const char* prompt, int line_end)
{
    while (plat_key_waiting())
        plat_read_key();
    if (prompt != nullptr && prompt[0] != '\0')
        out_printf("%s", prompt);
    int have_keyboard = plat_keyboard_present();
    while (have_keyboard && !plat_key_waiting()) {
        plat_sleep_ms(key_poll_ms);
        have_keyboard = plat_keyboard_present();
    }
    if (line_end)
        out_text("\n");
    return have_keyboard ? plat_read_key() : 0;
}

// The count leaves the last column free, so that the cursor stays on the
// line instead of wrapping to the next one.
void fill_to_line_end(char ch)
{
    window_metrics metrics = {};
    get_window_metrics(&metrics);
    int n = metrics.columns != 0 ? metrics.columns - metrics.cursor_column : 79 - metrics.cursor_column;
    for (int i = 0; i < n; i++)
        out_char(ch != 0 ? ch : ' ');
}

void set_console_title(void)
{
    if (!plat_out_handle_valid())
        return;
    plat_set_title("Drovek");
}
