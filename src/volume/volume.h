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

// The directory part of path in out (size + 1 characters): up to its last
// separator, without trailing separators; empty for a path of size
// characters or more. Returns out.
char* directory_part(const char* path, char* out, int size);

// The absolute form of name in out (path_limit + 1 characters); out is left
// untouched for a null or empty name and empty when no absolute form fits.
// Returns out.
char* full_path(const char* name, char* out);

// ---- Queries ------------------------------------------------------------------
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

// Nonzero when a file or directory named path exists.
int32_t path_exists(const char* path);

// Free and total bytes of the volume that holds path (the directory itself,
// or the file's once links are followed), both from one question so that
// they belong to one moment; both 0 unless volume_answered.
int path_space(const char* path, int64_t* free_bytes, int64_t* size_bytes);

// Free bytes of the volume that holds path, as path_space gives them.
int64_t path_free_bytes(const char* path);

// Total bytes of the volume that holds path, as path_space gives them.
int64_t path_size_bytes(const char* path);

// Free bytes available to the caller on a drive (1 = A: to 26 = Z:, or the
// code of a capital letter) in free_bytes: -1 for a number that names no
// drive and 0 for a drive with no medium (both volume_not_found), 0 when
// refused.
int drive_space(int8_t drive_number, int64_t* free_bytes);

// Free bytes available to the caller on a drive, as drive_space gives them.
int64_t drive_free_bytes(int8_t drive_number);

// The free bytes as drive_space gives them, and the drive's size in
// size_bytes, both from one question (0 unless volume_answered).
int drive_figures(int8_t drive_number, int64_t* free_bytes, int64_t* size_bytes);

// Writes the /DEBUG trace of what set the free bytes of the last space
// answer, the volume or the quota that binds the caller, and how each quota
// stood; nothing where the system was not asked about quotas apart.
void trace_space_bound(void);

// ---- Announcing questions ---------------------------------------------------
//
// A run announces the questions it will ask before it asks the first
// (plat_announce), so that the system can be asked them all in one request.
// Each announces the question that the query of the same name asks.

// Announces the question of path_status(path).
void announce_path_status(const char* path);

// Announces the question of path_space(path): none for an empty path.
void announce_path_space(const char* path);

// Announces the question of drive_space(drive_number): none for a number
// that names no drive.
void announce_drive_space(int8_t drive_number);

// Whole MiB in a count of bytes; 0.0 for 0 or less.
double whole_mib(int64_t bytes);

// GiB in a count of bytes, rounded half up to 3 places; 0.0 for 0 or less.
double rounded_gib(int64_t bytes);

// Whole MiB free on a drive; 0.0 when drive_free_bytes gives 0 or less.
double drive_free_mib(int8_t drive_number);

// GiB free on a drive, rounded half up to 3 places; 0.0 when
// drive_free_bytes gives 0 or less.
double drive_free_gib(int8_t drive_number);

#endif
