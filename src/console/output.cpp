// The standard output stream: text mode on every system, buffered, and
// flushed after each write while it is a console.
#include "console/console.h"

#include <stdarg.h>
#include <string.h>

#include "format/format.h"
#include "platform/platform.h"

namespace {

char buffer[4096];
size_t used = 0;

void flush_buffer(void)
{
    if (used > 0)
        plat_write_out(buffer, used);
    used = 0;
}

void put_byte(char c)
{
    if (used == sizeof buffer)
        flush_buffer();
    buffer[used++] = c;
}

// Text mode: every line feed leaves as CR LF.
void stream_sink(void*, const char* bytes, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (bytes[i] == '\n')
            put_byte('\r');
        put_byte(bytes[i]);
    }
}

void after_write(void)
{
    if (plat_out_is_console())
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
    if (text != nullptr)
        stream_sink(nullptr, text, strlen(text));
    after_write();
}

void out_char(char c)
{
    stream_sink(nullptr, &c, 1);
    after_write();
}

void out_flush(void)
{
    flush_buffer();
}

void end_process(int code)
{
    flush_buffer();
    plat_exit(code);
}
