// Text and number formatting: bounded operations on terminated texts,
// rounding, numbers as text with digit grouping, formatted output into
// bounded buffers, and reading an amount from a text.
//
// Positions are 1-based and 0 means not found. Copies and appends always
// leave a terminator; a destination for n characters holds n + 1. Nothing
// here allocates, prints, or depends on a locale.
#ifndef DROVEK_FORMAT_H
#define DROVEK_FORMAT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// ---- Texts ------------------------------------------------------------------

// The position of the last c in text, scanning back from the terminator (so
// c = NUL gives the length plus 1); 0 when absent or text is null.
int last_char_pos(const char* text, char c);

// The position where the first occurrence of pattern in text begins; 0 when
// absent or when either text is null or empty.
int find_text(const char* text, const char* pattern);

// The position of the first c in text; 0 when absent, for a null or empty
// text, and for c = NUL.
int first_char_pos(const char* text, char c);

// Copies at most count characters of src into dst and terminates it; a null
// src leaves dst unchanged, a count of 0 or less empties it. Returns dst.
char* copy_text(char* dst, const char* src, int count);

// The upper case of an ASCII letter; every other value unchanged. Defined
// here, so that the switch table's scan of each argument makes no call.
inline char upper_ascii(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

// Nonzero when text begins with prefix, ASCII letters compared ignoring case.
int starts_with_nocase(const char* text, const char* prefix);

// Nonzero when the two texts are equal, ASCII letters compared ignoring case.
int same_text_nocase(const char* a, const char* b);

// Appends at most count characters of src to dst and terminates it.
void append_text(char* dst, const char* src, int count);

// Writes c over text's terminator and terminates it again. Returns text.
char* append_char(char* text, char c);

// Removes the leading run of c, moving the rest to the front. Returns text.
char* strip_leading(char* text, char c);

// Removes the trailing run of c. Returns text (null for a null text).
char* strip_trailing(char* text, char c);

// Whether text matches the shell wildcards of the length bytes at pattern:
// '*' any run of characters ('/' too), '?' any one, '[a-z]' one of a class
// ('[!x]' or '[^x]' none of it); every other character itself, ignoring
// ASCII case where fold_case.
int wildcard_match(const char* pattern, size_t length, const char* text, int fold_case);

// A code point that no UTF-8 text encodes: utf8_character's answer for
// bytes that are no character.
const uint32_t utf8_invalid = 0x110000;

// The UTF-8 character at text: returns its bytes (1 to 4) and its code
// point in *code; where the bytes are no character (a stray continuation
// byte, an overlong form, a surrogate, past U+10FFFF, cut short by another
// byte or the terminator), the bytes of the longest start of one that
// they hold (at least 1), and utf8_invalid, as one replacement character
// stands for them. text must not be at its terminator.
size_t utf8_character(const char* text, uint32_t* code);

// Copies src into dst up to the first character that occurs in set, at most
// count characters when count is above 0 (0: no bound; below 0: nothing).
// dst is always terminated. Returns dst.
char* copy_until(char* dst, const char* src, const char* set, int count);

// ---- Numbers ----------------------------------------------------------------

// x rounded half up (towards positive infinity) to places decimals; a
// negative places counts as 0.
double round_places(double x, int16_t places);

// x as a plain decimal text: no decimals for a whole value, six otherwise.
// Values too long for the 63-character buffer are written in exponent form
// with 17 significant digits. Valid until the next call.
const char* plain_number(double x);

// text with its integer digits grouped by separator in groups of
// group_size, the fraction cut after places characters; the empty text for
// an empty or blank text or a group size below 1; null when the grouped
// integer part would exceed 100 characters. Valid until the next call of
// group_digits or format_number.
const char* group_digits(const char* text, int places, char separator, int group_size);

// x rendered with 10 decimals (none when places is 0 or less), then grouped
// by group_digits with the same arguments.
const char* format_number(double x, int16_t places, char separator, int16_t group_size);

// The fixed-point rendering rule: x taken to 17 significant digits, rounded
// half up at the last of decimals shown, later positions written as 0.
// Writes into out (size bytes, always terminated); returns 0, or -1 when
// the text did not fit and was cut. NaN and infinities give "nan", "inf",
// "-inf".
int render_fixed(double x, int decimals, char* out, size_t size);

// x with 17 significant digits in exponent form ("1.2345678901234567e+300"),
// into out (size bytes, always terminated); returns 0, or -1 when cut.
int render_exponent(double x, char* out, size_t size);

// ---- Shares and counts ------------------------------------------------------

// part / whole as a percentage in double precision, the quotient formed
// first; whole must be above 0.
double share_percent(uint64_t part, uint64_t whole);

// The ceiling of part / whole as a percentage, in exact integer arithmetic,
// so that a share that is a whole number is that number; whole must be
// above 0 and part at most whole.
uint64_t share_percent_ceiling(uint64_t part, uint64_t whole);

// A count of bytes as a signed 64-bit figure: 2^63 and more held at
// 2^63 - 1, so that no figure is written negative.
int64_t held_count(uint64_t bytes);

// Writes the decimal digits of value to out (room for 20), unterminated;
// returns their count.
size_t unsigned_text(unsigned long long value, char* out);

// bytes for a person, as df -h writes them: below 1024 the whole count,
// else in the largest binary unit (K, M, G, T, P, E) it fills once, with
// one decimal below 10 ('9.8G', '100G', '4.0K'), always rounded up as df
// rounds. Into out (room for 8, terminated); returns the length.
size_t human_size(uint64_t bytes, char* out);

// seconds since 1970-01-01 00:00:00 UTC as ISO 8601 text in UTC
// ('2026-12-18T12:34:56Z'), into out (size bytes, always terminated);
// returns 0, or -1 when cut (21 bytes hold any year from 0 to 9999).
int utc_text(int64_t seconds, char* out, size_t size);

// 10^0 to 10^19, every power of ten that 64 bits hold.
extern const uint64_t powers_of_ten[20];

// ---- Formatted text ---------------------------------------------------------

// Receives formatted output in pieces.
typedef void (*text_sink)(void* context, const char* bytes, size_t count);

// printf-like formatting into sink. Supports the flags '-' and '0', a
// width, a precision, the length modifiers l and ll, and the conversions
// d i u c s f %; every %f follows render_fixed.
void format_into(text_sink sink, void* context, const char* format, va_list args);

// Formats into out (size bytes, always terminated); returns 0, or -1 when
// the text did not fit and was cut.
int format_text(char* out, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// ---- Reading numbers --------------------------------------------------------

// The amount at the start of text, by the grammar: leading white space, an
// optional sign, digits with an optional decimal point, an optional
// exponent. Reading stops at the first character that does not fit; no
// number gives 0. Nothing else is recognised (no nan, inf or hexadecimal).
double read_amount(const char* text);

// The amount at the start of text, as read_amount reads it, in value;
// returns how many characters it took (leading white space included), or 0
// when text does not begin with a number.
size_t scan_amount(const char* text, double* value);

#endif
