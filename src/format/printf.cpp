// printf-like formatting into a sink, with every %f rendered by
// render_fixed so that both programs write the same bytes.
#include "format/format.h"

#include <string.h>

namespace {

struct spec {
    int left;       // '-': pad on the right
    int zero;       // '0': pad numbers with zeros
    int width;
    int precision;  // -1 when none was given
    int longs;      // number of 'l' modifiers
};

void pad(text_sink sink, void* context, char c, int count)
{
    for (; count > 0; count--)
        sink(context, &c, 1);
}

// Writes text padded to the field width: zeros go after a sign.
void emit(text_sink sink, void* context, const spec* s, const char* text, size_t length, int numeric)
{
    int fill = s->width > (int)length ? s->width - (int)length : 0;
    if (s->left) {
        sink(context, text, length);
        pad(sink, context, ' ', fill);
    } else if (s->zero && numeric) {
        size_t sign = (length > 0 && text[0] == '-') ? 1 : 0;
        sink(context, text, sign);
        pad(sink, context, '0', fill);
        sink(context, text + sign, length - sign);
    } else {
        pad(sink, context, ' ', fill);
        sink(context, text, length);
    }
}

size_t signed_text(long long value, char* out)
{
    if (value >= 0)
        return unsigned_text((unsigned long long)value, out);
    out[0] = '-';
    // Negate in unsigned arithmetic so that the smallest value survives.
    return 1 + unsigned_text(0ull - (unsigned long long)value, out + 1);
}

const char* read_spec(const char* p, spec* s, va_list* args)
{
    s->left = s->zero = s->width = s->longs = 0;
    s->precision = -1;
    for (;; p++) {
        if (*p == '-')
            s->left = 1;
        else if (*p == '0')
            s->zero = 1;
        else
            break;
    }
    if (*p == '*') {
        s->width = va_arg(*args, int);
        p++;
    }
    for (; *p >= '0' && *p <= '9'; p++)
        s->width = s->width * 10 + (*p - '0');
    if (*p == '.') {
        s->precision = 0;
        for (p++; *p >= '0' && *p <= '9'; p++)
            s->precision = s->precision * 10 + (*p - '0');
    }
    for (; *p == 'l'; p++)
        s->longs++;
    return p;
}

// Formats one conversion; returns the character after it.
const char* convert(text_sink sink, void* context, const char* p, va_list* args)
{
    spec s;
    p = read_spec(p, &s, args);
    char number[720];
    switch (*p) {
    case 'd':
    case 'i': {
        long long v = s.longs >= 2 ? va_arg(*args, long long)
                    : s.longs == 1 ? va_arg(*args, long)
                                   : va_arg(*args, int);
        emit(sink, context, &s, number, signed_text(v, number), 1);
        break;
    }
    case 'u': {
        unsigned long long v = s.longs >= 2 ? va_arg(*args, unsigned long long)
                             : s.longs == 1 ? va_arg(*args, unsigned long)
                                            : va_arg(*args, unsigned int);
        emit(sink, context, &s, number, unsigned_text(v, number), 1);
        break;
    }
    case 'f':
        render_fixed(va_arg(*args, double), s.precision < 0 ? 6 : s.precision, number, sizeof number);
        emit(sink, context, &s, number, strlen(number), 1);
        break;
    case 'c':
        number[0] = (char)va_arg(*args, int);
        emit(sink, context, &s, number, 1, 0);
        break;
    case 's': {
        const char* text = va_arg(*args, const char*);
        if (text == nullptr)
            text = "(null)";
        size_t length = strlen(text);
        if (s.precision >= 0 && (size_t)s.precision < length)
            length = (size_t)s.precision;
        emit(sink, context, &s, text, length, 0);
        break;
    }
    case '%':
        sink(context, "%", 1);
        break;
    default:  // not a conversion we know: write it as it stands
        if (*p == '\0')
            return p;
        sink(context, p, 1);
        break;
    }
    return p + 1;
}

struct bounded {
    char* out;
    size_t size;
    size_t used;
    int cut;
};

void bounded_sink(void* context, const char* bytes, size_t count)
{
    bounded* b = (bounded*)context;
    size_t room = b->size - 1 - b->used;
    if (count > room) {
        count = room;
        b->cut = 1;
    }
    memcpy(b->out + b->used, bytes, count);
    b->used += count;
}

}  // namespace

const uint64_t powers_of_ten[20] = {
    1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull,
    1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
    100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
    1000000000000000000ull, 10000000000000000000ull};

size_t unsigned_text(unsigned long long value, char* out)
{
    // Counted first, then written from the end two digits at a time: a
    // check of thousands of volumes writes four counts for each.
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // A value of b bits has (b * 1233) >> 12 digits (b times log10 2,
    // rounded down), or one more.
    int bits = 64 - __builtin_clzll(value | 1);
    size_t n = (size_t)((bits * 1233) >> 12);
    n += (value | 1) >= powers_of_ten[n];
    char* p = out + n;
    for (; value >= 100; value /= 100) {
        p -= 2;
        memcpy(p, pairs + 2 * (value % 100), 2);
    }
    if (value >= 10) {
        p -= 2;
        memcpy(p, pairs + 2 * value, 2);
    } else {
        *--p = (char)('0' + value);
    }
    return n;
}

void format_into(text_sink sink, void* context, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const char* p = format;
    while (*p != '\0') {
        const char* start = p;
        while (*p != '\0' && *p != '%')
            p++;
        if (p > start)
            sink(context, start, (size_t)(p - start));
        if (*p == '%')
            p = convert(sink, context, p + 1, &copy);
    }
    va_end(copy);
}

int format_text(char* out, size_t size, const char* format, ...)
{
    if (out == nullptr || size == 0)
        return -1;
    bounded b = {out, size, 0, 0};
    va_list args;
    va_start(args, format);
    format_into(bounded_sink, &b, format, args);
    va_end(args);
    out[b.used] = '\0';
    return b.cut ? -1 : 0;
}
