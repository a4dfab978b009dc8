// The one place where a run's outcome becomes the process exit code.
#include "cli/cli.h"

#include "console/console.h"
#include "platform/platform.h"
#include "volume/volume.h"

namespace {

int exit_code(outcome result)
{
    switch (result) {
    case outcome_enough_space:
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
    case outcome_refused:
        return 1;
    case outcome_path_missing:
        return 2;
    case outcome_not_enough_space:
        return 255;
    }
    return 1;
}

}  // namespace

void finish(outcome result)
{
    out_flush();
    if (out_failed()) {
        char reason[256];
        plat_error_text(out_error(), reason, sizeof reason);
        diag_printf("write error: %s", reason);
        result = outcome_output_lost;
    }
    end_process(exit_code(result));
}

void require_answer(int status)
{
    if (status == volume_not_found)
        finish(outcome_path_missing);
    if (status != volume_answered)
        finish(outcome_refused);
}

void give_up_waiting(const char* subject, int seconds)
{
    out_abandon();
    diag_printf("no answer about '%s' within %d s", subject, seconds);
    plat_abandon(exit_code(outcome_no_answer));
}

void exit_with_message(const char* message, outcome result)
{
    // The message is fixed text: it is written as it stands, never read as
    // a format.
    if (message != nullptr && message[0] != '\0')
        out_text(message);
    finish(result);
}

void show_help_and_exit(void)
{
    show_help();
    finish(outcome_help_shown);
}

// Only what was read is quoted: the query syntax reads three arguments.
void show_help_instead(const arg_list* args)
{
    if (plat_out_is_console()) {
        show_help();
        finish(outcome_help_instead);
    }
    if (args->count == 0) {
        diag_printf("nothing to answer: no drive, path or query was given; 'Drovek /?' shows the help");
    } else {
        int n = args->count < 3 ? args->count : 3;
        diag_printf("cannot read the query '%s%s%s%s%s'; 'Drovek /?' shows the help", args->item[0],
                    n > 1 ? " " : "", n > 1 ? args->item[1] : "", n > 2 ? " " : "", n > 2 ? args->item[2] : "");
    }
    finish(outcome_help_instead);
}
