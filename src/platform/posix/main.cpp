// The system's entry: POSIX hands the command line over as the bytes it was
// given, which is what the program works with.
#include "platform/platform.h"

int main(int argc, char** argv)
{
    return drovek_main(argc, argv);
}
