// Path texts: separators, directory parts and absolute forms.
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

char* directory_part(const char* path, char* out, int size)
{
    if (out == nullptr || size < 0)
        return out;
    memset(out, 0, (size_t)size + 1);
    if (path == nullptr || path[0] == '\0' || strlen(path) >= (size_t)size)
        return out;
    if (strcmp(path, ".") == 0 || strcmp(path, "..") == 0)
        copy_text(out, path, size);

    int p = last_char_pos(path, '\\');
    if (p == 0)
        p = last_char_pos(path, '/');
    if (p > 0)
        copy_text(out, path, p);
    else if (first_char_pos(path, ':') != 0)
        copy_text(out, path, size);

    size_t length = strlen(out);
    if (out[0] != '\0' && out[1] == ':' && length <= 3)
        return out;
    if (length == 1 && is_separator(out[0]))
        return out;
    strip_trailing(out, '\\');
    strip_trailing(out, '/');
    return out;
}

char* full_path(const char* name, char* out)
{
    if (name == nullptr || name[0] == '\0')
        return out;
    plat_full_path(name, out, path_limit + 1);  // left empty when there is none
    return out;
}
