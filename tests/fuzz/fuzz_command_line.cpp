// Fuzzes the whole program over the fake platform: the input is a command
// line, one argument per line, after one byte that chooses the console.
// The process exit is caught by the fake, so every run returns here.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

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

// A /DEBUG run announces no questions: it may wait for a key between them.
int has_debug_switch(int argc, char** words)
{
    for (int i = 1; i < argc; i++)
        if ((words[i][0] == '/' || words[i][0] == '-') && strcasecmp(words[i] + 1, "DEBUG") == 0)
            return 1;
    return 0;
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
    int debug = has_debug_switch(argc, argv);
    fake_run(drovek_main, argc, argv);
    // Every run asks exactly what it announced, so that the prober asks
    // nothing for nothing and no question waits for a prober of its own.
    if (!debug && fake_announcement_fault() != nullptr)
        __builtin_trap();
    return 0;
}
