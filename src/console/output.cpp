// The standard output stream: text mode on every system, each line ending
// in the system's own line end; buffered, and flushed after each write
// while it is a console.
//
// A byte that cannot be written (a full disk, a closed handle, a reader
// that went away) is remembered: nothing more is written, and the run that
// lost its output ends by saying so.
#include "console/console.h"

#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include "format/format.h"
#include "platform/platform.h"

namespace {

char buffer[4096];
size_t used = 0;
size_t whole = 0;  // the bytes buffered up to the end of the last whole line
int failed = 0;
unsigned long failure = 0;
int console = -1;  // whether standard output is a console, asked once a run: every write asks

void write_bytes(const char* bytes, size_t n)
{
    if (failed || n == 0)
        return;
    if (plat_write_out(bytes, n) != PLAT_OK) {
        failed = 1;
        failure = plat_last_error();
    }
}

void flush_buffer(void)
{
    write_bytes(buffer, used);
    used = whole = 0;
}

// The state starts afresh for a program that runs the entry again (the
// unit tests do).
void forget(void)
{
    used = whole = 0;
    failed = 0;
    console = -1;
}

// A full buffer hands on its whole lines and keeps the line begun, so that
// a run which gives up later leaves no half line behind; only a line longer
// than the buffer leaves in pieces.
void make_room(void)
{
    if (whole == 0) {
        flush_buffer();
        return;
    }
    write_bytes(buffer, whole);
    memmove(buffer, buffer + whole, used - whole);
    used -= whole;
    whole = 0;
}

void put_byte(char c)
{
    if (used == sizeof buffer)
        make_room();
    buffer[used++] = c;
}

void put_line_end(void)
{
    for (const char* p = plat_line_end(); *p != '\0'; p++)
        put_byte(*p);
    whole = used;
}

// Text mode: every line feed leaves as the system's line end.
void put_text_byte(char c)
{
    if (c == '\n')
        put_line_end();
    else
        put_byte(c);
}

// Text mode over count bytes: the bytes up to a line feed, the end or a
// full buffer go straight in (most writes are a few bytes long, for which
// finding the line feed first cost more).
void put_text_bytes(const char* bytes, size_t count)
{
    const uint64_t ones = 0x0101010101010101u, line_feeds = ones * '\n';
    while (count > 0) {
        char* out = buffer + used;
        size_t room = sizeof buffer - used, n = 0;
        size_t limit = count < room ? count : room;
        for (; n + 8 <= limit; n += 8) {  // eight bytes at a time while none is a line feed
            uint64_t word;
            memcpy(&word, bytes + n, 8);
            uint64_t x = word ^ line_feeds;
            if (((x - ones) & ~x & (ones << 7)) != 0)
                break;
            memcpy(out + n, &word, 8);
        }
        while (n < limit && bytes[n] != '\n') {
            out[n] = bytes[n];
            n++;
        }
        used += n;
        bytes += n;
        count -= n;
        if (count == 0)
            break;
        if (*bytes == '\n') {
            put_line_end();
            bytes++;
            count--;
        } else {
            make_room();
        }
    }
}

void stream_sink(void*, const char* bytes, size_t count)
{
    put_text_bytes(bytes, count);
}

void after_write(void)
{
    if (console < 0)
        console = plat_out_is_console();
    if (console)
        flush_buffer();
}

}  // namespace

void out_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    format_into(stream_sink, nullptr, format, args);
    va_end(args);
    after_write();
}

void out_text(const char* text)
{
    // One pass, with no strlen first: the bytes up to a line feed, the end
    // or a full buffer go straight in.
    while (text != nullptr && *text != '\0') {
        char* out = buffer + used;
        size_t room = sizeof buffer - used, n = 0;
        while (n < room && text[n] != '\0' && text[n] != '\n') {
            out[n] = text[n];
            n++;
        }
        used += n;
        text += n;
        if (*text == '\n') {
            put_line_end();
            text++;
        } else if (*text != '\0') {
            make_room();
        }
    }
    after_write();
}

void out_bytes(const char* bytes, size_t n)
{
    stream_sink(nullptr, bytes, n);
    after_write();
}

void out_char(char c)
{
    put_text_byte(c);
    after_write();
}

// Where the stream turns "\n" into CR LF, "\r\n" written through it
// arrives as CR CR LF, and batch files have always read those bytes;
// elsewhere a line ends as every other line does.
void out_crlf(void)
{
    if (plat_line_end()[0] == '\r')
        put_byte('\r');
    put_line_end();
    after_write();
}

void out_flush(void)
{
    flush_buffer();
}

int out_failed(void)
{
    return failed;
}

unsigned long out_error(void)
{
    return failure;
}

void out_abandon(void)
{
    write_bytes(buffer, whole);
    forget();
}

void end_process(int code)
{
    flush_buffer();
    forget();
    plat_exit(code);
}
