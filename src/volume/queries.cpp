// Free space and size of drives and of the volumes that hold paths.
//
// A question the system refuses for a reason other than "not found" is
// told on standard error; the figures stay what the callers' rules make of
// a failure (0, or -1 for a drive number that names no drive).
#include "volume/volume.h"

#include "console/console.h"
#include "format/format.h"
#include "platform/platform.h"

namespace {

const double bytes_per_mib = 1048576.0;
const double gib_per_byte = 1.0 / 1073741824.0;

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
    return diag_refusal(plat_path_exists(path), path) == PLAT_OK;
}

int path_space(const char* path, int64_t* free_bytes, int64_t* size_bytes)
{
    *free_bytes = 0;
    *size_bytes = 0;
    if (path == nullptr || path[0] == '\0')
        return 0;
    int64_t free_figure = 0, size_figure = 0;
    if (diag_refusal(plat_volume_space(path, &free_figure, &size_figure), path) != PLAT_OK)
        return 0;
    *free_bytes = free_figure;
    *size_bytes = size_figure;
    return 1;
}

int64_t path_free_bytes(const char* path)
{
    int64_t free_bytes = 0, size_bytes = 0;
    path_space(path, &free_bytes, &size_bytes);
    return free_bytes;
}

int64_t path_size_bytes(const char* path)
{
    int64_t free_bytes = 0, size_bytes = 0;
    path_space(path, &free_bytes, &size_bytes);
    return size_bytes;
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
        status = plat_volume_space(root, &free_bytes, &total_bytes);
    return diag_refusal(status, root) == PLAT_OK ? free_bytes : 0;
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
