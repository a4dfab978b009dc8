// The one place where a run's outcome becomes the process exit code.
#include "cli/cli.h"

#include "console/console.h"
#include "platform/platform.h"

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

void show_help_instead(void)
{
    show_help();
    finish(outcome_help_instead);
}
