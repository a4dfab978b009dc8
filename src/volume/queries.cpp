// Free space and size of drives and of the volumes that hold paths.
#include "volume/volume.h"

#include <string.h>

#include "format/format.h"
#include "platform/platform.h"

namespace {

int ends_in_separator(const char* text)
{
    size_t length = strlen(text);
    return length > 0 && (text[length - 1] == '\\' || text[length - 1] == '/');
}

const double bytes_per_mib = 1048576.0;
const double gib_per_byte = 1.0 / 1073741824.0;

// The text handed to the free-space call for path: a network or device
// path as typed; a directory named without a trailing separator itself,
// so that a mount point reports its own volume and not its parent's;
// else the directory part of the absolute form.
void free_query_text(const char* path, char* query)
{
    char absolute[path_limit + 1] = "";
    full_path(path, absolute);
    if (absolute[0] == '\0')
        full_path(".", absolute);
    if (absolute[0] == '\\' && absolute[1] == '\\')
        copy_text(query, path, path_limit);
    else if (!ends_in_separator(absolute) && plat_directory_exists(absolute))
        copy_text(query, absolute, path_limit);
    else
        directory_part(absolute, query, path_limit);
}

// The drive letter a drive number names, or 0 when it names none.
char drive_letter(int8_t drive_number)
{
    int code = drive_number;
    if (code >= 1 && code <= 26)
        code += 64;
    return (code >= 'A' && code <= 'Z') ? (char)code : '\0';
}

}  // namespace

int32_t path_exists(const char* path)
{
    return plat_path_exists(path);
}

int64_t path_free_bytes(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return 0;
    char query[path_limit + 1];
    free_query_text(path, query);
    int64_t free_bytes = 0, total_bytes = 0;
    if (plat_disk_space(query, &free_bytes, &total_bytes) != PLAT_OK)
        return 0;
    return free_bytes;
}

int64_t path_size_bytes(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return 0;
    char absolute[path_limit + 1] = "";
    full_path(path, absolute);
    int64_t free_bytes = 0, total_bytes = 0;
    if (plat_disk_space(absolute, &free_bytes, &total_bytes) != PLAT_OK)
        return 0;
    return total_bytes;
}

int64_t drive_free_bytes(int8_t drive_number)
{
    char letter = drive_letter(drive_number);
    if (letter == '\0')
        return -1;
    char root[4] = {letter, ':', '\\', '\0'};
    int64_t free_bytes = 0, total_bytes = 0;
    int status = plat_disk_free_user(root, &free_bytes);
    if (status == PLAT_MISSING)
        status = plat_disk_space(root, &free_bytes, &total_bytes);
    return status == PLAT_OK ? free_bytes : 0;
}

double drive_free_mib(int8_t drive_number)
{
    int64_t bytes = drive_free_bytes(drive_number);
    return bytes > 0 ? (double)(bytes / (int64_t)bytes_per_mib) : 0.0;
}

double drive_free_gib(int8_t drive_number)
{
    int64_t bytes = drive_free_bytes(drive_number);
    return bytes > 0 ? round_places((double)bytes * gib_per_byte, 3) : 0.0;
}
