// Diagnostics: one line each on standard error, never on standard output,
// where a batch file captures values.
#include "console/console.h"

#include <stdarg.h>
#include <string.h>

#include "format/format.h"
#include "platform/platform.h"

namespace {

// A line is gathered here and written when it is whole or the room runs
// out, so that a short line leaves in one write.
struct line_buffer {
    char bytes[512];
    size_t used;
};

void flush_line(line_buffer* line)
{
    if (line->used > 0)
        plat_write_err(line->bytes, line->used);
    line->used = 0;
}

void line_sink(void* context, const char* bytes, size_t count)
{
    line_buffer* line = (line_buffer*)context;
    for (size_t i = 0; i < count; i++) {
        if (line->used == sizeof line->bytes)
            flush_line(line);
        line->bytes[line->used++] = bytes[i];
    }
}

void put_text(line_buffer* line, const char* text)
{
    line_sink(line, text, strlen(text));
}

}  // namespace

void diag_printf(const char* format, ...)
{
    line_buffer line;
    line.used = 0;
    put_text(&line, "Drovek: ");
    va_list args;
    va_start(args, format);
    format_into(line_sink, &line, format, args);
    va_end(args);
    put_text(&line, plat_line_end());
    flush_line(&line);
}

void diag_system_error(const char* subject, unsigned long code)
{
    char reason[256];
    plat_error_text(code, reason, sizeof reason);
    diag_printf("'%s': %s", subject != nullptr ? subject : "", reason);
}

int diag_refusal(int status, const char* subject)
{
    if (status == PLAT_FAILED)
        diag_system_error(subject, plat_last_error());
    return status;
}
