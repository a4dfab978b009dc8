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
