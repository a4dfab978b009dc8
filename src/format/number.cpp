// Rounding, plain numbers and digit grouping.
#include "format/format.h"

#include <math.h>
#include <string.h>

namespace {

char plain_text[63 + 1];
char working_copy[256 + 1];
char integer_part[100 + 1];
char grouped[256 + 1];
char rendering[256];

const int integer_limit = 100;
const int text_limit = 256;

// Cuts text after the places-th character that follows its first '.'.
void cut_fraction(char* text, int places)
{
    int point = first_char_pos(text, '.');
    if (point == 0)
        return;
    if (places < 0)
        places = 0;
    size_t cut = (size_t)point + (size_t)places;
    if (cut < strlen(text))
        text[cut] = '\0';
}

// Joins the digits of integer_part in groups into grouped; 0 when the
// grouped text would exceed the limit.
int group_integer(char separator, int group_size)
{
    const char* digits = integer_part;
    size_t length = 0;
    if (digits[0] == '-' || digits[0] == '+')
        grouped[length++] = *digits++;
    int n = (int)strlen(digits);
    int total = (int)length + n + (n - 1) / group_size;
    if (total > integer_limit)
        return 0;
    for (int i = 0; i < n; i++) {
        if (i > 0 && (n - i) % group_size == 0)
            grouped[length++] = separator;
        grouped[length++] = digits[i];
    }
    grouped[length] = '\0';
    return 1;
}

}  // namespace

double round_places(double x, int16_t places)
{
    if (places < 0)
        places = 0;
    double scale = pow(10.0, places);
    return floor(x * scale + 0.5) / scale;
}

const char* plain_number(double x)
{
    int whole = fmod(x, 1.0) == 0;
    if (render_fixed(x, whole ? 0 : 6, plain_text, sizeof plain_text) != 0)
        render_exponent(x, plain_text, sizeof plain_text);
    return plain_text;
}

const char* group_digits(const char* text, int places, char separator, int group_size)
{
    memset(working_copy, 0, sizeof working_copy);
    memset(integer_part, 0, sizeof integer_part);
    memset(grouped, 0, sizeof grouped);
    if (text == nullptr || text[0] == '\0' || group_size < 1)
        return grouped;
    if (text[strspn(text, " \t")] == '\0')
        return grouped;

    copy_text(working_copy, text, text_limit);
    int point = first_char_pos(working_copy, '.');
    int integer_count = point == 0 ? text_limit : point - 1;
    copy_text(integer_part, working_copy, integer_count < integer_limit ? integer_count : integer_limit);
    strip_leading(integer_part, ' ');
    strip_trailing(integer_part, ' ');

    int n = (int)strlen(integer_part);
    if (integer_part[0] == '-' || integer_part[0] == '+')
        n--;
    if (n <= group_size) {
        copy_text(grouped, working_copy, text_limit);
        cut_fraction(grouped, places);
        return grouped;
    }
    if (!group_integer(separator, group_size))
        return nullptr;
    if (point != 0) {
        append_text(grouped, working_copy + point - 1, text_limit - (int)strlen(grouped));
        cut_fraction(grouped, places);
    }
    return grouped;
}

const char* format_number(double x, int16_t places, char separator, int16_t group_size)
{
    memset(rendering, 0, sizeof rendering);
    // At most 31 characters are kept. A whole number is not padded to ten
    // places here: the padding would only be stripped again.
    render_fixed(x, places <= 0 ? 0 : 10, rendering, 32);
    return group_digits(rendering, places, separator, group_size);
}

double share_percent(uint64_t part, uint64_t whole)
{
    return (double)part / (double)whole * 100.0;
}

// The product 100 × part needs up to 71 bits: it is formed in 128.
uint64_t share_percent_ceiling(uint64_t part, uint64_t whole)
{
    unsigned __int128 hundredfold = (unsigned __int128)part * 100u;
    return (uint64_t)((hundredfold + whole - 1) / whole);
}

int64_t held_count(uint64_t bytes)
{
    return bytes > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)bytes;
}

// As df's human_ceiling: the tenths are those of the exact quotient, and a
// remainder beyond them rounds up; a whole number that reaches 1024 moves
// to the next unit as 1.0.
size_t human_size(uint64_t bytes, char* out)
{
    static const char units[] = "KMGTPE";
    int exponent = 0;
    while (exponent < 6 && bytes >> (10 * (exponent + 1)) != 0)
        exponent++;
    if (exponent == 0) {
        size_t n = unsigned_text(bytes, out);
        out[n] = '\0';
        return n;
    }
    int shift = 10 * exponent;
    uint64_t whole = bytes >> shift;
    uint64_t rest = bytes - (whole << shift);  // below 2^60: ten times it fits
    uint64_t tenths = (rest * 10) >> shift;
    int beyond = ((rest * 10) & ((1ULL << shift) - 1)) != 0;
    if (whole < 10) {
        tenths += beyond;
        beyond = 0;
        if (tenths == 10) {
            whole++;
            tenths = 0;
        }
        if (whole < 10) {
            out[0] = (char)('0' + whole);
            out[1] = '.';
            out[2] = (char)('0' + tenths);
            out[3] = units[exponent - 1];
            out[4] = '\0';
            return 4;
        }
    } else if (tenths + beyond > 0) {
        whole++;
    }
    if (whole == 1024 && exponent < 6) {
        memcpy(out, "1.0", 3);
        out[3] = units[exponent];
        out[4] = '\0';
        return 4;
    }
    size_t n = unsigned_text(whole, out);
    out[n++] = units[exponent - 1];
    out[n] = '\0';
    return n;
}

// Days to a civil date by eras of 400 years (146,097 days), each of which
// repeats the calendar; the year is taken to begin on 1 March, so that the
// leap day ends it.
int utc_text(int64_t seconds, char* out, size_t size)
{
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t second = seconds - days * 86400;
    days += 719468;  // from 1970-01-01 to 0000-03-01
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t day_of_era = days - era * 146097;
    int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 is March
    int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
    int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    int64_t year = year_of_era + era * 400 + (month <= 2);
    return format_text(out, size, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", (long long)year, (long long)month,
                       (long long)day, (long long)(second / 3600), (long long)(second / 60 % 60),
                       (long long)(second % 60));
}
