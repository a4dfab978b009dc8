/* Wall time of programs run in turn. Round r runs each program once,
 * beginning with program r mod n, so that none always follows the same one;
 * the warm-up rounds are not counted. For each program: median, mean and
 * standard deviation in microseconds. A program that fails stops it.
 *
 *     interleave WARMUP ROUNDS COMMAND...
 *
 * Each COMMAND is one argument, its words separated by single blanks.
 * bench/startup.sh and bench/fleet.sh build and run it. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <math.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static int by_value(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    int warmup = atoi(argv[1]), rounds = atoi(argv[2]), n = argc - 3;
    if (rounds < 1)
        return 2;
    char*** commands = calloc((size_t)n, sizeof *commands);
    double* times = calloc((size_t)n * (size_t)rounds, sizeof *times);
    for (int i = 0; i < n; i++) {
        commands[i] = calloc(strlen(argv[i + 3]) + 2, sizeof **commands);
        int k = 0;
        for (char* word = strtok(argv[i + 3], " "); word != NULL; word = strtok(NULL, " "))
            commands[i][k++] = word;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (int r = -warmup; r < rounds; r++) {
        for (int j = 0; j < n; j++) {
            int i = ((r % n) + n + j) % n;
            struct timespec start, end;
            pid_t pid;
            int status;
            clock_gettime(CLOCK_MONOTONIC, &start);
            if (posix_spawn(&pid, commands[i][0], &actions, NULL, commands[i], environ) != 0 ||
                waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                fprintf(stderr, "interleave: '%s' failed\n", commands[i][0]);
                return 1;
            }
            clock_gettime(CLOCK_MONOTONIC, &end);
            if (r >= 0)
                times[(size_t)i * rounds + r] = (end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3;
        }
    }
    for (int i = 0; i < n; i++) {
        double* t = times + (size_t)i * rounds;
        double sum = 0, squares = 0;
        for (int r = 0; r < rounds; r++)
            sum += t[r];
        double mean = sum / rounds;
        for (int r = 0; r < rounds; r++)
            squares += (t[r] - mean) * (t[r] - mean);
        qsort(t, (size_t)rounds, sizeof *t, by_value);
        double median = rounds % 2 ? t[rounds / 2] : (t[rounds / 2 - 1] + t[rounds / 2]) / 2;
        printf("%.1f %.1f %.1f\n", median, mean, rounds > 1 ? sqrt(squares / (rounds - 1)) : 0.0);
    }
    return 0;
}
