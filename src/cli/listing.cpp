// The listing: every volume named or, with none named, every mounted
// volume, as a table for people or as records for programs: CSV lines for
// an audit log, one JSON document, or the text that node_exporter's
// textfile collector reads.
//
// Every format reads the same survey, in its order, and gives each volume
// the same figures: its size, the bytes used (as df counts them, blocks
// kept for the superuser not among them), the bytes free to the caller
// (quotas weighed), and its inodes where it counts them. A volume without
// figures is still listed, with the reason, so that a volume that hangs is
// seen rather than missing.
#include "cli/cli.h"

#include <string.h>

#include "console/console.h"
#include "format/format.h"
#include "platform/platform.h"
#include "volume/volume.h"

namespace {

// ---- The output buffer ------------------------------------------------------------------
//
// The listing is put together here and handed to the output a kilobyte at
// a time: over thousands of volumes, a write for each part of each line
// costs more than the parts (the plugin's answer does the same).

char line[1024];
size_t used = 0;

void flush_line(void)
{
    out_bytes(line, used);
    used = 0;
}

void put_bytes(const char* bytes, size_t n)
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

void put_text(const char* text)
{
    put_bytes(text, strlen(text));
}

void put_char(char c)
{
    if (used == sizeof line)
        flush_line();
    line[used++] = c;
}

void put_repeated(char c, int n)
{
    for (int i = 0; i < n; i++)
        put_char(c);
}

// Puts a count, held as every count is, so that none is written negative
// or past what a reader's signed 64 bits take.
void put_count(uint64_t count)
{
    if (used + 20 > sizeof line)
        flush_line();
    used += unsigned_text((unsigned long long)held_count(count), line + used);
}

// Puts part / whole in percent with two decimals, as /PF writes it.
void put_share(uint64_t part, uint64_t whole)
{
    if (used + 64 > sizeof line)
        flush_line();
    render_fixed(share_percent(part, whole), 2, line + used, 64);
    used += strlen(line + used);
}

// ---- Texts from outside -----------------------------------------------------------------
//
// Names of volumes and types come from the system, and a POSIX name may hold
// any byte. Each format puts them as its readers need: the table escapes
// what a terminal would act on, as the diagnostics do ('\n', '\x1b', and
// bytes that are no UTF-8), so that a name neither breaks its row nor sends
// a sequence; JSON and the metrics' labels escape what their grammars ask,
// and write bytes that are no UTF-8 as U+FFFD, so that every parser takes
// the whole document.

enum text_rule { rule_table = 1, rule_json = 2, rule_label = 4, rule_csv = 8 };

// Which bytes each rule puts as they are, by bit: the table printable
// ASCII; JSON any ASCII from the blank on but '"' and '\'; a label any
// ASCII but '"', '\' and the line feed; a CSV field any byte but a comma,
// a quote and the line ends. A table, since names are most of what a
// listing of every volume writes.
struct plain_bytes {
    unsigned char in[256];
};

constexpr plain_bytes make_plain_bytes()
{
    plain_bytes t = {};
    for (int c = 1; c < 256; c++)
        t.in[c] = c == ',' || c == '"' || c == '\r' || c == '\n' ? 0 : rule_csv;
    for (int c = 1; c < 0x80; c++) {
        int quote_or_backslash = c == '"' || c == '\\';
        t.in[c] |= (unsigned char)((c >= 0x20 && c < 0x7f ? rule_table : 0) |
                                  (c >= 0x20 && !quote_or_backslash ? rule_json : 0) |
                                  (c != '\n' && !quote_or_backslash ? rule_label : 0));
    }
    return t;
}

constexpr plain_bytes plain = make_plain_bytes();

const char hex_digits[] = "0123456789abcdef";

// Puts the byte c as the table escapes it ('\n', '\x1b'), when write is
// set; returns the columns it takes.
size_t put_table_escape(unsigned char c, int write)
{
    char text[4] = {'\\', 'x', hex_digits[c >> 4], hex_digits[c & 15]};
    size_t n = 4;
    if (c == '\n' || c == '\r' || c == '\t') {
        text[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        n = 2;
    }
    if (write)
        put_bytes(text, n);
    return n;
}

// Puts the ASCII byte c, which JSON or a label does not put as it is: a
// label meets only '"', '\' and the line feed, which have short escapes in
// both grammars; JSON's other controls are written \u00XX.
void put_ascii_escape(unsigned char c)
{
    static const char short_escapes[] = "\b\f\n\r\t\"\\";
    static const char short_letters[] = "bfnrt\"\\";
    const char* found = c != 0 ? strchr(short_escapes, c) : nullptr;
    if (found != nullptr) {
        put_char('\\');
        put_char(short_letters[found - short_escapes]);
        return;
    }
    char text[6] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 15]};
    put_bytes(text, 6);
}

// The columns a character takes on a terminal: two in the East Asian wide
// and full-width ranges, none for a combining accent, else one.
int columns_of(uint32_t code)
{
    if (code >= 0x300 && code <= 0x36f)
        return 0;
    int wide = (code >= 0x1100 && code <= 0x115f) || (code >= 0x2e80 && code <= 0xa4cf && code != 0x303f) ||
               (code >= 0xac00 && code <= 0xd7a3) || (code >= 0xf900 && code <= 0xfaff) ||
               (code >= 0xfe30 && code <= 0xfe4f) || (code >= 0xff00 && code <= 0xff60) ||
               (code >= 0xffe0 && code <= 0xffe6) || (code >= 0x1f300 && code <= 0x1f64f) ||
               (code >= 0x1f900 && code <= 0x1f9ff) || (code >= 0x20000 && code <= 0x3fffd);
    return wide ? 2 : 1;
}

// Puts the character of n bytes at p (code its code point, or utf8_invalid)
// by rule, when write is set; returns the columns it takes in the table.
size_t put_character(const char* p, size_t n, uint32_t code, int rule, int write)
{
    if (rule == rule_table && (code == utf8_invalid || code < 0xa0)) {  // C1 controls too
        size_t columns = 0;
        for (size_t i = 0; i < n; i++)
            columns += put_table_escape((unsigned char)p[i], write);
        return columns;
    }
    if (write)
        put_bytes(code == utf8_invalid ? "\xef\xbf\xbd" : p, code == utf8_invalid ? 3 : n);
    return (size_t)columns_of(code);
}

// Puts text by rule when write is set; returns the columns it takes in
// the table, so that a table can be laid out before it is written.
size_t put_foreign(const char* text, int rule, int write)
{
    size_t columns = 0;
    for (const char* p = text;;) {
        size_t n = 0;
        while (plain.in[(unsigned char)p[n]] & rule)  // the terminating 0 is not plain
            n++;
        if (write)
            put_bytes(p, n);
        columns += n;
        p += n;
        unsigned char c = (unsigned char)*p;
        if (c == '\0')
            return columns;
        if (c < 0x80) {
            if (rule == rule_table)
                columns += put_table_escape(c, write);
            else
                put_ascii_escape(c);
            p++;
            continue;
        }
        uint32_t code = 0;
        size_t length = utf8_character(p, &code);
        columns += put_character(p, length, code, rule, write);
        p += length;
    }
}

// Puts a CSV field as RFC 4180 has it: as it is, or quoted where it holds
// a comma, a quote or a line end, each quote doubled. Bytes are kept as the
// system has them, so that an audit log names a volume exactly.
void put_csv_field(const char* text)
{
    size_t n = 0;
    while (plain.in[(unsigned char)text[n]] & rule_csv)  // the terminating 0 is not plain
        n++;
    if (text[n] == '\0') {
        put_bytes(text, n);
        return;
    }
    put_char('"');
    for (const char* p = text; *p != '\0'; p++) {
        if (*p == '"')
            put_char('"');
        put_char(*p);
    }
    put_char('"');
}

// ---- Figures ----------------------------------------------------------------------------

// What every format says of one volume.
struct volume_figures {
    int measured;       // it answered with a size: the figures below hold
    uint64_t size;      // bytes
    uint64_t used;      // bytes used, as df counts them: size less the blocks free to anyone
    uint64_t free;      // bytes free to the caller, quotas weighed (df's Avail)
    uint64_t inodes;    // 0 where the volume counts none
    uint64_t free_inodes;
    char reason[320];   // why it has no figures; empty when measured
};

void figures_of(const surveyed_volume* v, int limit, volume_figures* f)
{
    f->measured = v->status == surveyed_measured;
    f->reason[0] = '\0';
    if (!f->measured) {
        survey_reason(v, limit, f->reason, sizeof f->reason);
        f->size = f->used = f->free = f->inodes = f->free_inodes = 0;
        return;
    }
    uint64_t unused = v->unused_bytes < v->size_bytes ? v->unused_bytes : v->size_bytes;
    f->size = v->size_bytes;
    f->used = v->size_bytes - unused;
    f->free = v->free_bytes;
    f->inodes = v->total_inodes;
    f->free_inodes = v->free_inodes < v->total_inodes ? v->free_inodes : v->total_inodes;
}

// Use % as df computes it: used / (used + free), rounded up to a whole
// percent; -1 where both are 0.
int use_percent(const volume_figures* f)
{
    uint64_t used_bytes = (uint64_t)held_count(f->used), free_bytes = (uint64_t)held_count(f->free);
    if (used_bytes + free_bytes == 0)
        return -1;
    return (int)share_percent_ceiling(used_bytes, used_bytes + free_bytes);
}

// ---- CSV ----------------------------------------------------------------------------------

void put_csv_record(const surveyed_volume* v, const volume_figures* f, const char* time)
{
    put_text(time);
    put_char(',');
    put_csv_field(v->label);
    put_char(',');
    put_csv_field(v->type);
    put_char(',');
    if (f->measured) {
        put_count(f->size);
        put_char(',');
        put_count(f->used);
        put_char(',');
        put_count(f->free);
        put_char(',');
        put_share(f->free, f->size);
        put_char(',');
        if (f->inodes > 0) {
            put_count(f->inodes);
            put_char(',');
            put_count(f->free_inodes);
        } else {
            put_char(',');
        }
        put_text(",ok\n");
        return;
    }
    put_text(",,,,,,");
    put_csv_field(f->reason);
    put_char('\n');
}

void write_csv(int count, int limit, const char* time)
{
    put_text("time,volume,type,size,used,free,free_percent,inodes,free_inodes,state\n");
    static volume_figures f;
    for (int i = 0; i < count; i++) {
        figures_of(surveyed(i), limit, &f);
        put_csv_record(surveyed(i), &f, time);
    }
}

// ---- JSON ---------------------------------------------------------------------------------

void put_json_string(const char* text)
{
    put_char('"');
    put_foreign(text, rule_json, 1);
    put_char('"');
}

// Puts ',"key":' and the count, or null where the volume has none.
void put_json_count(const char* key, int has, uint64_t count)
{
    put_text(key);
    if (has)
        put_count(count);
    else
        put_text("null");
}

void put_json_object(const surveyed_volume* v, const volume_figures* f)
{
    put_text("{\"volume\":");
    put_json_string(v->label);
    put_text(",\"type\":");
    put_json_string(v->type);
    put_text(",\"state\":");
    put_json_string(f->measured ? "ok" : f->reason);
    put_json_count(",\"size\":", f->measured, f->size);
    put_json_count(",\"used\":", f->measured, f->used);
    put_json_count(",\"free\":", f->measured, f->free);
    put_text(",\"free_percent\":");
    if (f->measured)
        put_share(f->free, f->size);
    else
        put_text("null");
    put_json_count(",\"inodes\":", f->inodes > 0, f->inodes);
    put_json_count(",\"free_inodes\":", f->inodes > 0, f->free_inodes);
    put_char('}');
}

void write_json(int count, int limit, const char* time)
{
    put_text("{\"time\":\"");
    put_text(time);
    put_text("\",\"volumes\":[\n");
    static volume_figures f;
    for (int i = 0; i < count; i++) {
        figures_of(surveyed(i), limit, &f);
        put_json_object(surveyed(i), &f);
        put_text(i + 1 < count ? ",\n" : "\n");
    }
    put_text("]}\n");
}

// ---- Metrics ------------------------------------------------------------------------------
//
// The text exposition format (0.0.4) as node_exporter's textfile
// collector reads it: each family once, its help and type first and its
// samples together; no timestamps on samples, which the collector refuses.
// A volume that did not answer is a 0 in drovek_volume_answered, so that a
// hung volume is an alert rather than a series gone missing.

enum family_kind { answered_family, size_family, used_family, free_family, inodes_family, free_inodes_family };

struct family {
    char name[32];
    char help[112];
};

const family families[] = {
    {"drovek_volume_answered", "Whether the volume answered with its figures within the time limit (1) or not (0)."},
    {"drovek_volume_size_bytes", "Size of the volume in bytes."},
    {"drovek_volume_used_bytes", "Bytes used on the volume, blocks kept for the superuser not counted, as df's Used."},
    {"drovek_volume_free_bytes", "Bytes free to the user that ran drovek, quotas weighed, as df's Avail."},
    {"drovek_volume_inodes", "File nodes of the volume, where it counts them."},
    {"drovek_volume_free_inodes", "Free file nodes of the volume, where it counts them."},
};

void put_family_head(const char* name, const char* help)
{
    put_text("# HELP ");
    put_text(name);
    put_char(' ');
    put_text(help);
    put_text("\n# TYPE ");
    put_text(name);
    put_text(" gauge\n");
}

// Whether a family has a sample of the volume of figures f, and its value.
int sample_of(int kind, const volume_figures* f, uint64_t* value)
{
    switch (kind) {
    case answered_family: *value = (uint64_t)f->measured; return 1;
    case size_family: *value = f->size; return f->measured;
    case used_family: *value = f->used; return f->measured;
    case free_family: *value = f->free; return f->measured;
    case inodes_family: *value = f->inodes; return f->inodes > 0;
    default: *value = f->free_inodes; return f->inodes > 0;
    }
}

// Puts the samples of one family, its head before the first; none at all
// where no volume has one.
void put_family(int kind, int count, int limit)
{
    static volume_figures f;
    int written = 0;
    for (int i = 0; i < count; i++) {
        const surveyed_volume* v = surveyed(i);
        uint64_t value = 0;
        figures_of(v, limit, &f);
        if (!sample_of(kind, &f, &value))
            continue;
        if (written++ == 0)
            put_family_head(families[kind].name, families[kind].help);
        put_text(families[kind].name);
        put_text("{volume=\"");
        put_foreign(v->label, rule_label, 1);
        put_text("\",type=\"");
        put_foreign(v->type, rule_label, 1);
        put_text("\"} ");
        put_count(value);
        put_char('\n');
    }
}

void write_metrics(int count, int limit, int64_t now)
{
    for (int kind = answered_family; kind <= free_inodes_family; kind++)
        put_family(kind, count, limit);
    put_family_head("drovek_run_timestamp_seconds", "When the answers of the run came, in seconds since the epoch.");
    put_text("drovek_run_timestamp_seconds ");
    put_count((uint64_t)(now > 0 ? now : 0));
    put_char('\n');
}

// ---- The table for people -----------------------------------------------------------------
//
// Volume, type, size, used, available and use % as df -h writes them, a bar
// of use where the width leaves room for one, and the share of inodes free
// where a volume counts them. The volume's column is as wide as its
// longest name while the row still fits the width; a longer name takes a
// line of its own and its figures follow on the next, so that no name is
// ever cut.

const int bar_least = 10;  // the narrowest bar worth showing, between its brackets
const int bar_most = 50;
const int figure_columns = 6 * 3 + 5;  // ' Size' ' Used' 'Avail' as ' %5s' each, ' Use%'
const int inode_columns = 7;           // ' IFree%'

// The console colours of a figure's use, and of a volume without figures.
const int colour_low = 0x02, colour_high = 0x06, colour_full = 0x04;

struct table_layout {
    int usable;  // the columns a line may take: all but the last
    int volume_width, type_width;
    int bar_width;  // between the brackets; 0 where there is no room for a bar
    int inodes;     // some volume counts inodes: the column is shown
    int colour;     // the figures are coloured
    int normal;     // the console's attribute before the table: its background is kept
};

void lay_out(int count, int columns, table_layout* t)
{
    t->volume_width = 6;  // 'Volume'
    t->type_width = 4;    // 'Type'
    t->inodes = 0;
    for (int i = 0; i < count; i++) {
        const surveyed_volume* v = surveyed(i);
        int label = (int)put_foreign(v->label, rule_table, 0), type = (int)put_foreign(v->type, rule_table, 0);
        t->volume_width = label > t->volume_width ? label : t->volume_width;
        t->type_width = type > t->type_width ? type : t->type_width;
        t->inodes |= v->status == surveyed_measured && v->total_inodes > 0;
    }
    // The last column is left free: a console wraps a line that fills it.
    int usable = columns - 1;
    t->usable = usable;
    int rest = 2 + t->type_width + figure_columns + (t->inodes ? inode_columns : 0);
    if (t->volume_width + rest > usable)
        t->volume_width = usable - rest > 6 ? usable - rest : 6;
    int room = usable - t->volume_width - rest - 3;
    t->bar_width = room < bar_least ? 0 : room < bar_most ? room : bar_most;
}

void begin_colour(const table_layout* t, int colour)
{
    if (!t->colour)
        return;
    flush_line();
    set_text_attribute((t->normal & 0xf0) | colour);
}

void end_colour(const table_layout* t)
{
    if (!t->colour)
        return;
    flush_line();
    set_text_attribute(t->normal);
}

// A whole percentage from 0 to 100 with its sign ('37%'), or '-' for a
// negative one, in out (room for 5): the formatter costs more than the
// rest of a row.
void percent_text(int percent, char* out)
{
    size_t n = 1;
    out[0] = '-';
    if (percent >= 0) {
        n = unsigned_text((unsigned long long)percent, out);
        out[n++] = '%';
    }
    out[n] = '\0';
}

// Puts text right-aligned in width columns, after a blank.
void put_column(const char* text, int width)
{
    put_char(' ');
    put_repeated(' ', width - (int)strlen(text));
    put_text(text);
}

void put_size_column(uint64_t bytes)
{
    char text[8];
    human_size(bytes, text);
    put_column(text, 5);
}

// Puts the volume's name and type, each padded to its column; a name wider
// than its column ends its line, and the row goes on beneath it.
void put_names(const surveyed_volume* v, const table_layout* t)
{
    int label = (int)put_foreign(v->label, rule_table, 1);
    if (label > t->volume_width) {
        put_char('\n');
        label = 0;
    }
    put_repeated(' ', t->volume_width - label + 2);
    int type = (int)put_foreign(v->type, rule_table, 1);
    put_repeated(' ', t->type_width - type);
}

void put_bar(int percent, int colour, const table_layout* t)
{
    int filled = percent <= 0 ? 0 : (percent * t->bar_width + 99) / 100;
    put_text(" [");
    begin_colour(t, colour);
    put_repeated('#', filled);
    end_colour(t);
    put_repeated('.', t->bar_width - filled);
    put_char(']');
}

void put_table_row(const surveyed_volume* v, const volume_figures* f, const table_layout* t)
{
    if (!f->measured) {
        begin_colour(t, colour_full);
        // A reason too long for the rest of the line goes beneath it, whole.
        int after_names = t->volume_width + 2 + t->type_width;
        if (after_names + 1 + (int)put_foreign(f->reason, rule_table, 0) > t->usable) {
            put_foreign(v->label, rule_table, 1);
            if (v->type[0] != '\0') {
                put_text("  ");
                put_foreign(v->type, rule_table, 1);
            }
            put_text("\n   ");
        } else {
            put_names(v, t);
        }
        put_char(' ');
        put_foreign(f->reason, rule_table, 1);
        end_colour(t);
        put_char('\n');
        return;
    }
    put_names(v, t);
    put_size_column(f->size);
    put_size_column(f->used);
    put_size_column(f->free);
    int percent = use_percent(f);
    int colour = percent >= 90 ? colour_full : percent >= 75 ? colour_high : colour_low;
    char text[8];
    percent_text(percent, text);
    put_char(' ');
    put_repeated(' ', 4 - (int)strlen(text));
    begin_colour(t, colour);
    put_text(text);
    end_colour(t);
    if (t->bar_width > 0)
        put_bar(percent, colour, t);
    if (t->inodes) {
        percent_text(f->inodes > 0 ? 100 - (int)share_percent_ceiling(f->inodes - f->free_inodes, f->inodes) : -1,
                     text);
        put_column(text, 6);
    }
    put_char('\n');
}

void put_table_head(const table_layout* t)
{
    put_text("Volume");
    put_repeated(' ', t->volume_width - 6 + 2);
    put_text("Type");
    put_repeated(' ', t->type_width - 4);
    put_text("  Size  Used Avail Use%");
    if (t->inodes) {
        put_repeated(' ', t->bar_width > 0 ? t->bar_width + 3 : 0);
        put_text(" IFree%");
    }
    put_char('\n');
}

// Colour only where the figures land on a console that shows it, and the
// user has not asked for none (NO_COLOR, no-color.org: set and not empty).
int wants_colour(void)
{
    return plat_out_takes_colour() && !plat_env_nonempty("NO_COLOR");
}

void write_table(int count, int limit)
{
    static table_layout t;
    int columns = get_window_columns();
    lay_out(count, columns > 0 ? columns : 80, &t);
    t.colour = wants_colour();
    plat_screen screen;
    t.normal = t.colour && plat_screen_info(&screen) == PLAT_OK ? screen.attributes : normal_attribute;
    put_table_head(&t);
    static volume_figures f;
    for (int i = 0; i < count; i++) {
        figures_of(surveyed(i), limit, &f);
        put_table_row(surveyed(i), &f, &t);
    }
}

// ---- The run ------------------------------------------------------------------------------

void write_listing(const run_settings* s, int count)
{
    int limit = s->time_limit;
    if (s->list_format == listing_table) {
        write_table(count, limit);
    } else {
        // One time for the whole run, taken once the answers are in.
        int64_t now = plat_utc_seconds();
        char time[32];
        utc_text(now, time, sizeof time);
        if (s->list_format == listing_csv)
            write_csv(count, limit, time);
        else if (s->list_format == listing_json)
            write_json(count, limit, time);
        else
            write_metrics(count, limit, now);
    }
    flush_line();
}

// The outcome of a listing of count volumes, said on standard error where
// it is no success: a path that names nothing first, then a volume without
// an answer, each the first such one.
outcome listing_outcome(const run_settings* s, int count)
{
    if (count == 0) {
        if (s->skip_missing)
            return outcome_reported;
        diag_printf("no volume to list: every mount that /VOLUMES found was left out");
        return outcome_volume_unknown;
    }
    const surveyed_volume* first_missing = nullptr;
    const surveyed_volume* first_silent = nullptr;
    for (int i = 0; i < count; i++) {
        const surveyed_volume* v = surveyed(i);
        if ((v->status == surveyed_missing || v->status == surveyed_not_mounted) && first_missing == nullptr)
            first_missing = v;
        else if (v->status != surveyed_measured && v->status != surveyed_no_size && first_silent == nullptr)
            first_silent = v;
    }
    const surveyed_volume* told = first_missing != nullptr ? first_missing : first_silent;
    if (told == nullptr)
        return outcome_reported;
    char reason[320];
    survey_reason(told, s->time_limit, reason, sizeof reason);
    diag_printf("'%s': %s", told->label, reason);
    if (told == first_silent)
        return outcome_volume_unknown;
    return told->status == surveyed_not_mounted ? outcome_not_mounted : outcome_path_missing;
}

}  // namespace

void run_listing(const run_settings* s, const arg_list* args)
{
    volume_request request;
    fill_request(s, args->item, args->count, &request);
    int count = survey_volumes(&request);
    if (s->output_enabled)
        write_listing(s, count);
    finish(listing_outcome(s, count));
}
