// UTF-8 and UTF-16 conversions, strict where a text names a file (a wrong
// guess could name another file) and lenient only for display.
#include "platform/win32/utf16.h"

namespace {

const uint32_t replacement_character = 0xfffd;

int is_high_surrogate(uint32_t unit)
{
    return unit >= 0xd800 && unit <= 0xdbff;
}

int is_low_surrogate(uint32_t unit)
{
    return unit >= 0xdc00 && unit <= 0xdfff;
}

size_t utf16_length_of(uint32_t code)
{
    return code >= 0x10000 ? 2 : 1;
}

size_t put_utf16(uint32_t code, utf16_unit* out)
{
    if (code < 0x10000) {
        out[0] = (utf16_unit)code;
        return 1;
    }
    code -= 0x10000;
    out[0] = (utf16_unit)(0xd800 + (code >> 10));
    out[1] = (utf16_unit)(0xdc00 + (code & 0x3ff));
    return 2;
}

size_t utf8_length_of(uint32_t code)
{
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

size_t put_utf8(uint32_t code, char* out)
{
    size_t length = utf8_length_of(code);
    static const unsigned char lead_bits[5] = {0, 0x00, 0xc0, 0xe0, 0xf0};
    for (size_t i = length - 1; i > 0; i--) {
        out[i] = (char)(0x80 | (code & 0x3f));
        code >>= 6;
    }
    out[0] = (char)(lead_bits[length] | code);
    return length;
}

// The code unit at text as a number, whatever the unit's type.
uint32_t unit_at(const utf16_unit* text)
{
    return (uint32_t)(uint16_t)*text;
}

size_t units_in(const utf16_unit* text)
{
    size_t n = 0;
    while (text[n] != 0)
        n++;
    return n;
}

int starts_with(const utf16_unit* text, const char* ascii)
{
    for (; *ascii != '\0'; text++, ascii++)
        if (unit_at(text) != (unsigned char)*ascii)
            return 0;
    return 1;
}

int refuse(int status, utf16_unit* out, size_t size)
{
    if (size > 0)
        out[0] = 0;
    return status;
}

}  // namespace

// The well-formed sequences of the Unicode standard (its table of
// well-formed UTF-8 byte sequences): the second byte's range depends on
// the lead, which rules out overlong forms, surrogates and values past
// U+10FFFF at the first byte where they show.
int utf8_decode(const char* bytes, size_t n, uint32_t* code)
{
    const unsigned char* p = (const unsigned char*)bytes;
    unsigned char lead = p[0];
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    int length = 0;
    uint32_t value = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0f;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return -1;
    }
    for (int i = 1; i < length; i++) {
        if ((size_t)i >= n)
            return 0;
        unsigned char next = p[i];
        if (next < low || next > high)
            return -1;
        low = 0x80;
        high = 0xbf;
        value = value << 6 | (next & 0x3f);
    }
    *code = value;
    return length;
}

int utf8_to_utf16(const char* text, utf16_unit* out, size_t size, size_t* units)
{
    size_t used = 0;
    while (*text != '\0') {
        uint32_t code = 0;
        // Four bytes are never read past the terminator: it ends any
        // sequence as a byte that cannot continue one.
        int length = utf8_decode(text, 4, &code);
        if (length <= 0)
            return refuse(utf_invalid, out, size);
        if (used + utf16_length_of(code) + 1 > size)
            return refuse(utf_no_room, out, size);
        used += put_utf16(code, out + used);
        text += length;
    }
    if (used + 1 > size)
        return refuse(utf_no_room, out, size);
    out[used] = 0;
    *units = used;
    return utf_ok;
}

int utf16_to_utf8(const utf16_unit* text, char* out, size_t size, size_t* bytes)
{
    size_t used = 0;
    while (*text != 0) {
        uint32_t code = unit_at(text++);
        if (is_high_surrogate(code) && is_low_surrogate(unit_at(text)))
            code = 0x10000 + ((code - 0xd800) << 10) + (unit_at(text++) - 0xdc00);
        else if (is_high_surrogate(code) || is_low_surrogate(code))
            code = replacement_character;
        if (used + utf8_length_of(code) + 1 > size) {
            if (size > 0)
                out[0] = '\0';
            return utf_no_room;
        }
        used += put_utf8(code, out + used);
    }
    if (used + 1 > size) {
        if (size > 0)
            out[0] = '\0';
        return utf_no_room;
    }
    out[used] = '\0';
    *bytes = used;
    return utf_ok;
}

size_t utf8_to_utf16_display(const char* bytes, size_t n, utf16_unit* out, size_t size, size_t* units)
{
    size_t used = 0, written = 0;
    while (used < n && written + 2 <= size) {
        uint32_t code = 0;
        int length = utf8_decode(bytes + used, n - used, &code);
        if (length == 0)
            break;  // the rest of this character comes with the next piece
        if (length < 0) {
            code = replacement_character;
            length = 1;
        }
        written += put_utf16(code, out + written);
        used += (size_t)length;
    }
    *units = written;
    return used;
}

int utf16_is_verbatim(const utf16_unit* path)
{
    return starts_with(path, "\\\\?\\");
}

int utf16_long_path_form(const utf16_unit* full, utf16_unit* out, size_t size)
{
    size_t length = units_in(full);
    const char* prefix = "";
    const utf16_unit* rest = full;
    if (length >= utf16_short_path_limit && !utf16_is_verbatim(full) && !starts_with(full, "\\\\.\\")) {
        if (starts_with(full, "\\\\")) {
            prefix = "\\\\?\\UNC";  // followed by '\server\share': one backslash of the two stays
            rest = full + 1;
        } else {
            prefix = "\\\\?\\";
        }
    }
    size_t prefix_length = 0;
    while (prefix[prefix_length] != '\0')
        prefix_length++;
    size_t rest_length = length - (size_t)(rest - full);
    if (prefix_length + rest_length + 1 > size)
        return refuse(utf_no_room, out, size);
    for (size_t i = 0; i < prefix_length; i++)
        out[i] = (utf16_unit)prefix[i];
    for (size_t i = 0; i <= rest_length; i++)
        out[prefix_length + i] = rest[i];
    return utf_ok;
}
