// Runs the whole program over the fake platform, as the unit tests do: a
// command line in, the exit code and the bytes of both streams out. Also
// the machine of the worked example, and the help as it is listed
// without a keyboard.
#ifndef DROVEK_TESTS_PROGRAM_RUN_H
#define DROVEK_TESTS_PROGRAM_RUN_H

#include <stdio.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "console/console.h"
#include "platform/fake/fake.h"

struct result {
    int code;
    std::string output;
    std::string errors;  // standard error
};

// Splits a command line at blanks; '' stands for an empty argument.
inline std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            i++;
        if (i >= line.size())
            break;
        size_t end = line.find(' ', i);
        if (end == std::string::npos)
            end = line.size();
        std::string word = line.substr(i, end - i);
        words.push_back(word == "''" ? "" : word);
        i = end;
    }
    return words;
}

// Runs the words as the arguments after the program's name. The texts live
// until the next run: the program may keep pointers into them.
inline result run_words(const std::vector<std::string>& words)
{
    static std::vector<std::vector<char>> storage;
    storage.clear();
    storage.push_back(std::vector<char>({'d', 'r', 'o', 'v', 'e', 'k', '\0'}));
    for (const std::string& w : words) {
        storage.emplace_back(w.begin(), w.end());
        storage.back().push_back('\0');
    }
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    int code = fake_run(drovek_main, (int)storage.size(), argv.data());
    return {code, std::string(fake_output(), fake_output_length()), fake_errors()};
}

// Bytes that Drovek.exe writes as the native program writes them: every
// line that ends in CR LF, or in CR CR LF ("\r\n" through the text
// stream), ends in LF alone.
inline std::string native_bytes(const std::string& windows)
{
    std::string text;
    for (size_t i = 0; i < windows.size(); i++) {
        if (windows.compare(i, 3, "\r\r\n") == 0)
            i += 2;
        else if (windows.compare(i, 2, "\r\n") == 0)
            i += 1;
        text += windows[i];
    }
    return text;
}

inline result run(const std::string& line)
{
    return run_words(split(line));
}

// Runs a command line on a fresh machine that setup makes.
inline result run_on(void (*setup)(void), const std::string& line)
{
    fake_reset();
    setup();
    return run(line);
}

const int64_t example_free = 1234567890;
const int64_t example_size = 5000000000LL;

// The worked example's machine: drive C: holds 1234567890 bytes free of
// 5000000000 (24.69 %); E: 500 of 1000; the device path \\?\E: 20988416
// of 40000000 (52.47 %); the share \\server 1 GiB of 2 GiB. Other drives
// have no medium.
inline void example_machine(void)
{
    fake_add_volume("C:", example_free, example_free, example_size);
    fake_add_path("c:\\", 1);
    fake_add_path("C:\\", 1);
    fake_add_volume("E:", 500, 500, 1000);
    fake_add_volume("\\\\?\\E:", 0, 20987904 + 512, 40000000);
    fake_add_volume("\\\\server", 0, 1LL << 30, 1LL << 31);
    fake_add_mount("C:\\", "NTFS", 3, 0);
    fake_add_mount("E:\\", "FAT32", 5, 0);
}

// The help text as it is listed without a keyboard, with the system's line
// end.
inline std::string unpaged_help(const char* line_end = "\n")
{
    char bar[100];
    snprintf(bar, sizeof bar, "%-79s\r\n", help_lines[0]);
    std::string text = bar;
    for (int i = 1; i < help_line_count; i++)
        text += std::string(help_lines[i]) + "\r\r\n";
    return line_end[0] == '\r' ? text : native_bytes(text);
}

#endif
