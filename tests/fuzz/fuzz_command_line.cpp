// Fuzzes the whole program over the fake platform: the input is a command
// line, one argument per line, after one byte that chooses the console.
// The process exit is caught by the fake, so every run returns here.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "cli/cli.h"
#include "platform/fake/fake.h"

namespace {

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
    if (choice & 1)
        fake_set_console(choice & 8 ? 24 : 25, 80);
    fake_set_keyboard(choice & 2);
    fake_set_slash_is_path(choice & 4);
    if (choice & 16)
        fake_set_env("TEMP", 0);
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
    fake_run(drovek_main, argc, argv);
    return 0;
}
