// Volume space services: the path texts handed to the system, whether a
// path exists, and the free space and size of drives and of the volumes
// that hold paths. Each question says whether it was answered, found
// nothing, or was refused; a refusal, and a name the system cannot take,
// is also told on standard error.
#ifndef DROVEK_VOLUME_H
#define DROVEK_VOLUME_H

#include <stddef.h>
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

// ---- Surveys: many volumes at once -----------------------------------------------
//
// A survey finds the volumes a run is about (the paths named and, where
// asked, every mounted volume), asks them all in one sitting within the
// time limit, and keeps one record for each volume: what it is called, how
// its question came out and its figures. Every mode over many volumes (the
// query, the listing, the plugin) reads the same records.

// Which volumes a run is about.
struct volume_request {
    const char* const* paths;  // the paths named (a bare drive 'd:' is asked as its root 'd:\')
    const char* const* given;  // the same, as typed: the name of one whose volume was not found
    int path_count;
    int all;                   // every mounted volume as well (/VOLUMES)
    const char* const* types;  // file-system types left out of the mounts found, each text a comma list
    int type_count;
    const char* const* omit;   // mount points left out by wildcard, each text a comma list
    int omit_count;
    const char* const* only;   // the only mount points kept by wildcard, each text a comma list
    int only_count;
    int local_only;            // leave out the mounts that a network or a process answers for
    int skip_missing;          // leave out the named paths that name nothing
    int mounted;               // each named path must be the root of a mounted volume
};

// How a surveyed volume came out.
enum survey_status {
    surveyed_measured,     // its figures were read
    surveyed_no_size,      // it answered with a size of 0: no space to tell of
    surveyed_missing,      // a named path that names nothing (or a name the system cannot take)
    surveyed_not_mounted,  // a named path that is no mounted volume's root, where that was asked
    surveyed_refused,      // the system refused to answer: error says why
    surveyed_late,         // no answer within the time limit
    surveyed_stuck,        // not asked: a prober of an earlier run still waits on it, since then
    surveyed_left_out      // a note, not a volume: error mounts of the table had no room in memory
};

// One volume of a survey.
struct surveyed_volume {
    const char* label;   // its root ('/srv', 'C:\'); a named path as typed where its volume is not known
    const char* given;   // a named path as typed; null for a mount found
    const char* type;    // its file-system type; empty where not known
    uint64_t id;         // the volume, as plat_mount gives its id; 0 where not known
    int status;          // a survey_status
    unsigned long error;  // surveyed_refused: the system's code
    const char* since;   // surveyed_stuck: 'HH:MM:SS'
    const char* lies_on;  // surveyed_not_mounted: the root of the volume the path lies on; null when none
    uint64_t free_bytes, size_bytes, unused_bytes, free_inodes, total_inodes;  // surveyed_measured
    int verdict;         // the mode's own: what it made of the volume
};

// Surveys the volumes of request: one record for each, the named paths
// first in the order named (two on one volume are one, the first), then
// the mounts found in the order of the mount table, each volume once; last,
// what the survey could not do, each as a record without figures: a mount
// table that could not be read whole ('the mount table', refused; the
// mounts read before are surveyed all the same) and mounts beyond the
// memory it had ('/VOLUMES', left out). The texts live until the next
// survey. Returns the number of records.
int survey_volumes(const volume_request* request);

// The i-th record of the last survey.
surveyed_volume* surveyed(int i);

// Why a volume that was not measured has no figures, in the words the
// answers use ('was not found', 'no answer within 20 s'), in out (size
// bytes); limit is the time limit in seconds.
void survey_reason(const surveyed_volume* v, int limit, char* out, size_t size);

// Whole MiB in a count of bytes; 0.0 for 0 or less.
double whole_mib(int64_t bytes);

// GiB in a count of bytes, rounded half up to 3 places; 0.0 for 0 or less.
double rounded_gib(int64_t bytes);

#endif
