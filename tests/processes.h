// The processes a test has made: for tests that a prober is reaped.
#ifndef DROVEK_TEST_PROCESSES_H
#define DROVEK_TEST_PROCESSES_H

#include <unistd.h>

#include <fstream>
#include <string>

// The processes this one has made and not yet reaped.
inline int children(void)
{
    std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
    if (!list)
        return -1;
    int count = 0;
    std::string pid;
    while (list >> pid)
        count++;
    return count;
}

#endif
