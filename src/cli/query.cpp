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
    int third;           // the index in args of the full form's drive: the later words are drives too
};

void split_words(const arg_list* args, query_words* w)
{
    const char* glued = nullptr;
    w->required = 0.0;
    w->readable = read_value(args->item[0], &w->required, &glued);
    w->second = args->count > 1 || glued != nullptr ? (glued != nullptr ? glued : args->item[1]) : "";
    w->third = glued != nullptr ? 1 : 2;
    w->drive = args->count > w->third ? args->item[w->third] : nullptr;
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

// Whether /MOUNTED reads a drive specification as the path it is
// ('x:\backup'): the question is then whether that folder is a volume's
// root, which the drive's letter alone cannot tell.
int mounted_path(const run_settings* s, const char* drive)
{
    return s->mounted && find_text(drive, ":") == 2 && drive[2] != '\0';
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
    if (mounted_path(s, drive))
        use_path(drive, 0, q);
}

[[noreturn]] void syntax_error(const run_settings* s, const char* drive)
{
    diag_printf("syntax error in '%s': a drive is written with its colon", drive);
    if (s->output_enabled && s->echo)
        out_printf("Syntax error in %s\n", drive);
    finish(outcome_syntax_error);
}

// The full form's drive specification: none leaves drive C:, but an empty
// one names nothing, so that an unset variable never answers for C:.
// Where paths begin with '/', a text with no colon is a path relative to
// the current directory, as the argument syntax takes it.
int read_full_drive(const run_settings* s, const char* drive, query* q)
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
    } else if (starts_with_nocase(drive, "\\\\") || (drive[0] == '/' && plat_slash_is_path()) ||
               mounted_path(s, drive)) {
        // A network path, or where absolute paths begin with '/' such a
        // path, or one that /MOUNTED asks about: asked for by path.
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
    int reading = read_full_drive(s, drive, q);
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

// The trace line of a drive's free space, by the query's unit.
const char free_traces[][24] = {"DEBUG: Set to Bytes\n", "DEBUG: detected KB\n", "DEBUG: detected MB\n",
                                "DEBUG: detected GB\n",  "DEBUG: detected TB\n", "DEBUG: detected PB\n",
                                "DEBUG: detected %\n"};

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
    if (s->debug)
        out_text(free_traces[q->size_type]);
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

// The free amount as /ECHO writes it, without a line end.
void write_echo_value(const run_settings* s, const query* q)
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
}

void write_echo(const run_settings* s, const query* q)
{
    write_echo_value(s, q);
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

// ---- Many volumes ----------------------------------------------------------------------

// A volume a query over many names: what it asks about, and its figures
// once they come.
struct named_volume {
    const char* typed;  // as typed
    query q;            // read as a query's drive specification is
};

named_volume named[max_args];
const char* asked_paths[max_args];
const char* typed_paths[max_args];
int named_count = 0;

// The text that q asks about: a drive's root by its letter, else its path.
// A number that names no drive is never asked.
const char* asked_text(query* q)
{
    if (q->use_path)
        return q->asked;
    char letter = (char)(q->drive_number + 64);
    q->path[0] = letter;
    q->path[1] = ':';
    q->path[2] = '\0';
    return q->path;
}

// Reads every drive specification after the query's value and unit into
// named, each as one query reads its drive, the first of the short form by
// its letter alone. A later word that is no drive specification where
// drives have letters (no colon and no leading '\\': 'junk' after 'c:' on
// Windows) is not read, as a query over one drive never read it; an empty
// one names nothing, and one that is a drive specification but cannot be
// read ('\\?\1:') ends the run as it would in the first place.
void read_volumes(const run_settings* s, const query* model, const query_words* w, int short_form)
{
    const arg_list* args = model->args;
    int first = short_form ? 1 : w->third;
    for (int i = first; i < args->count; i++) {
        named_volume* v = &named[named_count];
        v->typed = args->item[i];
        v->q = *model;
        v->q.asked = v->q.path;
        v->q.use_path = 0;
        v->q.drive_number = 3;
        v->q.label = v->typed;
        if (short_form && i == first) {
            read_short_drive(v->typed, &v->q);  // read once already: it reads
            if (mounted_path(s, v->typed))
                use_path(v->typed, 0, &v->q);
        } else {
            int reading = read_full_drive(s, v->typed, &v->q);
            if (reading == drive_empty || i == first || (reading != drive_read && starts_with_nocase(v->typed, "\\\\")))
                read_drive_argument(s, v->typed, &v->q);
            else if (reading != drive_read)
                continue;
        }
        v->q.no_drive = !v->q.use_path && !names_drive(v->q.drive_number);
        named_count++;
    }
}

// Ends the run as a query over one volume that could not be answered
// would: not found 2, refused or no answer 1, with its reason.
void end_unanswered(const run_settings* s, const surveyed_volume* v)
{
    const char* name = v->given != nullptr ? v->given : v->label;
    switch (v->status) {
    case surveyed_missing:
        diag_system_error(name, v->error);
        finish(outcome_path_missing);
    case surveyed_not_mounted:
        if (v->lies_on == nullptr) {
            diag_system_error(name, v->error);
            finish(outcome_path_missing);
        }
        diag_printf("'%s' is not a mounted volume: it lies on %s", name, v->lies_on);
        finish(outcome_not_mounted);
    case surveyed_late: give_up_waiting(name, s->time_limit, nullptr);
    case surveyed_stuck: give_up_waiting(name, s->time_limit, v->since);
    case surveyed_no_size:
        require_figures(name, 0);  // which has no figures: never returns
        finish(outcome_no_figures);
    default: {
        char reason[320];
        survey_reason(v, s->time_limit, reason, sizeof reason);
        diag_printf("'%s': %s", name, reason);
        finish(outcome_refused);
    }
    }
}

// The figures of a surveyed volume into q, as its question came out: a
// drive that was not found has 0 bytes free, and says so.
void take_figures(const run_settings* s, const surveyed_volume* v, int first, query* q)
{
    int drive = !q->use_path;
    if (v->status == surveyed_missing && drive) {
        if (first)
            diag_printf("no drive %c:", (char)(q->drive_number <= 26 ? q->drive_number + 64 : q->drive_number));
    } else if (v->status != surveyed_measured) {
        end_unanswered(s, v);
    } else {
        q->free_bytes = v->free_bytes;
        q->size_bytes = v->size_bytes;
    }
    set_free_in_unit(q, !drive, &q->free);
}

// The survey's record of the volume named typed; null where an earlier
// path named the same volume.
const surveyed_volume* record_of(const char* typed, int count)
{
    for (int i = 0; i < count; i++)
        if (surveyed(i)->given == typed)
            return surveyed(i);
    return nullptr;
}

// What is done with each volume of the answer, in its order: q holds its
// figures, first tells the first pass over them from the second.
typedef void (*volume_step)(const run_settings* s, query* q, int first, void* context);

// Calls step for each volume in the order of the answer: those named (a
// number that names no drive, never asked, among them; a path on a volume
// named before is that volume), then those found. The first pass ends the
// run at the first volume that could not be answered.
void each_volume(const run_settings* s, const query* model, int count, int first, volume_step step,
                 void* context)
{
    static query q;
    for (int i = 0; i < named_count; i++) {
        const surveyed_volume* v = named[i].q.no_drive ? nullptr : record_of(named[i].typed, count);
        if (v == nullptr && !named[i].q.no_drive)
            continue;
        q = named[i].q;
        if (v != nullptr)
            take_figures(s, v, first, &q);
        else
            set_free_in_unit(&q, 0, &q.free);
        step(s, &q, first, context);
    }
    // A volume found is asked by its root: only its name and figures vary,
    // and the query's large path buffer is copied once, not for each.
    q = *model;
    q.use_path = 1;
    q.no_drive = 0;
    for (int i = 0; i < count; i++) {
        const surveyed_volume* v = surveyed(i);
        if (v->given != nullptr)
            continue;
        q.label = v->label;
        q.asked = v->label;
        q.free_bytes = q.size_bytes = 0;
        take_figures(s, v, first, &q);
        step(s, &q, first, context);
    }
}

// The first pass: the trace of each volume as a query over one writes it,
// and whether every one has the amount.
void decide_step(const run_settings* s, query* q, int, void* context)
{
    int enough = enough_space(q);
    if (!enough)
        *(int*)context = 0;
    if (!s->debug)
        return;
    out_text("DEBUG: Getting free space\n");
    if (q->use_path)
        out_printf("DEBUG: UNC path free space for %s is %f\n", q->asked, q->free);
    else
        out_text(free_traces[q->size_type]);
    out_printf("DEBUG: required(%f) free(%f)\n", q->required, q->free);
    char letter = (char)(q->drive_number + 64);
    if (enough)
        out_printf("DEBUG: YES - we have %s on drive %c >= required value of %s\n", grouped(q->free), letter,
                   grouped(q->required));
    else
        out_printf("DEBUG: NO - we need %s but have only %s on drive %c:\n", grouped(q->required),
                   grouped(q->free), letter);
}

// The second pass: each volume's free amount, on a line of its own; the
// last line ends only with /CRLF, as the value of one volume does.
void echo_step(const run_settings* s, query* q, int, void* context)
{
    if ((*(int*)context)++ > 0)
        out_text("\n");
    write_echo_value(s, q);
}

// A query over several volumes, or over every mounted one: exit 0 when
// each has the amount, 255 when one has not, and a volume that cannot be
// answered ends it as it would end a query over that volume alone. All
// are asked at once, so that one that never answers costs the limit once.
[[noreturn]] void answer_many(const run_settings* s, const query* model)
{
    volume_request request;
    fill_request(s, asked_paths, 0, &request);
    int asked = 0;
    for (int i = 0; i < named_count; i++)
        if (!named[i].q.no_drive) {
            asked_paths[asked] = asked_text(&named[i].q);
            typed_paths[asked++] = named[i].typed;
        }
    request.paths = asked_paths;
    request.given = typed_paths;
    request.path_count = asked;
    int count = survey_volumes(&request);
    if (count == 0 && named_count == 0) {
        // With /SKIPMISSING the user said that nothing may be there: a yes,
        // and no line on standard error for a cron job to mail each time.
        if (s->skip_missing)
            finish(outcome_enough_space);
        diag_printf("no volume to check: every mount that /VOLUMES found was left out");
        finish(outcome_refused);
    }
    if (s->debug)
        out_printf("ECHO is %s, CRLF is %s\n", s->echo ? "True" : "False", s->crlf ? "True" : "False");
    int enough = 1;
    each_volume(s, model, count, 1, decide_step, &enough);
    if (s->output_enabled && (enough ? s->echo : s->always)) {
        int written = 0;
        each_volume(s, model, count, 0, echo_step, &written);
        if (s->crlf && written > 0)  // no volume left (/SKIPMISSING): no line to end
            out_text("\n");
    }
    finish(enough ? outcome_enough_space : outcome_not_enough_space);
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
    named_count = 0;
    if (s->debug)
        out_text("DEBUG: Query syntax\n");
    query_words w;
    split_words(args, &w);
    q.required = w.required;
    if (args->count == 1 && w.second[0] == '\0')
        unit_missing(args->item[0], "/VOLUMES");
    if (args->item[0][0] == '\0' || w.second[0] == '\0')
        show_help_instead(args);
    int short_form = find_text(w.second, ":") != 0;
    if (short_form)
        read_short_form(s, w.second, &q);
    else
        read_full_form(s, w.second, w.drive, &q);
    if (!w.readable)
        show_help_instead(args);
    read_volumes(s, &q, &w, short_form);
    // One volume keeps the answer it has always had; /SKIPMISSING, which
    // may leave it out, is ours, and answers as many volumes do.
    if (s->volumes || named_count > 1 || s->skip_missing)
        answer_many(s, &q);
    if (s->debug)
        out_text("DEBUG: Getting free space\n");
    find_free(s, &q);
    if (s->debug) {
        out_printf("ECHO is %s, CRLF is %s\n", s->echo ? "True" : "False", s->crlf ? "True" : "False");
        out_printf("DEBUG: required(%f) free(%f)\n", q.required, q.free);
    }
    answer(s, &q);
}
