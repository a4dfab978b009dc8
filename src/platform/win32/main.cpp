// The system's entry: the command line as Windows keeps it, in UTF-16,
// converted to the UTF-8 texts the program works with.
//
// The C runtime splits the wide command line by its usual quoting rules.
// The texts are kept in static storage: the command line holds at most
// 32,767 UTF-16 units, each at most three bytes of UTF-8 (a surrogate pair
// is two units and four bytes), and each argument needs a terminator.
#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace {

const size_t command_line_units = 32768;

char arena[3 * command_line_units + command_line_units];
char* arguments[command_line_units + 1];

// Says so and gives up when the arguments do not fit, which only a command
// line past what the system allows could cause.
int too_long(void)
{
    static const char message[] = "Drovek: the command line is too long\r\n";
    plat_write_err(message, sizeof message - 1);
    return 1;
}

}  // namespace

// Runs the program on the command line in UTF-8; an unpaired surrogate in
// an argument becomes U+FFFD.
extern "C" int wmain(int argc, wchar_t** argv)
{
    if (argc < 0 || (size_t)argc > command_line_units)
        return too_long();
    size_t used = 0;
    for (int i = 0; i < argc; i++) {
        size_t bytes = 0;
        if (utf16_to_utf8(argv[i], arena + used, sizeof arena - used, &bytes) != utf_ok)
            return too_long();
        arguments[i] = arena + used;
        used += bytes + 1;
    }
    arguments[argc] = nullptr;
    return drovek_main(argc, arguments);
}
