// The system's texts for errno values, as the other programs of a Linux
// system with the GNU C Library print them. The program is linked against
// musl, whose texts differ ("I/O error" for "Input/output error"): the
// messages that users and scripts compare stay those of the system.
#include <stddef.h>
#include <string.h>

#include "platform/posix/posix.h"

namespace {

// Indexed by errno value, empty where Linux defines none. An array of
// arrays, not of pointers: a static PIE would relocate every pointer as it
// starts.
const char error_texts[][50] = {
    "Success",  // 0
    "Operation not permitted",  // 1
    "No such file or directory",  // 2
    "No such process",  // 3
    "Interrupted system call",  // 4
    "Input/output error",  // 5
    "No such device or address",  // 6
    "Argument list too long",  // 7
    "Exec format error",  // 8
    "Bad file descriptor",  // 9
    "No child processes",  // 10
    "Resource temporarily unavailable",  // 11
    "Cannot allocate memory",  // 12
    "Permission denied",  // 13
    "Bad address",  // 14
    "Block device required",  // 15
    "Device or resource busy",  // 16
    "File exists",  // 17
    "Invalid cross-device link",  // 18
    "No such device",  // 19
    "Not a directory",  // 20
    "Is a directory",  // 21
    "Invalid argument",  // 22
    "Too many open files in system",  // 23
    "Too many open files",  // 24
    "Inappropriate ioctl for device",  // 25
    "Text file busy",  // 26
    "File too large",  // 27
    "No space left on device",  // 28
    "Illegal seek",  // 29
    "Read-only file system",  // 30
    "Too many links",  // 31
    "Broken pipe",  // 32
    "Numerical argument out of domain",  // 33
    "Numerical result out of range",  // 34
    "Resource deadlock avoided",  // 35
    "File name too long",  // 36
    "No locks available",  // 37
    "Function not implemented",  // 38
    "Directory not empty",  // 39
    "Too many levels of symbolic links",  // 40
    "",  // 41: none
    "No message of desired type",  // 42
    "Identifier removed",  // 43
    "Channel number out of range",  // 44
    "Level 2 not synchronized",  // 45
    "Level 3 halted",  // 46
    "Level 3 reset",  // 47
    "Link number out of range",  // 48
    "Protocol driver not attached",  // 49
    "No CSI structure available",  // 50
    "Level 2 halted",  // 51
    "Invalid exchange",  // 52
    "Invalid request descriptor",  // 53
    "Exchange full",  // 54
    "No anode",  // 55
    "Invalid request code",  // 56
    "Invalid slot",  // 57
    "",  // 58: none
    "Bad font file format",  // 59
    "Device not a stream",  // 60
    "No data available",  // 61
    "Timer expired",  // 62
    "Out of streams resources",  // 63
    "Machine is not on the network",  // 64
    "Package not installed",  // 65
    "Object is remote",  // 66
    "Link has been severed",  // 67
    "Advertise error",  // 68
    "Srmount error",  // 69
    "Communication error on send",  // 70
    "Protocol error",  // 71
    "Multihop attempted",  // 72
    "RFS specific error",  // 73
    "Bad message",  // 74
    "Value too large for defined data type",  // 75
    "Name not unique on network",  // 76
    "File descriptor in bad state",  // 77
    "Remote address changed",  // 78
    "Can not access a needed shared library",  // 79
    "Accessing a corrupted shared library",  // 80
    ".lib section in a.out corrupted",  // 81
    "Attempting to link in too many shared libraries",  // 82
    "Cannot exec a shared library directly",  // 83
    "Invalid or incomplete multibyte or wide character",  // 84
    "Interrupted system call should be restarted",  // 85
    "Streams pipe error",  // 86
    "Too many users",  // 87
    "Socket operation on non-socket",  // 88
    "Destination address required",  // 89
    "Message too long",  // 90
    "Protocol wrong type for socket",  // 91
    "Protocol not available",  // 92
    "Protocol not supported",  // 93
    "Socket type not supported",  // 94
    "Operation not supported",  // 95
    "Protocol family not supported",  // 96
    "Address family not supported by protocol",  // 97
    "Address already in use",  // 98
    "Cannot assign requested address",  // 99
    "Network is down",  // 100
    "Network is unreachable",  // 101
    "Network dropped connection on reset",  // 102
    "Software caused connection abort",  // 103
    "Connection reset by peer",  // 104
    "No buffer space available",  // 105
    "Transport endpoint is already connected",  // 106
    "Transport endpoint is not connected",  // 107
    "Cannot send after transport endpoint shutdown",  // 108
    "Too many references: cannot splice",  // 109
    "Connection timed out",  // 110
    "Connection refused",  // 111
    "Host is down",  // 112
    "No route to host",  // 113
    "Operation already in progress",  // 114
    "Operation now in progress",  // 115
    "Stale file handle",  // 116
    "Structure needs cleaning",  // 117
    "Not a XENIX named type file",  // 118
    "No XENIX semaphores available",  // 119
    "Is a named type file",  // 120
    "Remote I/O error",  // 121
    "Disk quota exceeded",  // 122
    "No medium found",  // 123
    "Wrong medium type",  // 124
    "Operation canceled",  // 125
    "Required key not available",  // 126
    "Key has expired",  // 127
    "Key has been revoked",  // 128
    "Key was rejected by service",  // 129
    "Owner died",  // 130
    "State not recoverable",  // 131
    "Operation not possible due to RF-kill",  // 132
    "Memory page has hardware error",  // 133
};

// Dividing the table's size by the size of one row makes the count follow the table: the rows for
// 0 to 133 give 134, so the highest code with a row is error_count - 1. A row's position is its
// errno value, so a new text must go in at its own index, and a gap needs an empty row to keep
// later ones in place.
const int error_count = (int)(sizeof error_texts / sizeof error_texts[0]);

// "Unknown error N", as for a value without a text, in out (32 bytes).
void unknown_error(int code, char* out)
{
    const char prefix[] = "Unknown error ";
    // Copies 15 bytes, the 14 characters and the terminating null, which the sign or first digit
    // then overwrites.
    memcpy(out, prefix, sizeof prefix);
    char* at = out + sizeof prefix - 1;
    // Works on the magnitude as unsigned, because negating the lowest int as an int would
    // overflow. With a 32-bit int, -5 becomes 4294967291 here, and 0u minus that wraps round to 5;
    // the lowest value gives 2147483648. The longest result is then 14 characters, a minus sign,
    // 10 digits and the null, 26 bytes in all.
    unsigned value = (unsigned)code;
    if (code < 0) {
        *at++ = '-';
        value = 0u - value;
    }
    // The digits come without a terminator, so the returned end is where the null has to go.
    at = posix_put_number(at, value);
    *at = '\0';
}

}  // namespace

// Puts the text for code into out, cut to fit size and null-terminated whenever size is not 0. The
// text comes from the table or, for a code without one, is built in a local buffer, so nothing is
// allocated and no shared state is written.
void posix_error_text(int code, char* out, size_t size)
{
    // With no room even for the null, out is left untouched; this also keeps size - 1 below from
    // wrapping round.
    if (size == 0)
        return;
    char unknown[32];
    // Both bounds are tested before the table is indexed. A code outside it becomes an empty text,
    // just like a gap such as 41, so the one test below handles both: 41 gives "Unknown error 41"
    // and -1 gives "Unknown error -1".
    const char* text = code >= 0 && code < error_count ? error_texts[code] : "";
    if (text[0] == '\0') {
        unknown_error(code, unknown);
        text = unknown;
    }
    size_t length = strlen(text);
    // Keeps one byte for the null: "File exists" with a size of 8 is cut to 7 characters, "File
    // ex".
    if (length >= size)
        length = size - 1;
    memcpy(out, text, length);
    out[length] = '\0';
}

// Writes value in decimal at out and returns the position after the last digit, so that a caller
// can go on writing there. It adds no null and checks no size: the caller must provide room for
// the digits, up to 20 for a 64-bit value.
char* posix_put_number(char* out, unsigned long value)
{
    char digits[24];
    int n = 0;
    // Division yields the lowest digit first, so 133 is stored as 3, 3, 1 and copied out backwards
    // below. Testing after the first pass lets 0 still produce one digit.
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}
