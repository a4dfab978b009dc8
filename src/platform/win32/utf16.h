// UTF-8 inside the program, UTF-16 at the Windows calls: the conversions
// between them and the rule that makes a long path acceptable to the
// system. Pure functions over texts in fixed buffers, with no system call,
// so that they are tested on every system.
#ifndef DROVEK_UTF16_H
#define DROVEK_UTF16_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// A UTF-16 code unit: the system's own wchar_t where it has 16 bits, so
// that Windows calls take the texts without a cast of the pointer.
#if WCHAR_MAX <= 0xffff
typedef wchar_t utf16_unit;
#else
typedef char16_t utf16_unit;
#endif

enum utf_status {
    utf_ok = 0,       // converted whole
    utf_invalid = 1,  // the input is not well-formed UTF-8
    utf_no_room = 2   // the result with its terminator does not fit
};

// The longest path the system takes, in UTF-16 units without the
// terminator, and the size of a buffer that holds one.
const size_t utf16_path_max = 32767;
const size_t utf16_path_size = utf16_path_max + 1;

// Paths of this many UTF-16 units or more need the '\\?\' form.
const size_t utf16_short_path_limit = 260;

// Decodes the character at the start of bytes (n > 0 of them available)
// into *code: its length 1 to 4 when well-formed, 0 when the n bytes are
// a well-formed start that needs more bytes, -1 when they cannot start a
// character (overlong forms, surrogates and values past U+10FFFF included).
int utf8_decode(const char* bytes, size_t n, uint32_t* code);

// Converts the terminated UTF-8 text into out (size units, terminated),
// *units the units written without the terminator. On utf_invalid or
// utf_no_room out is left empty (when size > 0) and nothing is written
// past it.
int utf8_to_utf16(const char* text, utf16_unit* out, size_t size, size_t* units);

// Converts the terminated UTF-16 text into UTF-8 in out (size bytes,
// terminated), *bytes the bytes written without the terminator. A
// surrogate without its pair becomes U+FFFD. On utf_no_room out is left
// empty (when size > 0).
int utf16_to_utf8(const utf16_unit* text, char* out, size_t size, size_t* bytes);

// Converts bytes[0..n) of a stream for display into out (size >= 2 units,
// not terminated), a byte that starts no character as U+FFFD. Stops when
// out is full or before a well-formed start that needs bytes beyond n,
// which the caller keeps for the next piece of the stream. Returns the
// bytes used; *units the units written.
size_t utf8_to_utf16_display(const char* bytes, size_t n, utf16_unit* out, size_t size, size_t* units);

// Nonzero when path begins with '\\?\', the form the system uses as it is.
int utf16_is_verbatim(const utf16_unit* path);

// The form of the absolute path full that the system takes at any length,
// in out (size units): full as it is when it is shorter than
// utf16_short_path_limit units or already begins with '\\?\' or '\\.\';
// '\\server\share\x' as '\\?\UNC\server\share\x'; any other as '\\?\'
// and full. On utf_no_room out is left empty (when size > 0).
int utf16_long_path_form(const utf16_unit* full, utf16_unit* out, size_t size);

#endif
