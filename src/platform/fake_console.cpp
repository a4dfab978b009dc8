// The scriptable console and keyboard of the unit tests.
//
// Standard output can be made a console window of a chosen size; text
// written to it moves a tracked cursor, and every console operation is
// logged. Scripted keys arrive in groups: one group each time the program
// sleeps between polls, or when it reads a key while none is waiting.
#include <stdio.h>
#include <string.h>

#include "platform/fake.h"
#include "platform/platform.h"

namespace {

int rows = 0;
int columns = 0;
int cursor_x = 0;
int cursor_y = 0;
uint16_t attribute = 7;
char log_text[1 << 20];
size_t log_length = 0;

int keyboard = 0;
int script[4096];
int script_length = 0;
int script_next = 0;
int waiting[256];
int waiting_count = 0;

void log_append(const char* text, size_t n)
{
    if (log_length + n >= sizeof log_text)
        n = sizeof log_text - 1 - log_length;
    memcpy(log_text + log_length, text, n);
    log_length += n;
    log_text[log_length] = '\0';
}

void log_event(const char* text)
{
    log_append(text, strlen(text));
}

// Makes the next scripted group of keys wait; with the script used up, an
// Esc arrives so that a listing under test always ends.
void release_group(void)
{
    if (script_next >= script_length) {
        waiting[waiting_count++] = 27;
        return;
    }
    while (script_next < script_length && script[script_next] != -1 && waiting_count < 256)
        waiting[waiting_count++] = script[script_next++];
    if (script_next < script_length)
        script_next++;  // the separator
}

}  // namespace

void fake_console_reset(void)
{
    rows = columns = cursor_x = cursor_y = 0;
    attribute = 7;
    log_length = 0;
    log_text[0] = '\0';
    keyboard = 0;
    script_length = script_next = waiting_count = 0;
}

// Moves the tracked cursor over text written to the console.
void fake_console_wrote(const char* bytes, size_t n)
{
    if (rows == 0)
        return;
    log_append(bytes, n);
    for (size_t i = 0; i < n; i++) {
        if (bytes[i] == '\r') {
            cursor_x = 0;
        } else if (bytes[i] == '\n') {
            if (cursor_y < rows - 1)
                cursor_y++;
        } else if (++cursor_x >= columns) {
            cursor_x = 0;
            if (cursor_y < rows - 1)
                cursor_y++;
        }
    }
}

void fake_set_console(int window_rows, int window_columns)
{
    rows = window_rows;
    columns = window_columns;
    cursor_x = cursor_y = 0;
}

void fake_set_keyboard(int present)
{
    keyboard = present;
}

void fake_queue_keys(const int* codes, int count)
{
    for (int i = 0; i < count && script_length < 4096; i++)
        script[script_length++] = codes[i];
}

const char* fake_console_log(void)
{
    return log_text;
}

int plat_out_is_console(void)
{
    return rows > 0;
}

int plat_screen_info(plat_screen* screen)
{
    if (rows == 0)
        return PLAT_FAILED;
    screen->left = 0;
    screen->top = 0;
    screen->right = (int16_t)(columns - 1);
    screen->bottom = (int16_t)(rows - 1);
    screen->size_x = (int16_t)columns;
    screen->size_y = (int16_t)rows;
    screen->cursor_x = (int16_t)cursor_x;
    screen->cursor_y = (int16_t)cursor_y;
    screen->attributes = attribute;
    return PLAT_OK;
}

int plat_alloc_console(void)
{
    return 0;
}

int plat_out_handle_valid(void)
{
    return 1;
}

void plat_clear_screen(void)
{
    if (rows == 0)
        return;
    cursor_x = cursor_y = 0;
    log_event("[clear]");
}

void plat_set_attribute(uint16_t value)
{
    if (rows == 0)
        return;
    attribute = value;
    char text[32];
    snprintf(text, sizeof text, "[attr %02X]", (unsigned)value);
    log_event(text);
}

void plat_set_cursor(int16_t x, int16_t y)
{
    if (rows == 0)
        return;
    cursor_x = x;
    cursor_y = y;
    char text[40];
    snprintf(text, sizeof text, "[cursor %d,%d]", x, y);
    log_event(text);
}

void plat_set_title(const char* title)
{
    if (rows == 0)
        return;
    char text[300];
    snprintf(text, sizeof text, "[title %s]", title);
    log_event(text);
}

int plat_keyboard_present(void)
{
    return keyboard;
}

int plat_key_waiting(void)
{
    return waiting_count > 0;
}

int plat_read_key(void)
{
    if (waiting_count == 0)
        release_group();
    int code = waiting[0];
    memmove(waiting, waiting + 1, sizeof waiting[0] * (size_t)--waiting_count);
    return code;
}

void plat_sleep_ms(int)
{
    if (waiting_count == 0)
        release_group();
}
