// The monitoring-plugin answer: a first line that a monitoring engine reads
// for the state and a person for the volumes that need a look, with
// performance data after ' | ' for the engine's graphs, then a line for
// each volume when there are several.
//
// Lines end with the system's own line end: on POSIX an engine would keep
// a CR as part of the last performance value.
#include "cli/cli.h"

#include <math.h>
#include <string.h>

#include "console/console.h"
#include "format/format.h"
#include "platform/platform.h"

namespace {

const char unit_names[][3] = {"B", "KB", "MB", "GB", "TB", "PB"};
const char state_names[][9] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// Which bytes put_plugin_text puts as they are: bit 1 in text, from the
// blank on less DEL and '|'; bit 2 in a label, less '=' and '\'' too. A
// table, since labels are most of what a check of every volume writes.
struct plain_bytes {
    unsigned char in[256];
};

constexpr plain_bytes make_plain_bytes()
{
    plain_bytes t = {};
    for (int c = 0x20; c < 256; c++)
        if (c != 0x7f && c != '|')
            t.in[c] = c == '=' || c == '\'' ? 1 : 3;
    return t;
}

constexpr plain_bytes plain = make_plain_bytes();
const unsigned char plain_in_text = 1, plain_in_label = 2;

// The answer is put together here and handed to the output a kilobyte at
// a time: over thousands of volumes, a write for each part of each line
// cost more than the parts.
char line[1024];
size_t used = 0;

// Hands what is put together to the output.
void flush_line(void)
{
    out_bytes(line, used);
    used = 0;
}

// Where the next n bytes go (n at most the size of the line).
char* room_for(size_t n)
{
    if (used + n > sizeof line)
        flush_line();
    return line + used;
}

// Puts n bytes, handing the line on as it fills.
void put_bytes_across(const char* bytes, size_t n)
{
    while (n > sizeof line - used) {
        size_t room = sizeof line - used;
        memcpy(line + used, bytes, room);
        used += room;
        bytes += room;
        n -= room;
        flush_line();
    }
    memcpy(line + used, bytes, n);
    used += n;
}

// Inline, with put_text, so that the length of a text written in place is
// known where it is put, and its bytes are moved as a whole.
inline void put_bytes(const char* bytes, size_t n)
{
    if (n > sizeof line - used) {
        put_bytes_across(bytes, n);
        return;
    }
    memcpy(line + used, bytes, n);
    used += n;
}

inline void put_text(const char* text)
{
    put_bytes(text, strlen(text));
}

// Puts a text of a few bytes that is not written in place (a lead, a
// unit): a byte at a time costs less than measuring it and moving it.
void put_word(const char* text)
{
    size_t n = used;
    while (*text != '\0') {
        if (n == sizeof line) {
            used = n;
            flush_line();
            n = 0;
        }
        line[n++] = *text++;
    }
    used = n;
}

// Puts the escape of c, which is not plain (the table above), as
// put_plugin_text writes it.
void put_escape(unsigned char c, int label)
{
    static const char hex[] = "0123456789abcdef";
    char* out = room_for(4);
    if (c == '\n' || c == '\r' || c == '\t') {
        out[0] = '\\';
        out[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        used += 2;
    } else if (c < 0x20 || c == 0x7f || c == '|' || (label && c == '=')) {
        out[0] = '\\';
        out[1] = 'x';
        out[2] = hex[c >> 4];
        out[3] = hex[c & 15];
        used += 4;
    } else {  // a single quote in a label
        out[0] = out[1] = (char)c;
        used += 2;
    }
}

// Puts text so that it stays on its line and no engine takes any of it
// for the start of the performance data: control characters escaped as
// diagnostics escape them, '|' as \x7c. In a label, which the performance
// data quotes, a single quote is doubled, and '=', which no label may hold,
// is written \x3d.
void put_plugin_text(const char* text, int label)
{
    const unsigned char wanted = label ? plain_in_label : plain_in_text;
    const unsigned char* p = (const unsigned char*)text;
    for (;;) {
        size_t n = 0;
        while (plain.in[p[n]] & wanted)  // the terminating 0 is not plain
            n++;
        put_bytes((const char*)p, n);
        if (p[n] == '\0')
            return;
        put_escape(p[n], label);
        p += n + 1;
    }
}

void put_char(char c)
{
    *room_for(1) = c;
    used++;
}

// Puts a whole number of at most 20 digits.
void put_number(unsigned long long value)
{
    char* out = room_for(20);
    used += unsigned_text(value, out);
}

// Puts x with its decimals, as %f renders it: the shares and amounts put
// here take a few digits, far from the 63 characters the room holds.
void put_fixed(double x, int decimals)
{
    char* out = room_for(64);
    render_fixed(x, decimals, out, 64);
    used += strlen(out);
}

// Puts the free amount for a person: in the largest unit that it fills at
// least once, whole bytes or three decimals.
void put_amount(uint64_t bytes)
{
    int unit = 0;
    while (unit < 5 && bytes >= (uint64_t)1 << (10 * (unit + 1)))
        unit++;
    if (unit == 0) {
        put_number(bytes);
        put_text(" B");
        return;
    }
    put_fixed(ldexp((double)bytes, -10 * unit), 3);
    put_char(' ');
    put_word(unit_names[unit]);
}

// Puts a count, held as every count is.
void put_count(uint64_t count)
{
    put_number((unsigned long long)held_count(count));
}

// Puts a threshold as the performance data gives a range: 'N:', alerting
// below N; nothing when there is none.
void put_range(int has_threshold, uint64_t count)
{
    if (!has_threshold)
        return;
    put_count(count);
    put_char(':');
}

// Puts an int as %d writes it.
void put_int(int value)
{
    if (value < 0)
        put_char('-');
    put_number(value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value);
}

// Why a volume has no figures, in the words of its line.
void put_reason(const surveyed_volume* v, int limit)
{
    char text[320];
    survey_reason(v, limit, text, sizeof text);
    put_plugin_text(text, 0);
}

// Puts the shares of a measured volume: ' (F %, inodes I %)', or as much
// of it as the volume counts.
void put_shares(const surveyed_volume* v)
{
    int share = v->size_bytes > 0 && v->free_bytes <= v->size_bytes;
    int inodes = v->total_inodes > 0 && v->free_inodes <= v->total_inodes;
    if (!share && !inodes)
        return;
    put_text(" (");
    if (share) {
        put_fixed(share_percent(v->free_bytes, v->size_bytes), 2);
        put_text(" %");
    }
    if (inodes) {
        put_text(share ? ", inodes " : "inodes ");
        put_fixed(share_percent(v->free_inodes, v->total_inodes), 2);
        put_text(" %");
    }
    put_char(')');
}

// What a person reads of one volume, after lead: its free space and
// shares, that it is not mounted, or why it has no figures; then end.
void describe(const surveyed_volume* v, int limit, const char* lead, const char* end)
{
    put_word(lead);
    if (v->status == surveyed_not_mounted) {
        put_plugin_text(v->label, 0);
        put_text(" not mounted");
    } else if (v->status != surveyed_measured) {
        put_char('\'');
        put_plugin_text(v->label, 0);
        put_text("' ");
        put_reason(v, limit);
    } else {
        put_amount(v->free_bytes);
        put_text(" free on ");
        put_plugin_text(v->label, 0);
        put_shares(v);
    }
    put_word(end);
}

// The summary: the volumes that need a look, the worst first, then how
// many others are OK; a single volume is described whole.
void put_summary(int count, int limit)
{
    if (count == 1) {
        describe(surveyed(0), limit, "", "");
        return;
    }
    static const int order[] = {state_critical, state_warning, state_unknown};
    int named = 0;
    for (int state : order)
        for (int i = 0; i < count; i++) {
            const surveyed_volume* v = surveyed(i);
            if (v->verdict == state)
                describe(v, limit, named++ > 0 ? "; " : "", "");
        }
    int ok = count - named;
    if (named == 0) {
        put_int(ok);
        put_text(" volumes OK");
    } else if (ok > 0) {
        put_text("; ");
        put_int(ok);
        put_text(ok == 1 ? " other volume OK" : " other volumes OK");
    }
}

// One item of performance data after a blank: 'label'=countB, or with
// inodes 'label inodes'=count, then the warning and critical ranges, from
// 0 to most.
void put_item(const char* label, int inodes, uint64_t count, int has_warning, uint64_t warning, int has_critical,
              uint64_t critical, uint64_t most)
{
    put_text(" '");
    put_plugin_text(label, 1);
    if (inodes) {
        put_text(" inodes'=");
        put_count(count);
    } else {
        put_text("'=");
        put_count(count);
        put_char('B');
    }
    put_char(';');
    put_range(has_warning, warning);
    put_char(';');
    put_range(has_critical, critical);
    put_text(";0;");
    put_count(most);
}

// The performance data of the measured volumes, after ' |': free bytes,
// and free inodes where they are counted, each with its thresholds and
// range.
void put_performance(const check_plan* plan, int count)
{
    int written = 0;
    for (int i = 0; i < count; i++) {
        const surveyed_volume* v = surveyed(i);
        if (v->status != surveyed_measured)
            continue;
        if (written++ == 0)
            put_text(" |");
        volume_thresholds t;
        thresholds_of(plan, v, &t);
        put_item(v->label, 0, v->free_bytes, t.has_warning, t.warning, t.has_critical, t.critical, v->size_bytes);
        if (v->total_inodes == 0)
            continue;
        put_item(v->label, 1, v->free_inodes, t.has_inode_warning, t.inode_warning, t.has_inode_critical,
                 t.inode_critical, v->total_inodes);
    }
}

}  // namespace

void write_check_answer(const check_plan* plan, int count, int state, int limit)
{
    put_text("DISK ");
    put_word(state_names[state]);
    put_text(" - ");
    put_summary(count, limit);
    put_performance(plan, count);
    put_char('\n');
    static const char leads[][11] = {"OK: ", "WARNING: ", "CRITICAL: ", "UNKNOWN: "};
    for (int i = 0; count > 1 && i < count; i++) {
        const surveyed_volume* v = surveyed(i);
        describe(v, limit, leads[v->verdict], "\n");
    }
    flush_line();
}

void write_plugin_line(const char* text)
{
    put_plugin_text(text, 0);
    put_char('\n');
    flush_line();
}

void write_plugin_unknown(const char* subject, const char* reason)
{
    put_text("DISK UNKNOWN - ");
    if (subject != nullptr) {
        put_char('\'');
        put_plugin_text(subject, 0);
        put_text("' ");
    }
    put_plugin_text(reason, 0);
    put_char('\n');
    flush_line();
}
