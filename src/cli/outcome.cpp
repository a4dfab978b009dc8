// The one place where a run's outcome becomes the process exit code, for
// scripts or, in plugin mode, for monitoring engines.
#include "cli/cli.h"

#include "console/console.h"
#include "platform/platform.h"
#include "volume/volume.h"

namespace {

int16_t plugin_mode = 0;

// The monitoring-plugin states, as engines read them from the exit code.
const int plugin_ok = 0;
const int plugin_warning = 1;
const int plugin_critical = 2;
const int plugin_unknown = 3;

// Every run without an answer is UNKNOWN: help and the version as much as
// a volume that did not answer, so that an engine never records a check
// that checked nothing as OK.
int plugin_state(outcome result)
{
    switch (result) {
    case outcome_enough_space:
    case outcome_reported:
        return plugin_ok;
    case outcome_low_space:
        return plugin_warning;
    case outcome_not_enough_space:
    case outcome_not_mounted:
        return plugin_critical;
    default:
        return plugin_unknown;
    }
}

int exit_code(outcome result)
{
    if (plugin_mode)
        return plugin_state(result);
    switch (result) {
    case outcome_enough_space:
    case outcome_low_space:
    case outcome_reported:
    case outcome_help_shown:
    case outcome_version_shown:
        return 0;
    case outcome_syntax_error:
    // Nothing was checked, or the answer was lost: a batch file must not
    // read success.
    case outcome_help_instead:
    case outcome_no_temp:
    case outcome_output_lost:
    case outcome_no_answer:
    case outcome_interrupted:
    case outcome_refused:
    case outcome_no_figures:
    case outcome_volume_unknown:
        return 1;
    case outcome_path_missing:
    case outcome_not_mounted:
        return 2;
    case outcome_not_enough_space:
        return 255;
    }
    return 1;
}

// Why a run ended without an answer where no diagnostic said it.
const char* silent_reason(outcome result)
{
    switch (result) {
    case outcome_help_shown: return "the help was asked for; it is shown without /PLUGIN";
    case outcome_version_shown: return "the version was asked for; it is written without /PLUGIN";
    case outcome_output_lost: return "standard output could not be written";
    case outcome_refused: return "the system refused to tell the figures";
    default: return "the command line cannot be read";
    }
}

// The UNKNOWN line of a plugin run that ends without an answer: the reason
// is the last diagnostic, which follows on standard error.
void write_unknown_line(outcome result)
{
    const char* told = diag_last_text();
    if (told[0] != '\0')
        write_plugin_unknown(nullptr, told);
    else
        write_plugin_unknown(nullptr, silent_reason(result));
}

}  // namespace

// An engine that reads standard error with standard output must find the
// plugin's line first: the diagnostics follow it.
void set_plugin_mode(int16_t on)
{
    plugin_mode = on;
    diag_forget();
    diag_hold(on);
}

void finish(outcome result)
{
    if (plugin_mode && plugin_state(result) == plugin_unknown && result != outcome_volume_unknown)
        write_unknown_line(result);
    out_flush();
    if (out_failed()) {
        char reason[256];
        plat_error_text(out_error(), reason, sizeof reason);
        diag_printf("write error: %s", reason);
        result = outcome_output_lost;
    }
    diag_release();
    end_process(exit_code(result));
}

// A refusal, and a name the system cannot take, was told where it was met;
// a path that is not there is told here, in the system's own words. A
// plugin's line tells it already.
void require_answer(int status, const char* subject)
{
    if (status == volume_not_found) {
        if (!plugin_mode && diag_last_text()[0] == '\0')
            diag_system_error(subject, plat_last_error());
        finish(outcome_path_missing);
    }
    if (status != volume_answered)
        finish(outcome_refused);
}

void require_figures(const char* subject, uint64_t size_bytes)
{
    if (size_bytes > 0)
        return;
    diag_printf("'%s' reports a size of 0: its volume has no figures to compare", subject);
    finish(outcome_no_figures);
}

namespace {

// Ends a run abandoned while a question may still be pending, after its
// diagnostic: nothing half-written goes to standard output.
[[noreturn]] void abandon_run(outcome result)
{
    if (plugin_mode) {
        write_unknown_line(result);
        out_flush();
    }
    diag_release();
    plat_abandon(exit_code(result));
}

}  // namespace

void give_up_waiting(const char* subject, int seconds, const char* since)
{
    out_abandon();
    if (since != nullptr)
        diag_printf("no answer about '%s' (an earlier check has waited since %s)", subject, since);
    else
        diag_printf("no answer about '%s' within %d s", subject, seconds);
    abandon_run(outcome_no_answer);
}

void give_up_interrupted(const char* subject)
{
    out_abandon();
    if (subject != nullptr)
        diag_printf("interrupted while waiting for an answer about '%s'", subject);
    else
        diag_printf("interrupted");
    abandon_run(outcome_interrupted);
}

void exit_with_message(const char* message, outcome result)
{
    // The message is fixed text: it is written as it stands, never read as
    // a format. A plugin's standard output holds its one line alone; a
    // script that captures standard output finds the reason on standard
    // error too.
    if (message != nullptr && message[0] != '\0') {
        if (!plugin_mode)
            out_text(message);
        diag_printf("%s", message);
    }
    finish(result);
}

void show_help_and_exit(void)
{
    if (!plugin_mode)
        show_help();
    finish(outcome_help_shown);
}

// As GNU tools do: the whole usage goes wherever standard output goes, with
// no pager, no screen cleared and no title set.
void show_usage_and_exit(void)
{
    if (!plat_slash_is_path())
        show_help_and_exit();
    if (!plugin_mode)
        out_text(usage_text);
    finish(outcome_help_shown);
}

namespace {

// On a console the help is paged first, and the reason follows once it is
// closed; anywhere else the reason alone, so that no help lands where a
// value was to be captured.
void page_help_instead(void)
{
    if (plat_out_is_console() && !plugin_mode)
        show_help();
}

}  // namespace

// Only what was read is quoted: the query syntax reads three arguments.
void show_help_instead(const arg_list* args)
{
    page_help_instead();
    if (args->count == 0) {
        diag_printf("nothing to answer: no drive, path or query was given; '%s' shows the help", plat_help_command());
    } else {
        int n = args->count < 3 ? args->count : 3;
        diag_printf("cannot read the query '%s%s%s%s%s'; '%s' shows the help", args->item[0], n > 1 ? " " : "",
                    n > 1 ? args->item[1] : "", n > 2 ? " " : "", n > 2 ? args->item[2] : "", plat_help_command());
    }
    finish(outcome_help_instead);
}

// 'free=$(drovek $VOLUME)' with VOLUME unset runs the program with no
// argument: what it captures must never be the help, nor its exit code 0.
void show_help_unasked(void)
{
    if (!plat_slash_is_path())
        show_help_and_exit();
    const arg_list none = {{nullptr}, 0};
    show_help_instead(&none);
}

void unit_missing(const char* value, const char* path)
{
    page_help_instead();
    diag_printf("no unit after '%s': write one before '%s' ('%s GB %s'); '%s' shows the help", value, path, value,
                path, plat_help_command());
    finish(outcome_help_instead);
}
