// The monitoring-plugin answer: one line that a monitoring engine reads for
// the state and a person for the figures, with performance data after
// ' | ' for the engine's graphs.
//
// The line ends with the system's own line end: on POSIX an engine would
// keep a CR as part of the last performance value.
#include "cli/cli.h"

#include <math.h>

#include "console/console.h"
#include "format/format.h"

namespace {

const char unit_names[][3] = {"B", "KB", "MB", "GB", "TB", "PB"};

// Writes text so that it stays on its line and no engine takes any of it
// for the start of the performance data: control characters escaped as
// diagnostics escape them, '|' as \x7c. In a label, which the performance
// data quotes, a single quote is doubled, and '=', which no label may hold,
// is written \x3d.
void write_plugin_text(const char* text, int label)
{
    static const char hex[] = "0123456789abcdef";
    for (const unsigned char* p = (const unsigned char*)text; *p != '\0'; p++) {
        unsigned char c = *p;
        if (c == '\n' || c == '\r' || c == '\t') {
            out_char('\\');
            out_char(c == '\n' ? 'n' : c == '\r' ? 'r' : 't');
        } else if (c < 0x20 || c == 0x7f || c == '|' || (label && c == '=')) {
            out_printf("\\x%c%c", hex[c >> 4], hex[c & 15]);
        } else {
            if (label && c == '\'')
                out_char('\'');
            out_char((char)c);
        }
    }
}

// The free amount for a person: in the largest unit that it fills at least
// once, whole bytes or three decimals.
void write_amount(uint64_t bytes)
{
    int unit = 0;
    while (unit < 5 && bytes >= (uint64_t)1 << (10 * (unit + 1)))
        unit++;
    if (unit == 0)
        out_printf("%llu B", (unsigned long long)bytes);
    else
        out_printf("%.3f %s", ldexp((double)bytes, -10 * unit), unit_names[unit]);
}

// A threshold as the performance data gives a range: 'N:', alerting below
// N, held as every count is; nothing when there is none.
void write_range(int has_threshold, uint64_t bytes)
{
    if (has_threshold)
        out_printf("%lld:", (long long)held_count(bytes));
}

// Whether free falls short of a threshold; one beyond any count always does.
int below(uint64_t free_bytes, int has_threshold, uint64_t threshold)
{
    return has_threshold && (threshold == beyond_any_count || free_bytes < threshold);
}

}  // namespace

void answer_plugin(const plugin_reading* r, outcome ok)
{
    const char* state = "OK";
    outcome result = ok;
    if (below(r->free_bytes, r->has_critical, r->critical)) {
        state = "CRITICAL";
        result = outcome_not_enough_space;
    } else if (below(r->free_bytes, r->has_warning, r->warning)) {
        state = "WARNING";
        result = outcome_low_space;
    }
    out_printf("DISK %s - ", state);
    write_amount(r->free_bytes);
    out_text(" free on ");
    write_plugin_text(r->label, 0);
    if (r->size_bytes > 0 && r->free_bytes <= r->size_bytes)
        out_printf(" (%.2f %%)", share_percent(r->free_bytes, r->size_bytes));
    out_text(" | '");
    write_plugin_text(r->label, 1);
    out_printf("'=%lldB;", (long long)held_count(r->free_bytes));
    write_range(r->has_warning, r->warning);
    out_char(';');
    write_range(r->has_critical, r->critical);
    out_printf(";0;%lld", (long long)held_count(r->size_bytes));
    out_text("\n");
    finish(result);
}

void write_plugin_unknown(const char* subject, const char* reason)
{
    out_text("DISK UNKNOWN - ");
    if (subject != nullptr) {
        out_char('\'');
        write_plugin_text(subject, 0);
        out_text("' ");
    }
    write_plugin_text(reason, 0);
    out_text("\n");
}
