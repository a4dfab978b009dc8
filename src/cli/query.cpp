// The query syntax: is at least a given amount free on a drive?
//
// 'val [unit] drive' is answered through the exit code (enough space or
// not) and, with /ECHO or /ALWAYS, by writing the free amount in the unit
// of the query.
#include "cli/cli.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "console/console.h"
#include "format/format.h"
#include "platform/platform.h"
#include "volume/volume.h"

namespace {

struct query {
    const arg_list* args;  // as typed, quoted when the query cannot be read
    double required;
    int16_t size_type;
    int8_t drive_number;
    int16_t use_path;
    char path[path_limit + 1];
    const char* label;  // the drive or path as given
    double free;        // in the query's unit, as traced and written
    uint64_t free_bytes;  // as the system counts them: the decision's figures
    uint64_t size_bytes;
    int no_drive;       // the drive number names no drive: -1 bytes free
    // The path asked about: path, or a drive specification too long for
    // any path the system accepts, handed on whole for the system to refuse
    // rather than cut into another path.
    const char* asked;
};

int is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int8_t drive_of(char letter)
{
    return (int8_t)(upper_ascii(letter) - 64);
}

// What reading a drive specification came to.
enum drive_reading {
    drive_read,    // a drive letter or a path to ask about, in the query
    drive_help,    // help in place of an answer
    drive_syntax,  // a syntax error
    drive_empty    // an empty argument, as an unset variable leaves: no volume
};

// The words of a query as they are read: a unit glued to the value reads
// as the word after it, so '10GB c:' is '10 GB c:'.
struct query_words {
    int readable;        // the value holds a number, in required
    double required;
    const char* second;  // the unit word, or the short form's drive
    const char* drive;   // the full form's drive; null when there is none
};

void split_words(const arg_list* args, query_words* w)
{
    const char* glued = nullptr;
    w->required = 0.0;
    w->readable = read_value(args->item[0], &w->required, &glued);
    w->second = glued != nullptr ? glued : args->item[1];
    int third = glued != nullptr ? 1 : 2;
    w->drive = args->count > third ? args->item[third] : nullptr;
}

// The short form 'val drive': the drive is read by its letter alone.
int read_short_drive(const char* drive, query* q)
{
    if (starts_with_nocase(drive, "\\\\?\\")) {
        if (!is_ascii_letter(drive[4]) || drive[5] != ':')
            return drive_help;
        q->drive_number = drive_of(drive[4]);
    } else {
        q->drive_number = drive_of(drive[0]);
    }
    return drive_read;
}

void read_short_form(const run_settings* s, const char* drive, query* q)
{
    if (s->debug)
        out_printf("DEBUG: checking [%s])\n", drive);
    q->label = drive;
    if (read_short_drive(drive, q) != drive_read)
        show_help_instead(q->args);
}

[[noreturn]] void syntax_error(const run_settings* s, const char* drive)
{
    diag_printf("syntax error in '%s': a drive is written with its colon", drive);
    if (s->output_enabled && s->echo)
        out_printf("Syntax error in %s\n", drive);
    finish(outcome_syntax_error);
}

// The drive specification as a path to ask about.
void use_path(const char* drive, int with_separator, query* q)
{
    q->use_path = 1;
    if (strlen(drive) >= (size_t)path_limit) {
        q->asked = drive;
        return;
    }
    copy_text(q->path, drive, path_limit);
    if (with_separator)
        append_separator(q->path, '\\');
}

// The full form's drive specification: none leaves drive C:, but an empty
// one names nothing, so that an unset variable never answers for C:.
// Where paths begin with '/', a text with no colon is a path relative to
// the current directory, as the argument syntax takes it.
int read_full_drive(const char* drive, query* q)
{
    if (drive == nullptr)
        return drive_read;
    if (drive[0] == '\0')
        return drive_empty;
    if (starts_with_nocase(drive, "\\\\?\\")) {
        if (drive[4] == '\0')
            return drive_help;
        if (!is_ascii_letter(drive[4]) || drive[5] != ':')
            return drive_syntax;
        use_path(drive, 1, q);
    } else if (starts_with_nocase(drive, "\\\\") || (drive[0] == '/' && plat_slash_is_path())) {
        // A network path, or where absolute paths begin with '/' such a
        // path: asked for by path.
        use_path(drive, 0, q);
    } else if (find_text(drive, ":") != 0) {
        q->drive_number = drive_of(drive[0]);
    } else if (plat_slash_is_path()) {
        use_path(drive, 0, q);
    } else {
        return drive_syntax;
    }
    return drive_read;
}

void read_drive_argument(const run_settings* s, const char* drive, query* q)
{
    if (drive != nullptr && drive[0] != '\0')
        q->label = drive;
    int reading = read_full_drive(drive, q);
    if (reading == drive_help)
        show_help_instead(q->args);
    if (reading == drive_syntax)
        syntax_error(s, drive);
    if (reading == drive_empty) {
        diag_printf("'': an empty argument names no drive or path");
        finish(outcome_path_missing);
    }
}

// The full form 'val unit [drive]'.
void read_full_form(const run_settings* s, const char* unit, const char* drive, query* q)
{
    if (s->debug) {
        out_printf("DEBUG: Checking flag type for [%s]\n", unit);
        wait_for_key("Press a key...", 1);
    }
    q->size_type = unit_of(unit);
    if (q->size_type < 0 && names_a_path(unit))
        unit_missing(q->args->item[0], unit);
    if (q->size_type < 0)
        show_help_instead(q->args);
    read_drive_argument(s, drive, q);
}

double scaled(double bytes, int size_type)
{
    return ldexp(bytes, -10 * size_type);
}

// Figures that make a percentage: a size, and no more free than that.
int usable(const query* q)
{
    return q->size_bytes > 0 && q->free_bytes <= q->size_bytes;
}

// The free bytes as the echo shows them: -1 for a drive number that names
// no drive, else held as every count written is.
int64_t shown_bytes(const query* q)
{
    return q->no_drive ? -1 : held_count(q->free_bytes);
}

// The free amount in the query's unit, as /ECHO and the trace show it: a
// drive's MB whole and its GB and above rounded to three places, a path's
// exact; a percentage as /PF gives it. The decision never takes it: a
// rounded figure may be more than is free.
void set_free_in_unit(const query* q, int from_path, double* free)
{
    int64_t bytes = shown_bytes(q);
    if (q->size_type == unit_percent)
        *free = usable(q) ? share_percent(q->free_bytes, q->size_bytes) : 0.0;
    else if (from_path || q->size_type <= 1)
        *free = scaled((double)bytes, q->size_type);
    else if (q->size_type == 2)
        *free = whole_mib(bytes);
    else
        *free = scaled(rounded_gib(bytes), q->size_type - 3);
}

// A path that does not exist ends the run as missing; a drive letter with
// no medium has 0 bytes free, which is said on standard error. Figures the
// system refused end it.
void find_free(const run_settings* s, query* q)
{
    if (q->use_path && q->asked[0] != '\0') {
        if (s->mounted)
            require_mounted(s, q->asked);
        diag_forget();
        require_answer(path_space(q->asked, &q->free_bytes, &q->size_bytes), q->asked);
        require_figures(q->label, q->size_bytes);
        set_free_in_unit(q, 1, &q->free);
        if (s->debug) {
            trace_space_bound();
            out_printf("DEBUG: UNC path free space for %s is %f\n", q->asked, q->free);
        }
        return;
    }
    static const char traces[][24] = {"DEBUG: Set to Bytes\n", "DEBUG: detected KB\n", "DEBUG: detected MB\n",
                                   "DEBUG: detected GB\n",  "DEBUG: detected TB\n", "DEBUG: detected PB\n",
                                   "DEBUG: detected %\n"};
    if (s->debug)
        out_text(traces[q->size_type]);
    int status = drive_figures(q->drive_number, &q->free_bytes, &q->size_bytes);
    if (status == volume_refused)
        require_answer(status, q->label);
    if (status == volume_answered)
        require_figures(q->label, q->size_bytes);
    q->no_drive = !names_drive(q->drive_number);
    if (status == volume_not_found && !q->no_drive)
        diag_printf("no drive %c:", (char)(q->drive_number <= 26 ? q->drive_number + 64 : q->drive_number));
    if (s->debug)
        trace_space_bound();
    set_free_in_unit(q, 0, &q->free);
}

// An amount as the trace shows it: grouped by thousands with three places.
// Amounts too large for plain digits keep their exponent form.
const char* grouped(double x)
{
    const char* plain = plain_number(x);
    if (first_char_pos(plain, 'e') != 0)
        return plain;
    const char* text = group_digits(plain, 3, ',', 3);
    return text != nullptr ? text : plain;
}

void write_echo(const run_settings* s, const query* q)
{
    if (q->size_type == unit_percent && usable(q))
        write_share(s, q->free_bytes, q->size_bytes);
    else if (q->size_type == unit_percent)
        out_text("0");
    else if (q->size_type <= 2)
        out_printf("%.0f", round_places(q->free, 0));
    else if (q->size_type <= 4)
        out_printf("%.3f", q->free);
    else
        out_printf("%.6f", q->free);
    if (s->crlf)
        out_text("\n");
}

// Every query holds the exact free bytes against the bytes it requires,
// so that the answer is the one a plugin gives for the same figures and no
// rounding of the figure shown says yes for bytes that are not there. A
// drive number that names no drive has -1 bytes free, and 0 MB.
int enough_space(const query* q)
{
    if (q->no_drive && (q->size_type <= 1 || q->size_type == unit_percent))
        return 0;
    uint64_t required = threshold_bytes(q->required, q->size_type, q->free_bytes, q->size_bytes);
    return required != beyond_any_count && q->free_bytes >= required;
}

[[noreturn]] void answer(const run_settings* s, const query* q)
{
    char letter = (char)(q->drive_number + 64);
    if (enough_space(q)) {
        if (!s->output_enabled)
            finish(outcome_enough_space);
        if (s->debug) {
            out_printf("DEBUG: YES - we have %s on drive %c", grouped(q->free), letter);
            out_printf(" >= required value of %s\n", grouped(q->required));
        }
        if (s->echo)
            write_echo(s, q);
        finish(outcome_enough_space);
    }
    if (s->always && s->output_enabled)
        write_echo(s, q);
    if (s->debug) {
        out_printf("DEBUG: NO - we need %s", grouped(q->required));
        out_printf(" but have only %s on drive %c:\n", grouped(q->free), letter);
    }
    finish(outcome_not_enough_space);
}

}  // namespace

void run_query(const run_settings* s, const arg_list* args)
{
    // Field by field: the path buffer is large, and only its start matters.
    query q;
    q.args = args;
    q.required = 0.0;
    q.size_type = 0;
    q.drive_number = 3;
    q.use_path = 0;
    q.path[0] = '\0';
    q.label = "C:";
    q.free = 0.0;
    q.free_bytes = 0;
    q.size_bytes = 0;
    q.no_drive = 0;
    q.asked = q.path;
    if (s->debug)
        out_text("DEBUG: Query syntax\n");
    query_words w;
    split_words(args, &w);
    q.required = w.required;
    if (args->item[0][0] == '\0' || w.second[0] == '\0')
        show_help_instead(args);
    if (find_text(w.second, ":") != 0)
        read_short_form(s, w.second, &q);
    else
        read_full_form(s, w.second, w.drive, &q);
    if (!w.readable)
        show_help_instead(args);
    if (s->debug)
        out_text("DEBUG: Getting free space\n");
    find_free(s, &q);
    if (s->debug) {
        out_printf("ECHO is %s, CRLF is %s\n", s->echo ? "True" : "False", s->crlf ? "True" : "False");
        out_printf("DEBUG: required(%f) free(%f)\n", q.required, q.free);
    }
    answer(s, &q);
}
