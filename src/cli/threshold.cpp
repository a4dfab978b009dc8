// Amounts as thresholds: the value and unit words of a query or a switch,
// and the exact bytes they come to on a volume.
#include "cli/cli.h"

#include <math.h>

#include <string.h>

#include "format/format.h"

namespace {

// A whole percentage of a size, rounded up to whole units, exactly.
uint64_t whole_percent_of(uint64_t percent, uint64_t size)
{
    // The 128-bit product cannot overflow, and adding 99 before the division rounds up: 3 percent
    // of 150 gives (450 + 99) / 100 = 5.
    unsigned __int128 part = ((unsigned __int128)percent * size + 99) / 100;
    return part < beyond_any_count ? (uint64_t)part : beyond_any_count;
}

}  // namespace

int names_a_path(const char* word)
{
    return first_char_pos(word, '/') != 0 || first_char_pos(word, '\\') != 0 || strcmp(word, ".") == 0 ||
           strcmp(word, "..") == 0;
}

int16_t unit_of(const char* word)
{
    static const char names[][4] = {"K", "KB", "KIB", "M", "MB", "MIB", "G", "GB", "GIB",
                                    "T", "TB", "TIB", "P", "PB", "PIB"};
    // Only the first letter is tested, so "B" and "bytes" both give unit 0.
    if (word[0] == 'b' || word[0] == 'B')
        return 0;
    // Each unit has three spellings in a row, so the index yields the power of 1024: "MB" at 4
    // gives 4 / 3 + 1 = 2.
    for (int i = 0; i < 15; i++)
        if (same_text_nocase(word, names[i]))
            return (int16_t)(i / 3 + 1);
    if (same_text_nocase(word, "%") || same_text_nocase(word, "PCT") || same_text_nocase(word, "PERCENT"))
        return unit_percent;
    return -1;
}

// On success glued is null for a bare number, else it points into text at the unit, as for "10
// GB".
int read_value(const char* text, double* amount, const char** glued)
{
    *glued = nullptr;
    size_t taken = scan_amount(text, amount);
    if (taken == 0)
        return 0;
    const char* rest = text + taken;
    while (*rest == ' ' || *rest == '\t')
        rest++;
    if (*rest == '\0')
        return 1;
    if (unit_of(rest) < 0)
        return 0;
    *glued = rest;
    return 1;
}

uint64_t threshold_bytes(double value, int16_t unit, uint64_t free_bytes, uint64_t size_bytes)
{
    // Without usable figures, a positive percentage becomes infinity and ends as beyond_any_count;
    // others become 0.
    int usable = size_bytes > 0 && free_bytes <= size_bytes;
    double bytes;
    if (unit != unit_percent)
        bytes = ldexp(value, 10 * unit);
    else if (usable && value == floor(value) && value >= 0.0 && value <= 1e6)
        return whole_percent_of((uint64_t)value, size_bytes);
    else if (usable)
        bytes = value * (double)size_bytes / 100.0;
    else
        bytes = value > 0.0 ? INFINITY : 0.0;
    bytes = ceil(bytes);
    // Negated so that NaN is caught along with infinity and 2^64 upwards, which uint64_t cannot
    // hold.
    if (!(bytes < 18446744073709551616.0))
        return beyond_any_count;
    return bytes > 0.0 ? (uint64_t)bytes : 0;
}
