// The argument syntax: one value, or one audit record, about the volume
// that holds a drive or path.
#include "cli/cli.h"

#include <math.h>
#include <string.h>

#include "console/console.h"
#include "format/format.h"
#include "platform/platform.h"
#include "volume/volume.h"

namespace {

struct figures {
    uint64_t free_bytes;  // as the system counts them
    uint64_t size_bytes;
    int64_t free_64;      // the counts as written: held at 2^63 - 1
    int64_t size_64;
    int usable;           // size above 0 and free not above size
};

// Usable figures use the true counts; unusable ones show the difference of
// the counts as written, in unsigned arithmetic so that it cannot overflow.
int64_t used_bytes(const figures* f)
{
    if (f->usable)
        return held_count(f->size_bytes - f->free_bytes);
    return (int64_t)((uint64_t)f->size_64 - (uint64_t)f->free_64);
}

void write_percent(const run_settings* s, const figures* f, int used)
{
    if (!f->usable)
        out_text(used ? "100" : "0");
    else if (used)
        write_share(s, f->size_bytes - f->free_bytes, f->size_bytes);
    else
        write_share(s, f->free_bytes, f->size_bytes);
}

void write_quoted_count(double bytes)
{
    const char* text = format_number(bytes, 0, ',', 3);
    out_printf("\"%s\",", text != nullptr ? text : "");
}

void write_record(const run_settings* s, const figures* f)
{
    long long free_64 = f->free_64, used = used_bytes(f), size_64 = f->size_64;
    if (!f->usable) {
        if (s->comma)
            out_printf("\"%lld\",\"%lld\",\"%lld\",\"%.2f\"", free_64, used, size_64, 0.0);
        else
            out_printf("%lld,%lld,%lld,%.2f", free_64, used, size_64, 0.0);
        return;
    }
    if (s->comma) {
        double free_bytes = (double)f->free_64, size_bytes = (double)f->size_64;
        write_quoted_count(free_bytes);
        write_quoted_count((double)used);
        write_quoted_count(size_bytes);
        out_char('"');
        write_share(s, f->free_bytes, f->size_bytes);
        out_char('"');
    } else {
        out_printf("%lld,%lld,%lld,", free_64, used, size_64);
        write_share(s, f->free_bytes, f->size_bytes);
    }
}

void write_amount(const run_settings* s, int64_t amount)
{
    int unit = s->show_type;
    double value = ldexp((double)amount, -10 * unit);
    if (!s->comma) {
        out_printf(unit == 0 ? "%.0f" : "%.4f", value);
        return;
    }
    int16_t places = unit == 0 ? 0 : unit <= 2 ? 2 : value > 1073741824.0 ? 3 : 5;
    const char* text = format_number(value, places, ',', 3);
    out_printf("%s", text != nullptr ? text : "");
}

void write_report(const run_settings* s, const figures* f)
{
    if (s->percent_free)
        write_percent(s, f, 0);
    else if (s->percent_used)
        write_percent(s, f, 1);
    else if (s->all)
        write_record(s, f);
    else if (s->show_quantity == 1)
        write_amount(s, f->size_64);
    else if (s->show_quantity == 2)
        write_amount(s, used_bytes(f));
    else
        write_amount(s, f->free_64);
}

// The path the report asks about: 'c:' becomes 'c:\'; a '\\?\' path gains
// a trailing separator; anything else is queried as typed, and so is a
// path too long for any path the system accepts, handed on whole for the
// system to refuse rather than cut into another path. The prepared copy is
// not on the stack, where its path_limit bytes would take every run a page
// deeper (a fault) for the few paths that need it.
const char* report_path(const arg_list* args)
{
    const char* path = args->item[0];
    size_t length = strlen(path);
    int drive = length == 2 && path[1] == ':';
    if (length >= (size_t)path_limit || !(drive || strncmp(path, "\\\\?\\", 4) == 0))
        return path;
    static char prepared[path_limit + 1];
    copy_text(prepared, path, path_limit);
    if (drive)
        append_text(prepared, "\\", path_limit);
    else
        append_separator(prepared, '\\');
    return prepared;
}

}  // namespace

void write_share(const run_settings* s, uint64_t part, uint64_t whole)
{
    if (s->integer_percent)
        out_printf("%llu", (unsigned long long)share_percent_ceiling(part, whole));
    else
        out_printf("%.2f", share_percent(part, whole));
}

void run_report(const run_settings* s, const arg_list* args)
{
    const char* path = report_path(args);
    if (s->debug) {
        out_printf("DEBUG: Raw UNC path is '%s'\n", args->item[0]);
        out_printf("Checking path '%s'\n", path);
        out_printf("DEBUG: PRE Win error %lu\n", plat_last_error());
    }
    diag_forget();
    int presence = path_status(path);
    if (presence != volume_answered) {
        if (s->debug)
            out_printf("DEBUG: POST - Win error %lu\n", plat_last_error());
        require_answer(presence, path);
    }
    if (s->debug)
        out_printf("DEBUG: Single arg (non-query) mode (drive/path only detected [%s])\n", path);
    if (s->mounted)
        require_mounted(s, path);
    // Free space and size from one question, so that they are of one moment.
    // A path gone since it was found is missing; refused figures are no
    // figures at all, never a report of zeros.
    figures f;
    diag_forget();
    require_answer(path_space(path, &f.free_bytes, &f.size_bytes), path);
    f.free_64 = held_count(f.free_bytes);
    f.size_64 = held_count(f.size_bytes);
    if (s->debug) {
        trace_space_bound();
        out_printf("DEBUG: Single arg mode: free_64(%lld) size_64(%lld)\n", (long long)f.free_64,
                   (long long)f.size_64);
    }
    f.usable = f.size_bytes > 0 && f.free_bytes <= f.size_bytes;
    if (s->output_enabled)
        write_report(s, &f);
    if (s->crlf)
        out_text("\n");
    finish(outcome_reported);
}
