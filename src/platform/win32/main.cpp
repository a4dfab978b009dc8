// The system's entry.
#include "platform/platform.h"

int main(int argc, char** argv)
{
    return drovek_main(argc, argv);
}
