/* The floor of bench/fleet.sh and bench/listing.sh: what any check of
 * every mount must do and no more: read the mount table in the pieces the
 * kernel hands over, ask statfs of each mount point (taken as written: the
 * mount points here hold no escapes), and print the sum of the free
 * blocks. "floor first" reads the whole
 * table, in pieces of 4 KiB as drovek does, before it asks statfs of any
 * mount, in the table's order. "floor answer" does as "first" and writes
 * an answer as a plugin's: one line, each mount's free bytes, size and
 * share used as performance data, through stdio's buffer; "floor list"
 * writes a line a mount instead, its point, free bytes, size and share
 * used, as a listing in CSV does.
 *
 *     floor [first | answer | list]
 *
 * Built as drovek is linked (bench/common.sh, build_musl). */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/statfs.h>
#include <unistd.h>

static char text[1 << 21];  /* the piece and the line it cut; or, first, the whole table */
static char* points[1 << 14];
static unsigned long long sum;

static int answer, list;

static void ask(const char* point)
{
    struct statfs s;
    if (statfs(point, &s) != 0)
        return;
    sum += s.f_bavail;
    unsigned long long size = (unsigned long long)s.f_blocks * s.f_frsize;
    unsigned long long free = (unsigned long long)s.f_bavail * s.f_frsize;
    double used = size != 0 ? 100.0 * (double)(size - free) / (double)size : 0.0;
    if (answer)
        printf(" '%s'=%lluB;;;0;%llu '%s used %%'=%.2f%%", point, size - free, size, point, used);
    else if (list)
        printf("%s,%llu,%llu,%.2f\n", point, free, size, used);
}

int main(int argc, char** argv)
{
    answer = argc > 1 && strcmp(argv[1], "answer") == 0;
    list = argc > 1 && strcmp(argv[1], "list") == 0;
    int first = answer || list || (argc > 1 && strcmp(argv[1], "first") == 0);
    if (answer)
        printf("DISK OK - free space |");
    int fd = open("/proc/self/mountinfo", O_RDONLY);
    if (fd < 0)
        return 1;
    size_t kept = 0;
    int count = 0;
    char* line = text;
    ssize_t n;
    while ((n = read(fd, text + kept, first ? (sizeof text - kept < 4096 ? sizeof text - kept : 4096) : 8192 - kept)) > 0) {
        char* end = text + kept + n;
        for (char* stop; (stop = memchr(line, '\n', (size_t)(end - line))) != NULL; line = stop + 1) {
            char* point = line;
            for (int field = 0; field < 4 && point != NULL; field++)
                if ((point = memchr(point, ' ', (size_t)(stop - point))) != NULL)
                    point++;
            char* blank = point == NULL ? NULL : memchr(point, ' ', (size_t)(stop - point));
            if (blank == NULL)
                continue;
            *blank = '\0';
            if (!first)
                ask(point);
            else if (count < (int)(sizeof points / sizeof points[0]))
                points[count++] = point;
        }
        if (first) {
            kept = (size_t)(end - text);
        } else {
            kept = (size_t)(end - line);
            memmove(text, line, kept);
            line = text;
        }
    }
    close(fd);
    if (first && kept == sizeof text)
        return 1;  /* a table this long is not measured */
    for (int i = 0; i < count; i++)
        ask(points[i]);
    if (answer)
        printf("\n");
    else if (!list)
        printf("%llu\n", sum);
    return 0;
}
