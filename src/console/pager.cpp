// The pager: lists an array of lines on the console a page at a time, the
// first line as a coloured bar, with PgUp, PgDn, Home and End to move and
// Esc to close; and the help, which is the pager over the help text.
#include "console/console.h"

#include "platform/platform.h"

namespace {

const char* const page_prompt = "-- More (PgUp, PgDn, Home, End, Esc quits) --";
const char* const end_prompt = "-- End - ESC to Close --";
const int end_prompt_attribute = 0x70;

// What page_prompt_after gives when the user closed the listing.
const int closed = -2;

// Esc closes the listing, and so does q, as in other pagers.
int closes(int key)
{
    return key == plat_key_escape || key == 'q' || key == 'Q';
}

// Two rows stay free for the prompt and its line end; a window too low for
// that still shows one line per page.
int page_size_for(int rows, int count)
{
    int size = rows - 2 < count ? rows - 2 : count;
    return size < 1 ? 1 : size;
}

// The index of the line before the last partial page (the last full page
// when the page size divides the count).
int last_page_start(int count, int page_size)
{
    return count - count % page_size;
}

// Draws one line. The bar is bright white on the asked background unless
// the attribute asks for an intense background, and its line end is
// written in the normal attribute so that the colour stops at column 79.
void draw_line(const char* text, int is_bar, int attribute)
{
    if (text == nullptr)
        text = "";
    if (!is_bar) {
        out_text(text);
        out_crlf();
        return;
    }
    set_text_attribute((attribute & 0x80) != 0 ? attribute : attribute | 0x0F);
    out_printf("%-79s", text);
    reset_text_attribute();
    out_text("\n");
}

// Blanks the prompt's line from its first column, in the normal attribute,
// and leaves the cursor where the system's shell expects it.
int close_listing(void)
{
    out_text("\r");
    fill_to_line_end(' ');
    plat_listing_closed();
    return plat_key_escape;
}

// The line drawn before the next one after a cursor-block key at a page
// prompt: h itself to go on, another index to jump.
int page_move(int scan, int h, int count, int page_size)
{
    switch (scan) {
    case plat_scan_home:
        clear_screen();
        return -1;
    case plat_scan_up:
    case plat_scan_page_up:
        clear_screen();
        return h - 2 * page_size < -1 ? -1 : h - 2 * page_size;
    case plat_scan_end:
        clear_screen();
        return last_page_start(count, page_size) - 1;
    case plat_scan_down:
    case plat_scan_page_down:
        clear_screen();
        return h;
    default:
        return h;
    }
}

// Shows the page prompt and waits. Returns the line drawn before the next
// one, or closed. The cursor goes back to the start of the prompt's line,
// so that Enter lets the listing go on there.
int page_prompt_after(int h, int count, int page_size)
{
    out_flush();
    int key = wait_for_key(page_prompt, 1);
    set_cursor(get_cursor_column(), get_cursor_row() - 1);
    if (closes(key))
        return closed;
    if (key == plat_key_extended)
        return page_move(plat_read_key(), h, count, page_size);
    return h;
}

// Shows the end prompt and waits without dropping keys typed before.
// Returns the line at which the next pass starts, or -1 when the user
// closed the listing. Only PgUp, Up and Home move; any other key starts
// the same pass again.
int end_prompt_start(int pass_start, int count, int page_size)
{
    set_text_attribute(end_prompt_attribute);
    out_text(end_prompt);
    reset_text_attribute();
    out_flush();
    int key = plat_read_key();
    if (closes(key))
        return -1;
    if (key != plat_key_extended)
        return pass_start;
    int scan = plat_read_key();
    if (scan == plat_scan_up || scan == plat_scan_page_up) {
        int start = last_page_start(count, page_size) - page_size;
        return start < 0 ? 0 : start;
    }
    return scan == plat_scan_home ? 0 : pass_start;
}

// One pass over the lines from pass_start. Returns the page size in force
// at its last line, or 0 when the user closed the listing at a page prompt
// or its output could not be written.
// The window height is read again after every line when paged, so that a
// resized window moves the next prompt at once.
int list_pass(const char* const* lines, int count, int attribute, int paged, int highlight_first,
              int pass_start)
{
    int rows = get_window_rows();
    int page_size = page_size_for(rows, count);
    for (int h = pass_start; h < count; h++) {
        page_size = page_size_for(rows, count);
        draw_line(lines[h], h == 0 && highlight_first, attribute);
        out_flush();
        if (out_failed())
            return 0;  // nobody sees the listing: no key can be meant for it
        if (!paged)
            continue;
        if (h > 0 && (h + 1) % page_size == 0) {
            h = page_prompt_after(h, count, page_size);
            if (h == closed)
                return 0;
        }
        rows = get_window_rows();
    }
    out_flush();
    return page_size;
}

}  // namespace

// Pages only where someone sees the pages and can answer the prompts: on a
// console, with a keyboard. Into a file or a pipe the listing goes whole,
// with no prompt in it and no wait for a key that nobody would press.
int page_lines(const char* const* lines, int count, int attribute, int paged, int highlight_first)
{
    if (lines == nullptr || lines[0] == nullptr)
        return 0;
    if (paged && !(plat_out_is_console() && plat_keyboard_present()))
        paged = 0;
    reset_text_attribute();
    clear_screen();
    int pass_start = 0;
    for (;;) {
        int page_size = list_pass(lines, count, attribute, paged, highlight_first, pass_start);
        if (page_size == 0)
            return close_listing();
        if (!paged)
            return 0;
        pass_start = end_prompt_start(pass_start, count, page_size);
        if (pass_start < 0)
            return close_listing();
        reset_text_attribute();
        clear_screen();
    }
}

const char* const* help_line_list(void)
{
    static const char* lines[help_line_count];
    for (int i = 0; i < help_line_count; i++)
        lines[i] = help_lines[i];
    return lines;
}

void show_help(void)
{
    page_lines(help_line_list(), help_line_count, 0x10, 1, 1);
    set_console_title();
}
