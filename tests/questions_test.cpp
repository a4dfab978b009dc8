// The questions a run asks the system, in order: each one a question that
// the answer needs, none past an answer that ends the run, and none at all
// where the command line already decides the answer.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/fake/fake.h"
#include "platform/platform.h"
#include "program_run.h"

namespace {

// A machine with drive C:, a device path to E:, a network share and, where
// slash_paths, POSIX paths; its environment names no temporary location
// unless temp_named.
void set_up_machine(int temp_named, int slash_paths)
{
    fake_reset();
    fake_add_volume("C:", 1000, 2000, 4000);
    fake_add_volume("\\\\?\\E:", 0, 3000, 5000);
    fake_add_volume("\\\\server", 0, 100, 200);
    fake_add_volume("/", 0, 4096, 8192);
    fake_add_path("c:", 1);
    fake_add_path("c:\\", 1);
    fake_add_path("c:\\data", 1);
    fake_add_path("/home", 1);
    fake_set_env("TEMP", temp_named);
    fake_set_slash_is_path(slash_paths);
}

void run_on_machine(const std::vector<std::string>& words, int temp_named, int slash_paths)
{
    set_up_machine(temp_named, slash_paths);
    std::vector<std::string> plain;
    for (const std::string& w : words)
        plain.push_back(w == "''" ? "" : w);  // '' stands for an empty argument
    run_words(plain);
}

struct row {
    std::vector<std::string> words;
    int temp_named;
    int slash_paths;
    const char* asked;
};

TEST(Asked, TheQuestionsTheRunAsks)
{
    const row rows[] = {
        // The argument syntax: the temporary-location probe, the path's
        // existence and its figures.
        {{"c:", "/all"}, 0, 0, "directory c:|exists c:\\|space c:\\|"},
        {{"c:\\data", "/size"}, 1, 0, "exists c:\\data|space c:\\data|"},
        {{"\\\\?\\e:\\x"}, 1, 0, "exists \\\\?\\e:\\x\\|"},
        {{"/home", "/gb"}, 1, 1, "exists /home|space /home|"},
        // Nothing past an answer that ends the run.
        {{"c:\\gone", "/all"}, 0, 0, "directory c:|exists c:\\gone|"},
        {{"''"}, 1, 0, "exists |"},
        // The query syntax: one question about the drive or the path.
        {{"100", "GB", "on", "c:"}, 0, 0, "directory c:|free C:\\|"},
        {{"10GB", "d:"}, 1, 0, "free D:\\|"},
        // A plugin's threshold that cannot be read ends the run before any
        // question; every path named is asked once, in one go, a bare
        // drive as its root.
        {{"10", "%", "on", "c:", "/plugin", "/warn:/TIMEOUT:5"}, 1, 0, ""},
        {{"c:", "/plugin", "/warn:5"}, 1, 0, "volumes c:\\|"},
        {{"10", "%", "on", "c:", "d:\\x", "/plugin", "/warn:20%"}, 1, 0, "volumes c:\\|volumes d:\\x|"},
        {{"5", "q:"}, 1, 0, "free Q:\\|"},
        {{"1", "\\\\?\\e:"}, 1, 0, "free E:\\|"},
        {{"1", "b"}, 1, 0, "free C:\\|"},
        {{"1", "b", "\\\\?\\e:\\x"}, 1, 0, "space \\\\?\\e:\\x\\|"},
        {{"1", "b", "on", "\\\\server\\share"}, 1, 0, "space \\\\server\\share|"},
        {{"1", "b", "on", "/home"}, 1, 1, "space /home|"},
        // Queries answered without a question: only the probe before them.
        {{"100", "kilo", "c:"}, 0, 0, "directory c:|"},
        {{"fred", "b", "c:"}, 0, 0, "directory c:|"},
        {{"12abc", "c:"}, 1, 0, ""},
        {{"100", "MB", "fred"}, 1, 0, ""},
        {{"100", "MB", "\\\\?\\"}, 1, 0, ""},
        {{"100", "\\\\?\\1:"}, 1, 0, ""},
        {{"100", "b", "on", "1:"}, 1, 0, ""},
        {{"''", "c:"}, 1, 0, ""},
    };
    for (const row& r : rows) {
        std::string line;
        for (const std::string& w : r.words)
            line += w + " ";
        run_on_machine(r.words, r.temp_named, r.slash_paths);
        EXPECT_STREQ(r.asked, fake_asked()) << line;
    }
}

// A refused probe ends the run before the path is asked about.
TEST(Asked, NothingIsAskedPastARefusal)
{
    for (const std::vector<std::string>& words : {std::vector<std::string>{"c:\\data", "/all"}, {"1", "b", "c:"}}) {
        set_up_machine(0, 0);
        fake_set_last_error(5);
        fake_force(FAKE_FIND_DIRECTORY, PLAT_FAILED);
        run_words(words);
        EXPECT_STREQ("directory c:|", fake_asked()) << words[0];
    }
}

}  // namespace
