// The process entry.
#include "cli/cli.h"

int main(int argc, char** argv)
{
    return drovek_main(argc, argv);
}
