// Runs the whole program over the fake platform, as the unit tests do: a
// command line in, the exit code and the bytes of both streams out.
#ifndef DROVEK_TESTS_PROGRAM_RUN_H
#define DROVEK_TESTS_PROGRAM_RUN_H

#include <string>
#include <vector>

#include "cli/cli.h"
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

#endif
