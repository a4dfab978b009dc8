// Path texts: the separator at the end of a path.
#include "volume/volume.h"

#include <string.h>

#include "format/format.h"
#include "platform/platform.h"

namespace {

int is_separator(char c)
{
    return c == '\\' || c == '/';
}

}  // namespace

char* append_separator(char* path, char separator)
{
    if (path == nullptr || path[0] == '\0')
        return path;
    if (path[1] == ':' && path[2] == '\0')
        return path;
    if (is_separator(path[strlen(path) - 1]))
        return path;
    return append_char(path, separator);
}
