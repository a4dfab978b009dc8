// Volume space services: the path texts handed to the system, whether a
// path exists, and the free space and size of drives and of the volumes
// that hold paths. Each question says whether it was answered, found
// nothing, or was refused; a refusal, and a name the system cannot take,
// is also told on standard error.
#ifndef DROVEK_VOLUME_H
#define DROVEK_VOLUME_H

#include <stdint.h>

#include "platform/platform.h"

// Path buffers hold this many characters and the terminator: the longest
// path the system accepts.
const int path_limit = plat_path_max;

// ---- Path texts ---------------------------------------------------------------

// Appends separator unless path is null or empty, is a bare drive ('c:'),
// or already ends in a backslash or a forward slash. Returns path.
char* append_separator(char* path, char separator);

// ---- Questions ----------------------------------------------------------------
//
// A question to the system comes to one of three things. Where it was
// refused, the reason has already been told on standard error.

enum volume_status {
    volume_answered,   // the path exists, or its figures were read
    volume_not_found,  // the system says the path names nothing, or cannot take the name
    volume_refused     // the system refused to answer (EIO, EACCES, a lost connection, ...)
};

// Whether a file or directory named path exists, as a volume_status.
int path_status(const char* path);

// Free and total bytes of the volume that holds path (the directory itself,
// or the file's once links are followed), both from one question so that
// they belong to one moment; both 0 unless volume_answered. Counts are
// unsigned: a volume may report 2^63 bytes and more.
int path_space(const char* path, uint64_t* free_bytes, uint64_t* size_bytes);

// Free bytes available to the caller on a drive (1 = A: to 26 = Z:, or the
// code of a capital letter) and the drive's size, both from one question,
// as unsigned counts (both 0 unless volume_answered);
// free_bytes is 0 and the status volume_not_found for a number that names
// no drive, or for a drive with no medium.
int drive_figures(int8_t drive_number, uint64_t* free_bytes, uint64_t* size_bytes);

// Nonzero when drive_number names a drive (1 to 26, or the code of a
// capital letter).
int names_drive(int8_t drive_number);

// Writes the /DEBUG trace of what set the free bytes of the last space
// answer, the volume or the quota that binds the caller, and how each quota
// stood; nothing where the system was not asked about quotas apart.
void trace_space_bound(void);

// Whole MiB in a count of bytes; 0.0 for 0 or less.
double whole_mib(int64_t bytes);

// GiB in a count of bytes, rounded half up to 3 places; 0.0 for 0 or less.
double rounded_gib(int64_t bytes);

#endif
