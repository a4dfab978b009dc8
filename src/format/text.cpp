// Bounded operations on terminated texts.
#include "format/format.h"

#include <string.h>

int last_char_pos(const char* text, char c)
{
    if (text == nullptr)
        return 0;
    // Start at the terminator so that c = NUL reports the length plus 1.
    for (int i = (int)strlen(text); i >= 0; i--)
        if (text[i] == c)
            return i + 1;
    return 0;
}

int find_text(const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr || text[0] == '\0' || pattern[0] == '\0')
        return 0;
    for (int i = 0; text[i] != '\0'; i++) {
        int n = 0;
        while (pattern[n] != '\0' && text[i + n] == pattern[n])
            n++;
        if (pattern[n] == '\0')
            return i + 1;
    }
    return 0;
}

int first_char_pos(const char* text, char c)
{
    if (text == nullptr || c == '\0')
        return 0;
    for (int i = 0; text[i] != '\0'; i++)
        if (text[i] == c)
            return i + 1;
    return 0;
}

char* copy_text(char* dst, const char* src, int count)
{
    if (dst == nullptr || src == nullptr)
        return dst;
    int i = 0;
    while (i < count && src[i] != '\0') {
        dst[i] = src[i];
        i++;
    }
    dst[i] = '\0';
    return dst;
}

int starts_with_nocase(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; text++, prefix++)
        if (upper_ascii(*text) != upper_ascii(*prefix))
            return 0;
    return 1;
}

// One pass, with no length counted: the switch table is matched this way
// against every argument of every run.
int same_text_nocase(const char* a, const char* b)
{
    for (; *b != '\0'; a++, b++)
        if (upper_ascii(*a) != upper_ascii(*b))
            return 0;
    return *a == '\0';
}

void append_text(char* dst, const char* src, int count)
{
    if (dst == nullptr || src == nullptr)
        return;
    copy_text(dst + strlen(dst), src, count);
}

char* append_char(char* text, char c)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text);
    text[n] = c;
    text[n + 1] = '\0';
    return text;
}

char* strip_leading(char* text, char c)
{
    if (text == nullptr || c == '\0' || text[0] != c)
        return text;
    size_t k = 0;
    while (text[k] == c)
        k++;
    memmove(text, text + k, strlen(text + k) + 1);
    return text;
}

char* strip_trailing(char* text, char c)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == c)
        n--;
    text[n] = '\0';
    return text;
}

char* copy_until(char* dst, const char* src, const char* set, int count)
{
    if (dst == nullptr)
        return nullptr;
    if (src == nullptr || count < 0) {
        dst[0] = '\0';
        return dst;
    }
    int i = 0;
    while (src[i] != '\0') {
        if (set != nullptr && set[0] != '\0' && strchr(set, src[i]) != nullptr)
            break;
        if (count != 0 && i >= count)
            break;
        dst[i] = src[i];
        i++;
    }
    dst[i] = '\0';
    return dst;
}

namespace {

int same_char(char a, char b, int fold_case)
{
    return a == b || (fold_case && upper_ascii(a) == upper_ascii(b));
}

// Whether c is in the bracket class that begins at pattern[*i] (just past
// its '['), the class ending before pattern[end]; *i is left past its ']'.
// A class with no ']' is no class: -1, and '[' stands for itself.
int in_class(const char* pattern, size_t end, size_t* i, char c, int fold_case)
{
    size_t k = *i;
    int negated = k < end && (pattern[k] == '!' || pattern[k] == '^');
    if (negated)
        k++;
    int found = 0;
    for (size_t first = k; k < end && (pattern[k] != ']' || k == first); k++) {
        if (k + 2 < end && pattern[k + 1] == '-' && pattern[k + 2] != ']') {
            unsigned char low = (unsigned char)pattern[k], high = (unsigned char)pattern[k + 2], u = (unsigned char)c;
            unsigned char up = (unsigned char)upper_ascii(c);
            found |= (u >= low && u <= high) || (fold_case && up >= (unsigned char)upper_ascii((char)low) &&
                                                  up <= (unsigned char)upper_ascii((char)high));
            k += 2;
        } else {
            found |= same_char(pattern[k], c, fold_case);
        }
    }
    if (k >= end)
        return -1;
    *i = k + 1;
    return found != negated;
}

}  // namespace

// One pass with a single point to go back to: each '*' only moves that
// point on, so a pattern costs at most its length times the text's.
int wildcard_match(const char* pattern, size_t length, const char* text, int fold_case)
{
    size_t p = 0, t = 0, after_star = 0, star_t = 0;
    int starred = 0;
    while (text[t] != '\0') {
        if (p < length && pattern[p] == '*') {
            starred = 1;
            after_star = ++p;
            star_t = t;
            continue;
        }
        if (p < length) {
            size_t next = p + 1;
            int hit = pattern[p] == '?';
            if (pattern[p] == '[') {
                int in = in_class(pattern, length, &next, text[t], fold_case);
                hit = in < 0 ? same_char('[', text[t], fold_case) : in;
                if (in < 0)
                    next = p + 1;
            } else if (!hit) {
                hit = same_char(pattern[p], text[t], fold_case);
            }
            if (hit) {
                p = next;
                t++;
                continue;
            }
        }
        if (!starred)
            return 0;
        p = after_star;
        t = ++star_t;
    }
    while (p < length && pattern[p] == '*')
        p++;
    return p == length;
}

// The second byte of a character is held to a narrower range by some lead
// bytes: E0 and F0 would make overlong forms below it, ED surrogates and
// F4 code points past U+10FFFF above it.
size_t utf8_character(const char* text, uint32_t* code)
{
    const unsigned char* p = (const unsigned char*)text;
    unsigned char c = p[0];
    *code = c;
    if (c < 0x80)
        return 1;
    *code = utf8_invalid;
    size_t need = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (need == 0)
        return 1;
    unsigned char low = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
    unsigned char high = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
    uint32_t value = c & (0x7f >> need);
    for (size_t i = 1; i < need; i++) {
        if (p[i] < low || p[i] > high)
            return i;
        value = (value << 6) | (p[i] & 0x3f);
        low = 0x80;
        high = 0xbf;
    }
    *code = value;
    return need;
}
