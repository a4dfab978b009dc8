// Fixed-point rendering of doubles, and printf-like formatting built on it.
//
// The C libraries disagree on fixed-point output (glibc rounds exact halves
// to even and prints every exact digit), so numbers are rendered here from
// their exact decimal expansion: taken to 17 significant digits, then
// rounded half up at the last decimal shown.
#include "format/format.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

namespace {

const int significant_digits = 17;
const uint32_t limb_base = 1000000000u;  // nine decimal digits per limb
const int max_limbs = 100;               // 900 digits: 2^1024 and 2^53 * 5^1074 fit
const int max_decimals = 340;            // more decimals than any double needs

// An unsigned big integer in base 10^9, least significant limb first.
struct big_number {
    uint32_t limb[max_limbs];
    int count;
};

void big_set(big_number* n, uint64_t value)
{
    n->count = 0;
    do {
        n->limb[n->count++] = (uint32_t)(value % limb_base);
        value /= limb_base;
    } while (value != 0);
}

// Multiplies by factor; factor * (10^9 - 1) + carry stays below 2^64.
void big_multiply(big_number* n, uint32_t factor)
{
    uint64_t carry = 0;
    for (int i = 0; i < n->count; i++) {
        uint64_t product = (uint64_t)n->limb[i] * factor + carry;
        n->limb[i] = (uint32_t)(product % limb_base);
        carry = product / limb_base;
    }
    while (carry != 0 && n->count < max_limbs) {
        n->limb[n->count++] = (uint32_t)(carry % limb_base);
        carry /= limb_base;
    }
}

// Writes the decimal digits of n (no leading zeros) and returns their count.
int big_digits(const big_number* n, char* out)
{
    int length = 0;
    for (int i = n->count - 1; i >= 0; i--) {
        uint32_t value = n->limb[i];
        char chunk[9];
        for (int k = 8; k >= 0; k--) {
            chunk[k] = (char)('0' + value % 10);
            value /= 10;
        }
        int start = 0;
        if (length == 0)
            while (start < 8 && chunk[start] == '0')
                start++;
        for (int k = start; k < 9; k++)
            out[length++] = chunk[k];
    }
    return length;
}

// The exact decimal expansion of a finite, non-zero magnitude: its digits
// and the number of digits that stand before the decimal point (which may
// be zero or negative for values below 1).
int exact_digits(double magnitude, char* digits, int* point)
{
    uint64_t bits;
    memcpy(&bits, &magnitude, sizeof bits);
    int biased = (int)((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((1ull << 52) - 1);
    int exponent;
    if (biased == 0) {
        exponent = -1074;
    } else {
        mantissa |= 1ull << 52;
        exponent = biased - 1075;
    }
    while ((mantissa & 1) == 0 && exponent < 0) {
        mantissa >>= 1;
        exponent++;
    }
    big_number n;
    big_set(&n, mantissa);
    int scale = 0;  // the value is n / 10^scale
    if (exponent >= 0) {
        for (; exponent >= 29; exponent -= 29)
            big_multiply(&n, 1u << 29);
        big_multiply(&n, 1u << exponent);
    } else {
        // m * 2^-k = m * 5^k / 10^k
        scale = -exponent;
        int k = scale;
        for (; k >= 13; k -= 13)
            big_multiply(&n, 1220703125u);  // 5^13
        uint32_t rest = 1;
        while (k-- > 0)
            rest *= 5;
        big_multiply(&n, rest);
    }
    int length = big_digits(&n, digits);
    *point = length - scale;
    return length;
}

// The first digits of the exact decimal expansion of a finite, non-zero
// magnitude, at most wanted of them, found with 128-bit integers: for a
// magnitude below 2^64 whose fraction has at most 120 bits (every share
// and amount the program shows), each digit of the fraction is what ten
// times the rest carries past the point. -1 for any other magnitude, whose
// expansion exact_digits works out in full; over thousands of volumes
// that cost a quarter of a run. With decimals (-1: none), it stops at the
// first digit that is not a 9 past the one that rounds the last decimal:
// rounding to 17 digits cannot then reach the digits shown.
int leading_digits(double magnitude, char* digits, int wanted, int* point, int decimals)
{
    uint64_t bits;
    memcpy(&bits, &magnitude, sizeof bits);
    int biased = (int)((bits >> 52) & 0x7FF);
    int exponent = biased - 1075;  // magnitude = mantissa * 2^exponent
    if (biased == 0 || exponent > 11 || exponent < -120)
        return -1;
    uint64_t mantissa = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    int k = exponent < 0 ? -exponent : 0;  // bits of fraction
    uint64_t integer = k == 0 ? mantissa << exponent : k < 64 ? mantissa >> k : 0;
    unsigned __int128 mask = ((unsigned __int128)1 << k) - 1;
    unsigned __int128 fraction = mantissa & mask;
    int length = 0;
    *point = 0;
    if (integer != 0) {
        char reversed[20];
        int n = 0;
        for (; integer != 0; integer /= 10)
            reversed[n++] = (char)('0' + integer % 10);
        *point = n;
        while (n > 0 && length < wanted)
            digits[length++] = reversed[--n];
    }
    while (length < wanted && fraction != 0) {
        if (decimals >= 0 && length > 0 && length >= *point + decimals + 2 && digits[length - 1] != '9')
            break;
        fraction *= 10;
        int digit = (int)(fraction >> k);
        fraction &= mask;
        if (length == 0 && digit == 0)
            (*point)--;  // a zero before the first significant digit
        else
            digits[length++] = (char)('0' + digit);
    }
    return length;
}

// Adds one unit at the last digit of digits[0..length); returns 1 when the
// carry ran out of the front (all nines), leaving all zeros.
int round_up(char* digits, int length)
{
    for (int i = length - 1; i >= 0; i--) {
        if (digits[i] != '9') {
            digits[i]++;
            return 0;
        }
        digits[i] = '0';
    }
    return 1;
}

// The 17 significant digits of a finite, non-zero magnitude, rounded half
// up; returns their count (at most 17, trailing digits may be missing).
// With decimals (-1: none), those past the one that rounds the last
// decimal may be missing too.
int significant(double magnitude, char* digits, int* point, int decimals)
{
    static char expansion[max_limbs * 9];
    int length = leading_digits(magnitude, expansion, significant_digits + 1, point, decimals);
    if (length < 0)
        length = exact_digits(magnitude, expansion, point);
    if (length > significant_digits) {
        int up = expansion[significant_digits] >= '5';
        length = significant_digits;
        if (up && round_up(expansion, length)) {
            expansion[0] = '1';
            (*point)++;
        }
    }
    memcpy(digits, expansion, (size_t)length);
    return length;
}

int copy_bounded(char* out, size_t size, const char* text, size_t length)
{
    if (size == 0)
        return -1;
    size_t n = length < size - 1 ? length : size - 1;
    memcpy(out, text, n);
    out[n] = '\0';
    return n == length ? 0 : -1;
}

// x with its decimals in integer arithmetic, where that is exact and the
// 17th significant digit lies past the last decimal shown: 1 <= x < 2^53.
// x * 10^decimals is then an integer and a rest of at most 52 bits, and
// rounding the rest half up to 17 significant digits, then half up at the
// last decimal, rounds up just when the rest is at least a half less half
// a unit of that 17th digit. Every amount and share written takes this
// way; over thousands of volumes the digit-by-digit way cost a sixth of a
// run. Returns the length of the text in out (room for 40), or -1 where
// the other way must render x.
int fixed_by_integers(double x, int decimals, char* out)
{
    if (!(x >= 1.0 && x < 9007199254740992.0) || decimals > 15)
        return -1;
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    int k = 1075 - (int)((bits >> 52) & 0x7FF);  // bits of fraction: x = mantissa / 2^k, 0 <= k <= 52
    uint64_t mantissa = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    int integer_digits = 1;
    while (integer_digits < 17 && (mantissa >> k) >= powers_of_ten[integer_digits])
        integer_digits++;
    int beyond = 17 - integer_digits - decimals;  // digits from the last decimal to the 17th
    if (beyond < 1)
        return -1;
    unsigned __int128 scaled = (unsigned __int128)mantissa * powers_of_ten[decimals];
    uint64_t kept = (uint64_t)(scaled >> k);  // below 10^16
    unsigned __int128 rest = scaled & (((unsigned __int128)1 << k) - 1);
    unsigned __int128 unit = powers_of_ten[beyond];
    if (2 * unit * rest >= (unit - 1) << k)
        kept++;
    size_t n = unsigned_text(kept / powers_of_ten[decimals], out);
    if (decimals > 0) {
        out[n++] = '.';
        uint64_t fraction = kept % powers_of_ten[decimals];
        for (int i = decimals - 1; i >= 0; i--, fraction /= 10)
            out[n + (size_t)i] = (char)('0' + fraction % 10);
        n += (size_t)decimals;
    }
    return (int)n;
}

}  // namespace

int render_fixed(double x, int decimals, char* out, size_t size)
{
    if (isnan(x))
        return copy_bounded(out, size, "nan", 3);
    if (isinf(x))
        return x < 0 ? copy_bounded(out, size, "-inf", 4) : copy_bounded(out, size, "inf", 3);
    if (decimals < 0)
        decimals = 0;
    if (decimals > max_decimals)
        decimals = max_decimals;
    // Straight into out when it has room for any text of that way.
    char quick[40];
    char* into = size > sizeof quick ? out : quick;
    int quick_length = fixed_by_integers(x, decimals, into);
    if (quick_length >= 0 && into == out) {
        out[quick_length] = '\0';
        return 0;
    }
    if (quick_length >= 0)
        return copy_bounded(out, size, quick, (size_t)quick_length);

    char digits[significant_digits];
    int length = 0, point = 1;
    if (x != 0)
        length = significant(fabs(x), digits, &point, decimals);

    // Every digit shown, from the first integer digit to the last decimal,
    // with one spare place in front for a carry.
    static char shown[1 + 320 + max_decimals];
    int integer_count = point > 0 ? point : 1;
    int first = point > 0 ? 0 : point - 1;  // the position of shown[1]
    int count = integer_count + decimals;
    shown[0] = '0';
    for (int i = 0; i < count; i++) {
        int position = first + i;
        shown[1 + i] = (position >= 0 && position < length) ? digits[position] : '0';
    }
    int dropped = first + count;
    if (dropped >= 0 && dropped < length && digits[dropped] >= '5')
        round_up(shown, count + 1);

    static char text[2 + sizeof shown];
    size_t n = 0;
    if (signbit(x))
        text[n++] = '-';
    int lead = shown[0] != '0' ? 0 : 1;
    for (int i = lead; i <= integer_count; i++)
        text[n++] = shown[i];
    if (decimals > 0) {
        text[n++] = '.';
        memcpy(text + n, shown + 1 + integer_count, (size_t)decimals);
        n += (size_t)decimals;
    }
    return copy_bounded(out, size, text, n);
}

int render_exponent(double x, char* out, size_t size)
{
    if (isnan(x) || isinf(x) || x == 0)
        return render_fixed(x, 16, out, size);
    char digits[significant_digits];
    int point = 0;
    int length = significant(fabs(x), digits, &point, -1);
    char text[40];
    size_t n = 0;
    if (signbit(x))
        text[n++] = '-';
    for (int i = 0; i < significant_digits; i++) {
        text[n++] = i < length ? digits[i] : '0';
        if (i == 0)
            text[n++] = '.';
    }
    int exponent = point - 1;
    text[n++] = 'e';
    text[n++] = exponent < 0 ? '-' : '+';
    char tail[8];
    format_text(tail, sizeof tail, "%d", exponent < 0 ? -exponent : exponent);
    memcpy(text + n, tail, strlen(tail));
    n += strlen(tail);
    return copy_bounded(out, size, text, n);
}
