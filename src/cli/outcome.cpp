// The one place where a run's outcome becomes the process exit code.
#include "cli/cli.h"

#include "console/console.h"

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
    // Nothing was checked: a batch file must not read success.
    case outcome_no_temp:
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
    end_process(exit_code(result));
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
