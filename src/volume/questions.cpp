// Free space and size of drives and of the volumes that hold paths.
//
// A question the system refuses is told on standard error, with the
// system's reason, and so is a name it cannot take; "not found" passes
// silently. The figures of a question that was not answered stay what the
// callers' rules make of a failure (0, or -1 for a drive number that names
// no drive).
#include "volume/volume.h"

#include "console/console.h"
#include "format/format.h"
#include "platform/platform.h"

namespace {

const int64_t bytes_per_mib = 1048576;
const double gib_per_byte = 1.0 / 1073741824.0;

// The drive letter a drive number names, or 0 when it names none.
char drive_letter(int8_t drive_number)
{
    int code = drive_number;
    if (code >= 1 && code <= 26)
        code += 64;
    return (code >= 'A' && code <= 'Z') ? (char)code : '\0';
}

// The root text ('C:\') of the drive a drive number names in root (4
// bytes); 0 when it names none.
int drive_root(int8_t drive_number, char* root)
{
    char letter = drive_letter(drive_number);
    root[0] = letter;
    root[1] = ':';
    root[2] = '\\';
    root[3] = '\0';
    return letter != '\0';
}

// What a question's status comes to, told on standard error where the
// system refused it or could not take the name. A call the system does not
// have cannot answer either.
int volume_status_of(int status, const char* subject)
{
    diag_refusal(status, subject);
    switch (status) {
    case PLAT_OK:
        return volume_answered;
    case PLAT_NOT_FOUND:
    case PLAT_BAD_NAME:
        return volume_not_found;
    case PLAT_MISSING:
        diag_printf("'%s': the system has no call to ask with", subject);
        return volume_refused;
    default:
        return volume_refused;
    }
}

}  // namespace

// Without a call to test it with, a path counts as not existing.
int path_status(const char* path)
{
    int status = plat_path_exists(path);
    if (status == PLAT_MISSING)
        return volume_not_found;
    return volume_status_of(status, path);
}

int path_space(const char* path, uint64_t* free_bytes, uint64_t* size_bytes)
{
    *free_bytes = 0;
    *size_bytes = 0;
    if (path == nullptr || path[0] == '\0')
        return volume_not_found;
    int64_t free_figure = 0, size_figure = 0;
    int status = volume_status_of(plat_volume_space(path, &free_figure, &size_figure), path);
    if (status == volume_answered) {
        *free_bytes = (uint64_t)free_figure;
        *size_bytes = (uint64_t)size_figure;
    }
    return status;
}

int names_drive(int8_t drive_number)
{
    return drive_letter(drive_number) != '\0';
}

int drive_figures(int8_t drive_number, uint64_t* free_bytes, uint64_t* size_bytes)
{
    *free_bytes = 0;
    *size_bytes = 0;
    char root[4];
    if (!drive_root(drive_number, root))
        return volume_not_found;
    int64_t figure = 0, total_bytes = 0;
    int status = plat_disk_free_user(root, &figure, &total_bytes);
    if (status == PLAT_MISSING)
        status = plat_volume_space(root, &figure, &total_bytes);
    status = volume_status_of(status, root);
    if (status == volume_answered) {
        *free_bytes = (uint64_t)figure;
        *size_bytes = (uint64_t)total_bytes;
    }
    return status;
}

void trace_space_bound(void)
{
    static const char states[][24] = {"not asked", "unsupported", "off",   "unreadable",
                                      "no limit",  "leaves more", "binds", "in the volume's figures"};
    static const char kinds[][8] = {"user", "group", "project"};
    int state[PLAT_QUOTA_KINDS];
    int bound = -1, asked = 0;
    for (int k = 0; k < PLAT_QUOTA_KINDS; k++) {
        state[k] = plat_quota_state(k);
        if (state[k] < PLAT_QUOTA_NOT_ASKED || state[k] > PLAT_QUOTA_IN_FIGURES)
            state[k] = PLAT_QUOTA_NOT_ASKED;
        asked |= state[k] != PLAT_QUOTA_NOT_ASKED;
        if (state[k] == PLAT_QUOTA_BINDS)
            bound = k;
    }
    if (!asked)
        return;
    if (bound >= 0)
        out_printf("DEBUG: free space is what the %s quota leaves", kinds[bound]);
    else
        out_text("DEBUG: free space is the volume's");
    out_printf(" (quotas: user %s, group %s, project %s)\n", states[state[0]], states[state[1]], states[state[2]]);
}

double whole_mib(int64_t bytes)
{
    return bytes > 0 ? (double)(bytes / bytes_per_mib) : 0.0;
}

double rounded_gib(int64_t bytes)
{
    return bytes > 0 ? round_places((double)bytes * gib_per_byte, 3) : 0.0;
}
