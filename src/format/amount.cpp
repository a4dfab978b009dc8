// Reading an amount from a command-line text.
//
// The grammar is scanned here; the digits found are handed to strtod in a
// normalised form that holds nothing but digits and an exponent, so that no
// library extension (nan, inf, hexadecimal, a locale's decimal separator)
// can change what a text means.
#include "format/format.h"

#include <stdlib.h>

namespace {

// More significant digits than can change the rounding of a double.
const int kept_digits = 800;
// Exponents are clamped far beyond the range of a double.
const long exponent_limit = 100000;

int is_digit(char c)
{
    return c >= '0' && c <= '9';
}

int is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

long clamp_exponent(long value)
{
    if (value > exponent_limit)
        return exponent_limit;
    if (value < -exponent_limit)
        return -exponent_limit;
    return value;
}

// Reads an exponent after 'e' or 'E'; returns p unchanged when none follows.
const char* read_exponent(const char* p, long* exponent)
{
    const char* q = p + 1;
    int negative = 0;
    if (*q == '+' || *q == '-')
        negative = *q++ == '-';
    if (!is_digit(*q))
        return p;
    long value = 0;
    for (; is_digit(*q); q++)
        value = clamp_exponent(value * 10 + (*q - '0'));
    *exponent = negative ? -value : value;
    return q;
}

}  // namespace

size_t scan_amount(const char* text, double* value)
{
    *value = 0.0;
    if (text == nullptr)
        return 0;
    const char* p = text;
    while (is_space(*p))
        p++;
    char normal[1 + kept_digits + 1 + 1 + 8 + 1];
    int n = 0;
    if (*p == '+' || *p == '-')
        normal[n++] = *p++;

    int digits = 0, seen_point = 0, any_digit = 0, sticky = 0;
    long shift = 0;  // decimal places to move the kept digits by
    for (;; p++) {
        if (*p == '.' && !seen_point) {
            seen_point = 1;
            continue;
        }
        if (!is_digit(*p))
            break;
        any_digit = 1;
        if (digits == 0 && *p == '0') {  // leading zeros carry no digit
            if (seen_point)
                shift = clamp_exponent(shift - 1);
            continue;
        }
        if (digits < kept_digits) {
            normal[n++] = *p;
            digits++;
            if (seen_point)
                shift = clamp_exponent(shift - 1);
        } else {
            sticky |= *p != '0';
            if (!seen_point)
                shift = clamp_exponent(shift + 1);
        }
    }
    if (!any_digit)
        return 0;
    long exponent = 0;
    if (*p == 'e' || *p == 'E')
        p = read_exponent(p, &exponent);
    size_t taken = (size_t)(p - text);
    if (digits == 0)
        return taken;  // only zeros
    if (sticky) {  // a non-zero digit beyond the kept ones breaks a tie
        normal[n++] = '1';
        shift = clamp_exponent(shift - 1);
    }
    exponent = clamp_exponent(exponent + shift);
    char tail[16];
    format_text(tail, sizeof tail, "e%ld", exponent);
    for (int i = 0; tail[i] != '\0'; i++)
        normal[n++] = tail[i];
    normal[n] = '\0';
    *value = strtod(normal, nullptr);
    return taken;
}

double read_amount(const char* text)
{
    double value = 0.0;
    scan_amount(text, &value);
    return value;
}
