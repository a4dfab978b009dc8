// The scriptable console and keyboard of the unit tests.
//
// Standard output can be made a console window of a chosen size: a grid of
// cells that the written text lands in, with a cursor and an attribute per
// cell, so that tests can compare what the screen shows. Every console
// operation is logged. Scripted keys arrive in groups, one each time the
// program waits for a key while none is waiting; the screen is recorded at
// that moment, as the user saw it when typing the group.
#include <stdio.h>
#include <string.h>

#include "platform/fake/fake.h"
#include "platform/platform.h"

namespace {

const int max_groups = 64;

int rows = 0;
int columns = 0;
int shows_colour = 1;
int origin_left = 0;
int origin_top = 0;
int handle_valid = 1;
int cursor_x = 0;
int cursor_y = 0;
uint16_t attribute = 7;
char cells[fake_max_rows][fake_max_columns];
uint16_t cell_attributes[fake_max_rows][fake_max_columns];
char row_text[fake_max_columns + 1];
char log_text[1 << 20];
size_t log_length = 0;

int keyboard = 0;
int script[4096];
int script_length = 0;
int script_next = 0;
int waiting[256];
int waiting_count = 0;
int unslept_polls = 0;
int longest_unslept_polls = 0;

// The screens seen when each group arrived: per group and row, an offset
// into seen_pool where the row's trimmed text starts.
char seen_pool[1 << 20];
size_t seen_used = 0;
int seen_offsets[max_groups][fake_max_rows];
int groups_arrived = 0;
int resize_group = -1;
int resize_rows = 0;
int key_delay_ms = 0;
long slept_ms = 0;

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

void blank_row(int row)
{
    memset(cells[row], ' ', sizeof cells[row]);
    for (int x = 0; x < fake_max_columns; x++)
        cell_attributes[row][x] = attribute;
}

void scroll_up(void)
{
    for (int y = 0; y + 1 < rows; y++) {
        memcpy(cells[y], cells[y + 1], sizeof cells[y]);
        memcpy(cell_attributes[y], cell_attributes[y + 1], sizeof cell_attributes[y]);
    }
    blank_row(rows - 1);
}

void line_feed(void)
{
    if (cursor_y < rows - 1)
        cursor_y++;
    else
        scroll_up();
}

// Copies a row of the grid into row_text without its trailing blanks.
const char* trimmed_row(int row)
{
    int n = columns;
    while (n > 0 && cells[row][n - 1] == ' ')
        n--;
    memcpy(row_text, cells[row], (size_t)n);
    row_text[n] = '\0';
    return row_text;
}

void record_screen(void)
{
    if (groups_arrived >= max_groups)
        return;
    for (int y = 0; y < rows; y++) {
        const char* text = trimmed_row(y);
        size_t n = strlen(text) + 1;
        if (seen_used + n > sizeof seen_pool)
            n = 0;
        seen_offsets[groups_arrived][y] = n > 0 ? (int)seen_used : -1;
        memcpy(seen_pool + seen_used, text, n);
        seen_used += n;
    }
    groups_arrived++;
}

// The window takes a new height; the rows it keeps stay as they were.
void resize_window(int window_rows)
{
    int old_rows = rows;
    rows = window_rows < fake_max_rows ? window_rows : fake_max_rows;
    for (int y = old_rows; y < rows; y++)
        blank_row(y);
    if (cursor_y >= rows)
        cursor_y = rows - 1;
}

// Makes the next scripted group of keys wait; with the script used up, an
// Esc arrives so that a listing under test always ends.
void release_group(void)
{
    if (script_next >= script_length) {
        waiting[waiting_count++] = plat_key_escape;
        return;
    }
    record_screen();
    if (groups_arrived - 1 == resize_group)
        resize_window(resize_rows);
    while (script_next < script_length && script[script_next] != -1 && waiting_count < 256)
        waiting[waiting_count++] = script[script_next++];
    if (script_next < script_length)
        script_next++;  // the separator
}

void put_cell(char c)
{
    if (cursor_x >= columns) {
        cursor_x = 0;
        line_feed();
    }
    cells[cursor_y][cursor_x] = c;
    cell_attributes[cursor_y][cursor_x] = attribute;
    if (++cursor_x >= columns) {
        cursor_x = 0;
        line_feed();
    }
}

}  // namespace

// Forgets the console, the keys and the logs; called by fake_reset.
void fake_console_reset(void)
{
    fake_set_console(0, 0);
    origin_left = origin_top = 0;
    handle_valid = 1;
    log_length = 0;
    log_text[0] = '\0';
    keyboard = 0;
    script_length = script_next = waiting_count = 0;
    unslept_polls = longest_unslept_polls = 0;
    seen_used = 0;
    groups_arrived = 0;
    resize_group = -1;
    key_delay_ms = 0;
    slept_ms = 0;
}

// Lands text written to standard output in the grid when it is a console:
// a Windows console where the line end is CR LF, else a terminal.
void fake_console_wrote(const char* bytes, size_t n)
{
    if (rows == 0)
        return;
    log_append(bytes, n);
    for (size_t i = 0; i < n; i++) {
        if (bytes[i] == '\r') {
            cursor_x = 0;
        } else if (bytes[i] == '\n') {
            // A terminal's line feed also returns the carriage, as a
            // console's does not.
            if (plat_line_end()[0] == '\n')
                cursor_x = 0;
            line_feed();
        }
        else
            put_cell(bytes[i]);
    }
}

void fake_set_console_colour(int shows)
{
    shows_colour = shows;
}

void fake_set_console(int window_rows, int window_columns)
{
    shows_colour = 1;
    rows = window_rows < fake_max_rows ? window_rows : fake_max_rows;
    columns = window_columns < fake_max_columns ? window_columns : fake_max_columns;
    cursor_x = cursor_y = 0;
    attribute = 7;
    for (int y = 0; y < rows; y++)
        blank_row(y);
}

void fake_set_window_origin(int left, int top)
{
    origin_left = left;
    origin_top = top;
}

void fake_set_out_handle_valid(int valid)
{
    handle_valid = valid;
}

const char* fake_screen_row(int row)
{
    if (row < 0 || row >= rows)
        return "";
    return trimmed_row(row);
}

uint16_t fake_screen_attribute(int row, int column)
{
    if (row < 0 || row >= rows || column < 0 || column >= columns)
        return 0;
    return cell_attributes[row][column];
}

int fake_cursor_x(void)
{
    return cursor_x;
}

int fake_cursor_y(void)
{
    return cursor_y;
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

void fake_press_keys(const int* codes, int count)
{
    for (int i = 0; i < count && waiting_count < 256; i++)
        waiting[waiting_count++] = codes[i];
}

int fake_keys_waiting(void)
{
    return waiting_count;
}

const char* fake_screen_seen(int group, int row)
{
    if (group < 0 || group >= groups_arrived || row < 0 || row >= rows)
        return "";
    int offset = seen_offsets[group][row];
    return offset < 0 ? "" : seen_pool + offset;
}

void fake_set_key_delay(int ms)
{
    key_delay_ms = ms;
}

void fake_resize_at_group(int group, int window_rows)
{
    resize_group = group;
    resize_rows = window_rows;
}

int fake_groups_arrived(void)
{
    return groups_arrived;
}

int fake_longest_unslept_polls(void)
{
    return longest_unslept_polls;
}

const char* fake_console_log(void)
{
    return log_text;
}

// ---- The seam -------------------------------------------------------------------

int plat_out_is_console(void)
{
    return rows > 0;
}

int plat_out_takes_colour(void)
{
    return rows > 0 && shows_colour;
}

int plat_screen_info(plat_screen* screen)
{
    if (rows == 0 || !handle_valid)
        return PLAT_FAILED;
    screen->left = (int16_t)origin_left;
    screen->top = (int16_t)origin_top;
    screen->right = (int16_t)(origin_left + columns - 1);
    screen->bottom = (int16_t)(origin_top + rows - 1);
    screen->size_x = (int16_t)(origin_left + columns);
    screen->size_y = (int16_t)(origin_top + rows);
    screen->cursor_x = (int16_t)(origin_left + cursor_x);
    screen->cursor_y = (int16_t)(origin_top + cursor_y);
    screen->attributes = attribute;
    return PLAT_OK;
}

int plat_alloc_console(void)
{
    return 0;
}

int plat_out_handle_valid(void)
{
    return handle_valid;
}

void plat_clear_screen(void)
{
    if (rows == 0 || !handle_valid)
        return;
    for (int y = 0; y < rows; y++)
        blank_row(y);
    cursor_x = cursor_y = 0;
    log_event("[clear]");
}

void plat_set_attribute(uint16_t value)
{
    if (rows == 0 || !handle_valid)
        return;
    attribute = value;
    char text[32];
    snprintf(text, sizeof text, "[attr %02X]", (unsigned)value);
    log_event(text);
}

// Cells outside the window are clamped to its edge, as only the window is
// modelled.
void plat_set_cursor(int16_t x, int16_t y)
{
    if (rows == 0 || !handle_valid)
        return;
    int wx = x - origin_left;
    int wy = y - origin_top;
    cursor_x = wx < 0 ? 0 : (wx >= columns ? columns - 1 : wx);
    cursor_y = wy < 0 ? 0 : (wy >= rows ? rows - 1 : wy);
    char text[40];
    snprintf(text, sizeof text, "[cursor %d,%d]", x, y);
    log_event(text);
}

void plat_set_title(const char* title)
{
    if (rows == 0 || !handle_valid)
        return;
    char text[300];
    snprintf(text, sizeof text, "[title %s]", title);
    log_event(text);
}

// As a Windows console: the cursor stays where the blanks left it.
void plat_listing_closed(void)
{
}

int plat_keyboard_present(void)
{
    return keyboard;
}

// A program that polls without sleeping is let through after a while, so
// that the test ends and can report it instead of hanging.
int plat_key_waiting(void)
{
    if (waiting_count > 0)
        return 1;
    if (++unslept_polls > longest_unslept_polls)
        longest_unslept_polls = unslept_polls;
    if (unslept_polls >= 1000)
        release_group();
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

void fake_clock_advance(long ms);

void plat_sleep_ms(int ms)
{
    unslept_polls = 0;
    fake_clock_advance(ms);
    slept_ms += ms;
    if (waiting_count == 0 && slept_ms >= key_delay_ms) {
        release_group();
        slept_ms = 0;
    }
}
