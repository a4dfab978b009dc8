// The monitoring-plugin answer: a first line that a monitoring engine reads
// for the state and a person for the volumes that need a look, with
// performance data after ' | ' for the engine's graphs, then a line for
// each volume when there are several.
//
// Lines end with the system's own line end: on POSIX an engine would keep
// a CR as part of the last performance value.
#include "cli/cli.h"

#include <math.h>

#include "console/console.h"
#include "format/format.h"
#include "platform/platform.h"

namespace {

const char unit_names[][3] = {"B", "KB", "MB", "GB", "TB", "PB"};
const char state_names[][9] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// The bytes below 64 that write_plugin_text writes as they are: from the
// blank on, less '=' and '\'' in a label.
const uint64_t plain_in_text = ~0ull << 0x20;
const uint64_t plain_in_label = plain_in_text & ~(1ull << '=') & ~(1ull << '\'');

// Whether write_plugin_text writes c as it is (a bit test for the bytes
// below 64: labels are most of what a check of every volume writes).
int is_plain(unsigned char c, int label)
{
    if (c < 64)
        return (int)(((label ? plain_in_label : plain_in_text) >> c) & 1);
    return c != 0x7f && c != '|';
}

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
        if (is_plain(c, label)) {  // the run of plain characters from here, in one write
            const unsigned char* end = p + 1;
            while (*end != '\0' && is_plain(*end, label))
                end++;
            out_bytes((const char*)p, (size_t)(end - p));
            p = end - 1;
        } else if (c == '\n' || c == '\r' || c == '\t') {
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

// Each item of the performance data, and each volume's figures, is put
// together in a piece of its own and written at once, without the
// formatter: over thousands of volumes, the formatter cost a tenth of a
// run, and a write for each part a tenth more.

// Puts text at piece + n; the length of the piece then.
size_t put_text(char* piece, size_t n, const char* text)
{
    while (*text != '\0')
        piece[n++] = *text++;
    return n;
}

// Puts x with its decimals, as %f renders it.
size_t put_fixed(char* piece, size_t n, double x, int decimals)
{
    char text[64];
    render_fixed(x, decimals, text, sizeof text);
    return put_text(piece, n, text);
}

// Puts the free amount for a person: in the largest unit that it fills at
// least once, whole bytes or three decimals.
size_t put_amount(char* piece, size_t n, uint64_t bytes)
{
    int unit = 0;
    while (unit < 5 && bytes >= (uint64_t)1 << (10 * (unit + 1)))
        unit++;
    if (unit == 0) {
        n += unsigned_text(bytes, piece + n);
        return put_text(piece, n, " B");
    }
    n = put_fixed(piece, n, ldexp((double)bytes, -10 * unit), 3);
    piece[n++] = ' ';
    return put_text(piece, n, unit_names[unit]);
}

// Puts a count, held as every count is.
size_t put_count(char* piece, size_t n, uint64_t count)
{
    return n + unsigned_text((unsigned long long)held_count(count), piece + n);
}

// Puts a threshold as the performance data gives a range: 'N:', alerting
// below N; nothing when there is none.
size_t put_range(char* piece, size_t n, int has_threshold, uint64_t count)
{
    if (!has_threshold)
        return n;
    n = put_count(piece, n, count);
    piece[n++] = ':';
    return n;
}

// Why a volume has no figures, in the words of its line.
void write_reason(const checked_volume* v, int limit)
{
    char text[256];
    if (v->reason != nullptr) {
        write_plugin_text(v->reason, 0);
        return;
    }
    switch (v->status) {
    case PLAT_NOT_FOUND: out_text("was not found"); return;
    case PLAT_LATE: out_printf("no answer within %d s", limit); return;
    case PLAT_OK: out_text("reports a size of 0"); return;
    default:
        plat_error_text(v->error, text, sizeof text);
        write_plugin_text(text, 0);
    }
}

// What a person reads of one volume, after lead: its free space and
// shares, that it is not mounted, or why it has no figures; then end.
void describe(const checked_volume* v, int limit, const char* lead, const char* end)
{
    if (v->not_mounted) {
        out_text(lead);
        write_plugin_text(v->label, 0);
        out_text(" not mounted");
        out_text(end);
        return;
    }
    if (!v->measured) {
        out_text(lead);
        out_char('\'');
        write_plugin_text(v->label, 0);
        out_text("' ");
        write_reason(v, limit);
        out_text(end);
        return;
    }
    char piece[160];  // the lead and end, short, an amount and two shares
    size_t n = put_text(piece, 0, lead);
    n = put_amount(piece, n, v->free_bytes);
    n = put_text(piece, n, " free on ");
    out_bytes(piece, n);
    write_plugin_text(v->label, 0);
    int share = v->size_bytes > 0 && v->free_bytes <= v->size_bytes;
    int inodes = v->total_inodes > 0 && v->free_inodes <= v->total_inodes;
    n = 0;
    if (share || inodes)
        n = put_text(piece, n, " (");
    if (share) {
        n = put_fixed(piece, n, share_percent(v->free_bytes, v->size_bytes), 2);
        n = put_text(piece, n, " %");
    }
    if (inodes) {
        n = put_text(piece, n, share ? ", inodes " : "inodes ");
        n = put_fixed(piece, n, share_percent(v->free_inodes, v->total_inodes), 2);
        n = put_text(piece, n, " %");
    }
    if (share || inodes)
        piece[n++] = ')';
    n = put_text(piece, n, end);
    out_bytes(piece, n);
}

// The summary: the volumes that need a look, the worst first, then how
// many others are OK; a single volume is described whole.
void write_summary(const checked_volume* volumes, int count, int limit)
{
    if (count == 1) {
        describe(&volumes[0], limit, "", "");
        return;
    }
    static const int order[] = {state_critical, state_warning, state_unknown};
    int named = 0;
    for (int state : order)
        for (int i = 0; i < count; i++)
            if (volumes[i].state == state)
                describe(&volumes[i], limit, named++ > 0 ? "; " : "", "");
    int ok = count - named;
    if (named == 0)
        out_printf("%d volumes OK", ok);
    else if (ok > 0)
        out_printf("; %d other volume%s OK", ok, ok == 1 ? "" : "s");
}

// One item of performance data after its opening quote (which the caller
// writes with the blank before it): label[suffix]'=count[unit] with its
// warning and critical ranges, from 0 to most.
void write_item(const char* label, const char* suffix, uint64_t count, const char* unit, int has_warning,
                uint64_t warning, int has_critical, uint64_t critical, uint64_t most)
{
    write_plugin_text(label, 1);
    char piece[160];  // the suffix and unit, short, and five counts of at most 20 digits
    size_t n = put_text(piece, 0, suffix);
    n = put_text(piece, n, "'=");
    n = put_count(piece, n, count);
    n = put_text(piece, n, unit);
    piece[n++] = ';';
    n = put_range(piece, n, has_warning, warning);
    piece[n++] = ';';
    n = put_range(piece, n, has_critical, critical);
    n = put_text(piece, n, ";0;");
    n = put_count(piece, n, most);
    out_bytes(piece, n);
}

// The performance data of the measured volumes: free bytes, and free
// inodes where they are counted, each with its thresholds and range.
void write_performance(const checked_volume* volumes, int count)
{
    int written = 0;
    for (int i = 0; i < count; i++) {
        const checked_volume* v = &volumes[i];
        if (!v->measured)
            continue;
        out_text(written++ == 0 ? " | '" : " '");
        write_item(v->label, "", v->free_bytes, "B", v->has_warning, v->warning, v->has_critical, v->critical,
                   v->size_bytes);
        if (v->total_inodes == 0)
            continue;
        out_text(" '");
        write_item(v->label, " inodes", v->free_inodes, "", v->has_inode_warning, v->inode_warning,
                   v->has_inode_critical, v->inode_critical, v->total_inodes);
    }
}

}  // namespace

void write_check_answer(const checked_volume* volumes, int count, int state, int limit)
{
    out_printf("DISK %s - ", state_names[state]);
    write_summary(volumes, count, limit);
    write_performance(volumes, count);
    out_text("\n");
    static const char leads[][11] = {"OK: ", "WARNING: ", "CRITICAL: ", "UNKNOWN: "};
    for (int i = 0; count > 1 && i < count; i++)
        describe(&volumes[i], limit, leads[volumes[i].state], "\n");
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
