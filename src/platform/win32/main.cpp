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

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv)
{
    if (argc < 0 || (size_t)argc > command_line_units)
        argc = 0;
    size_t used = 0;
    for (int i = 0; i < argc; i++) {
        size_t bytes = 0;
        // An unpaired surrogate becomes U+FFFD; only a command line past
        // what the system allows could fail to fit.
        if (utf16_to_utf8(argv[i], arena + used, sizeof arena - used, &bytes) != utf_ok) {
            static const char message[] = "Drovek: the command line is too long\r\n";
            plat_write_err(message, sizeof message - 1);
            return 1;
        }
        arguments[i] = arena + used;
        used += bytes + 1;
    }
    arguments[argc] = nullptr;
    return drovek_main(argc, arguments);
}
