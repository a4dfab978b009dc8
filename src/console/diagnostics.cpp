// Diagnostics: one line each on standard error, never on standard output,
// where a batch file captures values.
//
// A diagnostic quotes texts that came from outside: paths, queries, the
// system's own messages. Their control characters are written escaped
// ('\n', '\x1b'), so that a file name can neither break the line nor send
// a terminal sequence; so are C1 controls and bytes that are no UTF-8.
#include "console/console.h"

#include <stdarg.h>
#include <string.h>

#include "format/format.h"
#include "platform/platform.h"

namespace {

// A line is gathered here and written when it is whole or the room runs
// out, so that a short line leaves in one write. A UTF-8 character is held
// back until it is known to be whole and no control.
struct line_buffer {
    char bytes[512];
    size_t used;
    unsigned char held[4];
    int held_count;
    int held_needed;  // the length of the character being held
    int keeping;      // the text after the prefix is kept as the last one
};

// The last diagnostic's text, kept for a reader that answers with it in
// one line of its own (plugin mode); a longer one is marked as cut.
const size_t kept_room = 1024;
char kept[kept_room + 4];
size_t kept_used = 0;

void keep(const char* bytes, size_t count)
{
    for (size_t i = 0; i < count && kept_used <= kept_room; i++) {
        if (kept_used == kept_room) {
            memcpy(kept + kept_used, "...", 3);
            kept_used += 3;
            break;
        }
        kept[kept_used++] = bytes[i];
    }
    kept[kept_used] = '\0';
}

// Diagnostics held back while standard output's answer is still to come,
// for a reader that takes both streams as one (a monitoring engine reads
// a plugin's first line). What finds no room is written at once.
char held_lines[4096];
size_t held_used = 0;
int holding = 0;

void write_err(const char* bytes, size_t count)
{
    if (holding && held_used + count <= sizeof held_lines) {
        memcpy(held_lines + held_used, bytes, count);
        held_used += count;
        return;
    }
    plat_write_err(bytes, count);
}

void flush_line(line_buffer* line)
{
    if (line->used > 0)
        write_err(line->bytes, line->used);
    line->used = 0;
}

void put_raw(line_buffer* line, const char* bytes, size_t count)
{
    if (line->keeping)
        keep(bytes, count);
    for (size_t i = 0; i < count; i++) {
        if (line->used == sizeof line->bytes)
            flush_line(line);
        line->bytes[line->used++] = bytes[i];
    }
}

void put_escaped_byte(line_buffer* line, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    char text[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
    if (c == '\n' || c == '\r' || c == '\t') {
        text[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        put_raw(line, text, 2);
        return;
    }
    put_raw(line, text, 4);
}

// The length of the UTF-8 character that c starts; 0 for a byte that
// starts none.
int character_length(unsigned char c)
{
    if (c >= 0xc2 && c <= 0xdf)
        return 2;
    if (c >= 0xe0 && c <= 0xef)
        return 3;
    if (c >= 0xf0 && c <= 0xf4)
        return 4;
    return 0;
}

// Ends the character being held: written as it is when it is whole and no
// C1 control (U+0080 to U+009F), else byte by byte, escaped.
void release_held(line_buffer* line)
{
    int whole = line->held_count == line->held_needed;
    int control = line->held[0] == 0xc2 && line->held_count > 1 && line->held[1] < 0xa0;
    for (int i = 0; i < line->held_count; i++) {
        if (whole && !control)
            put_raw(line, (const char*)&line->held[i], 1);
        else
            put_escaped_byte(line, line->held[i]);
    }
    line->held_count = 0;
    line->held_needed = 0;
}

void put_text_byte(line_buffer* line, unsigned char c)
{
    if (line->held_count > 0) {
        if ((c & 0xc0) == 0x80) {
            line->held[line->held_count++] = c;
            if (line->held_count == line->held_needed)
                release_held(line);
            return;
        }
        release_held(line);  // cut short: escaped
    }
    if (c < 0x20 || c == 0x7f) {
        put_escaped_byte(line, c);
    } else if (c < 0x80) {
        put_raw(line, (const char*)&c, 1);
    } else if (character_length(c) > 0) {
        line->held[0] = c;
        line->held_count = 1;
        line->held_needed = character_length(c);
    } else {
        put_escaped_byte(line, c);
    }
}

void escaping_sink(void* context, const char* bytes, size_t count)
{
    line_buffer* line = (line_buffer*)context;
    for (size_t i = 0; i < count; i++)
        put_text_byte(line, (unsigned char)bytes[i]);
}

void put_literal(line_buffer* line, const char* text)
{
    put_raw(line, text, strlen(text));
}

}  // namespace

// Standard output is flushed first, so that with both streams in one file
// ('> log 2>&1') the lines stand in the order they were written.
void diag_printf(const char* format, ...)
{
    out_flush();
    line_buffer line;
    line.used = 0;
    line.held_count = 0;
    line.held_needed = 0;
    line.keeping = 0;
    put_literal(&line, "Drovek: ");
    diag_forget();
    line.keeping = 1;
    va_list args;
    va_start(args, format);
    format_into(escaping_sink, &line, format, args);
    va_end(args);
    release_held(&line);
    line.keeping = 0;
    put_literal(&line, plat_line_end());
    flush_line(&line);
}

void diag_system_error(const char* subject, unsigned long code)
{
    char reason[256];
    plat_error_text(code, reason, sizeof reason);
    diag_printf("'%s': %s", subject != nullptr ? subject : "", reason);
}

const char* diag_last_text(void)
{
    return kept;
}

void diag_forget(void)
{
    kept_used = 0;
    kept[0] = '\0';
}

void diag_hold(int on)
{
    holding = on;
    held_used = 0;
}

void diag_release(void)
{
    holding = 0;
    if (held_used > 0)
        plat_write_err(held_lines, held_used);
    held_used = 0;
}

int diag_refusal(int status, const char* subject)
{
    if (status == PLAT_FAILED || status == PLAT_BAD_NAME)
        diag_system_error(subject, plat_last_error());
    return status;
}
