// Console and help: the standard output stream, the console services
// behind it (window metrics, colours, cursor, keys, title), and the paged
// help text.
//
// Standard output is a text stream: each "\n" written leaves the process as
// the system's line end, CR LF on Windows (where "\r\n" arrives as
// CR CR LF) and LF on POSIX. It is buffered and flushed when the
// process ends; while it is a console every write is flushed at once, so
// that colours and cursor moves act between exactly the texts around them.
#ifndef DROVEK_CONSOLE_H
#define DROVEK_CONSOLE_H

#include <stddef.h>
#include <stdint.h>

// ---- The output stream --------------------------------------------------------

// Writes formatted text (see format_into) to standard output.
void out_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes text to standard output as it stands (no format is read from it).
void out_text(const char* text);

// Writes one character to standard output.
void out_char(char c);

// Writes the n bytes of text at bytes to standard output as they stand.
void out_bytes(const char* bytes, size_t n);

// Ends a line as "\r\n" written through the stream ends it: CR CR LF on
// Windows, the system's line end elsewhere.
void out_crlf(void);

// Hands everything buffered to the system.
void out_flush(void);

// Nonzero once any byte of standard output could not be written; nothing
// more is written after that.
int out_failed(void);

// The system's code for why standard output could not be written.
unsigned long out_error(void);

// Flushes standard output and ends the process with code.
[[noreturn]] void end_process(int code);

// Hands on the whole lines buffered for standard output and drops a line
// begun, so that a run that gives up leaves nothing half-written; forgets a
// failure to write.
void out_abandon(void);

// ---- Diagnostics ----------------------------------------------------------------
//
// One line each on standard error, "Drovek: " first, ending in the system's
// line end; never on standard output, whatever /Q says. Standard output is
// flushed before each, and control characters in the text are escaped.

// Writes a diagnostic line with formatted text (see format_into).
void diag_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "'subject': " and the system's text for code.
void diag_system_error(const char* subject, unsigned long code);

// Tells a question's refusal (PLAT_FAILED), or a name the system cannot
// take (PLAT_BAD_NAME), about subject with the system's reason; "not found"
// and success pass silently. Returns status.
int diag_refusal(int status, const char* subject);

// The text of the last diagnostic written since diag_forget, escaped as
// written, without "Drovek: " and the line end; one longer than the room
// kept ends in "..."; empty when there was none.
const char* diag_last_text(void);

// Forgets the last diagnostic's text.
void diag_forget(void);

// Holds back (on) the diagnostics written from now on until diag_release,
// so that a reader of both streams as one sees standard output's line
// first; what finds no room is written at once. Off writes them at once.
// Either way what was held before is dropped.
void diag_hold(int on);

// Writes the diagnostics held back, and writes later ones at once.
void diag_release(void);

// ---- Console services ---------------------------------------------------------

// The console window and cursor as eleven 8-bit fields (each the low 8 bits
// of its value); cursor positions are 1-based.
struct window_metrics {
    uint8_t left, top, right, bottom;
    uint8_t attribute;
    uint8_t fixed_zero, fixed_255;
    uint8_t rows, columns;
    uint8_t cursor_column, cursor_row;
};

// The normal text attribute: light grey on black.
const uint16_t normal_attribute = 7;

// Blanks the whole screen buffer in the attribute in force and homes the
// cursor.
void clear_screen(void);

// The window's width in columns; 0 when standard output is no console.
int16_t get_window_columns(void);

// The window's height in rows; 24 when standard output is no console.
int16_t get_window_rows(void);

// Fills record and returns 1; 0 (record untouched) for a null record or
// when the console cannot be read. The first call sets the console up.
int get_window_metrics(window_metrics* record);

// Asks for a console and stores the standard output handle; returns
// nonzero when the handle is valid.
int console_setup(void);

// Sets the attribute (a console attribute word) of the text written next.
void set_text_attribute(int attribute);

// set_text_attribute(normal_attribute).
void reset_text_attribute(void);

// The cursor's 1-based column; 0 when it cannot be read.
int get_cursor_column(void);

// The cursor's 1-based row; 0 when it cannot be read.
int get_cursor_row(void);

// Puts the cursor at a 1-based column and row (0 counts as 1).
void set_cursor(int column, int row);

// Discards waiting keys, writes prompt (unless null or empty), waits for a
// key polling every 50 ms, writes a line end when line_end is set, and
// returns the first key code. Without a console keyboard it returns 0 at
// once after the prompt and line end, so that nothing waits forever.
int wait_for_key(const char* prompt, int line_end);

// Writes ch (a blank for 0) from the cursor up to the window's last column
// but one (79 - column when the width is unknown).
void fill_to_line_end(char ch);

// Gives the console window the product's name as its title.
void set_console_title(void);

// ---- Help -----------------------------------------------------------------------

// The help text: help_line_count lines without line ends.
const int help_line_count = 154;
const int help_line_size = 80;  // 79 characters at most, and the terminator
extern const char help_lines[help_line_count][help_line_size];

// The help lines as the array of texts that page_lines takes.
const char* const* help_line_list(void);

// Lists count lines, the first as a bar in attribute when highlight_first
// is set, a page at a time with prompts when paged is set and standard
// output is a console with a keyboard. Returns 27 when closed with Esc,
// else 0.
int page_lines(const char* const* lines, int count, int attribute, int paged, int highlight_first);

// Pages the help text and sets the console title; the caller ends the run.
void show_help(void);

// The usage, as GNU tools give it for --help where the system's own tools
// do: lines ended by "\n", which the output stream turns into the system's
// line end (src/console/usage.txt).
extern const char usage_text[];

#endif
