// Fuzzes the whole program over the fake platform: the input is a command
// line, one argument per line, after one byte that chooses the console and
// the failures of the machine.
// The process exit is caught by the fake, so every run returns here, and
// every run is held to what any command line must keep: it ends through
// the process exit with one of the program's exit codes, whatever it
// writes to standard error is whole diagnostic lines, and a run that ends
// without an answer (1 or 2) says why there.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "cli/cli.h"
#include "platform/fake/fake.h"
#include "platform/platform.h"

namespace {

// Every exit code a run may end with. A mode with a code of its own adds
// it here: a monitoring plugin answers OK, WARNING, CRITICAL or UNKNOWN.
const int allowed_exit_codes[] = {0, 1, 2, 255};
const int plugin_exit_codes[] = {0, 1, 2, 3};

const int max_arguments = 2100;
char text[1 << 16];
char* argv[max_arguments + 2];

void set_up_machine(uint8_t choice)
{
    fake_reset();
    fake_add_volume("C:", 1234567890, 1234567890, 5000000000LL);
    fake_add_volume("\\\\?\\E:", 0, 20988416, 40000000);
    fake_add_volume("\\\\server", 0, 1LL << 30, 1LL << 31);
    fake_add_volume("/", 0, 4096, 8192);
    fake_add_path("c:\\", 1);
    fake_add_path("c:\\data", 1);
    fake_add_path("/home", 1);
    // A mount table for /VOLUMES and /LIST: a mount over another, a root
    // bound again, one of no blocks, one that never answers, one stuck
    // under an earlier run's prober.
    fake_add_volume("/home", 1000, 1000, 4000);
    fake_add_volume("/mnt/dead", 1, 1, 1);
    fake_set_late("/mnt/dead");
    fake_add_volume("/mnt/stuck", 1, 1, 1);
    fake_set_stuck("/mnt/stuck", "12:34:56");
    fake_add_mount("/", "ext4", 1, 0);
    fake_add_mount("/home", "tmpfs", 2, 0);
    fake_add_mount("/home", "tmpfs", 3, 0);
    fake_add_mount("/srv/home", "tmpfs", 3, 0);
    fake_add_mount("/proc", "proc", 4, 1);
    fake_add_mount("/mnt/dead", "fuse.sshfs", 5, 0);
    fake_add_mount("/mnt/stuck", "nfs4", 6, 0);
    if (choice & 1)
        fake_set_console(choice & 8 ? 24 : 25, 80);
    fake_set_keyboard(choice & 2);
    fake_set_slash_is_path(choice & 4);
    if (choice & 16)
        fake_set_env("TEMP", 0);
    // Failures that the program reports on standard error: a volume that
    // refuses, standard output that cannot be written, a volume that takes
    // longer than the default time limit.
    if (choice & 32) {
        fake_set_last_error(5);
        fake_force(FAKE_VOLUME_SPACE, PLAT_FAILED);
        fake_force(FAKE_DISK_FREE_USER, PLAT_FAILED);
    }
    if (choice & 64)
        fake_force(FAKE_WRITE_OUT, PLAT_FAILED);
    if (choice & 128)
        fake_set_duration(FAKE_VOLUME_SPACE, (default_time_limit + 5) * 1000);
}

// Whether the command line holds the switch name (/PLUGIN, /DEBUG)
// anywhere, with a slash or a minus sign, in any case.
int has_switch(int argc, char** words, const char* name)
{
    for (int i = 1; i < argc; i++)
        if ((words[i][0] == '/' || words[i][0] == '-') && strcasecmp(words[i] + 1, name) == 0)
            return 1;
    return 0;
}

int is_allowed_exit_code(int code, int plugin)
{
    if (plugin) {
        for (int allowed : plugin_exit_codes)
            if (code == allowed)
                return 1;
        return 0;
    }
    for (int allowed : allowed_exit_codes)
        if (code == allowed)
            return 1;
    return 0;
}

// The first line of errors that is not one diagnostic ('Drovek: ', a
// text, the line end), or nullptr when every line is one.
const char* malformed_line(const char* errors)
{
    static const char prefix[] = "Drovek: ";
    for (const char* line = errors; *line != '\0';) {
        const char* end = strchr(line, '\n');
        if (end == nullptr || strncmp(line, prefix, sizeof prefix - 1) != 0 || end == line + sizeof prefix - 1)
            return line;
        line = end + 1;
    }
    return nullptr;
}

// Reports a run that broke a rule, and ends the fuzzer on it so that the
// input is kept.
[[noreturn]] void broken(const char* rule, int code)
{
    fprintf(stderr, "fuzz_command_line: %s (fake_run gave %d)\n", rule, code);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size >= sizeof text)
        return 0;
    set_up_machine(data[0]);
    memcpy(text, data + 1, size - 1);
    text[size - 1] = '\0';
    int argc = 0;
    argv[argc++] = (char*)"drovek";
    char* p = text;
    while (argc <= max_arguments) {
        argv[argc++] = p;
        char* end = strchr(p, '\n');
        if (end == nullptr)
            break;
        *end = '\0';
        p = end + 1;
    }
    argv[argc] = nullptr;
    int plugin = has_switch(argc, argv, "PLUGIN");
    int code = fake_run(drovek_main, argc, argv);
    if (code == fake_hung)
        broken("the run would have waited for ever", code);
    if (code <= -1000)
        broken("drovek_main returned without ending the process", code);
    if (!is_allowed_exit_code(code, plugin))
        broken("an exit code the program does not have", code);
    if (!plugin && (code == 1 || code == 2) && fake_errors()[0] == '\0')
        broken("a run without an answer that does not say why on standard error", code);
    const char* line = malformed_line(fake_errors());
    if (line != nullptr) {
        fprintf(stderr, "fuzz_command_line: standard error: %.200s\n", line);
        broken("a line on standard error that is not one whole diagnostic", code);
    }
    return 0;
}
