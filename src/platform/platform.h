// The seam between the program and the operating system.
//
// Every facility the program needs from the system is one plain function
// here. win32.cpp implements them with the Win32 calls, posix.cpp with our
// own POSIX layer, and fake.cpp with a scriptable stand-in for the unit
// tests; which one a binary gets is decided when it is linked.
//
// Texts are NUL-terminated 8-bit strings. Functions that fill a buffer take
// its size and never write past it.
#ifndef DROVEK_PLATFORM_H
#define DROVEK_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

enum plat_status {
    PLAT_OK = 0,      // the call succeeded
    PLAT_FAILED = 1,  // the call was made and failed
    PLAT_MISSING = 2  // the call is not available on this system
};

// ---- Disk and paths -------------------------------------------------------

// Nonzero when a file or directory named path exists; 0 when it does not or
// when the existence test itself cannot be obtained. The path is passed on
// unchanged, null and empty included.
int plat_path_exists(const char* path);

// Nonzero when path names an existing directory.
int plat_directory_exists(const char* path);

// The directory probe of the temporary-location check: nonzero when a
// directory search for pattern finds an entry that is a directory.
int plat_find_directory(const char* pattern);

// Free bytes available to the calling user on the volume whose root text is
// root ("C:\" form); PLAT_MISSING when the call cannot be looked up.
int plat_disk_free_user(const char* root, int64_t* free_bytes);

// Free bytes and total bytes of the volume that holds dir, from the
// cluster figures where the system reports them (products in 64 bits);
// PLAT_MISSING when the call cannot be looked up.
int plat_disk_space(const char* dir, int64_t* free_bytes, int64_t* total_bytes);

// The absolute form of name in out (size bytes). On failure, or when the
// result with its terminator needs more than size bytes, out is left empty
// and PLAT_FAILED is returned.
int plat_full_path(const char* name, char* out, size_t size);

// The system's last-error code (GetLastError; errno on POSIX).
unsigned long plat_last_error(void);

// Nonzero when the environment variable name is defined.
int plat_env_defined(const char* name);

// Nonzero when an argument that begins with '/' and is no known switch is
// to be read as a path (on systems whose absolute paths begin with '/').
int plat_slash_is_path(void);

// ---- Standard output and the process ---------------------------------------

// Writes n bytes, exactly as given, to standard output; PLAT_FAILED when
// not all of them could be written.
int plat_write_out(const char* bytes, size_t n);

// Nonzero when standard output is a console (a terminal on POSIX).
int plat_out_is_console(void);

// Ends the process with code. Buffered output must be flushed before.
[[noreturn]] void plat_exit(int code);

// ---- Console behind standard output ----------------------------------------

// The console screen buffer as the console reports it: 0-based cells.
struct plat_screen {
    int16_t left, top, right, bottom;  // the visible window in the buffer
    int16_t size_x, size_y;            // the whole screen buffer
    int16_t cursor_x, cursor_y;        // the cursor cell
    uint16_t attributes;               // the text attribute in force
};

// Fills screen; PLAT_FAILED when standard output is no console. The cursor
// fields are filled only when with_cursor is set (a terminal must be asked
// for them, which costs a round trip).
int plat_screen_info(plat_screen* screen, int with_cursor);

// Asks for a console of the process's own (fails when it has one already).
int plat_alloc_console(void);

// Nonzero when the standard output handle is valid.
int plat_out_handle_valid(void);

// Blanks the whole screen buffer in the attribute in force and puts the
// cursor in the top-left cell.
void plat_clear_screen(void);

// Sets the attribute of the text written next.
void plat_set_attribute(uint16_t attribute);

// Puts the cursor in the 0-based cell (x, y).
void plat_set_cursor(int16_t x, int16_t y);

// Sets the console window's title and removes the window's icons.
void plat_set_title(const char* title);

// ---- Keyboard ---------------------------------------------------------------

// Key codes as plat_read_key gives them: Esc, the prefix of a cursor-block
// key, and the scan codes that follow that prefix.
const int plat_key_escape = 27;
const int plat_key_extended = 224;
const int plat_scan_home = 71;
const int plat_scan_up = 72;
const int plat_scan_page_up = 73;
const int plat_scan_left = 75;
const int plat_scan_right = 77;
const int plat_scan_end = 79;
const int plat_scan_down = 80;
const int plat_scan_page_down = 81;
const int plat_scan_insert = 82;
const int plat_scan_delete = 83;

// Nonzero when a console keyboard exists that keys can come from.
int plat_keyboard_present(void);

// Nonzero when a key code is waiting (as _kbhit).
int plat_key_waiting(void);

// Reads one key code without echo (as _getch); a cursor-block key arrives
// as 224 followed by its scan code, a function or keypad key as 0 and its
// scan code.
int plat_read_key(void);

// Sleeps for ms milliseconds.
void plat_sleep_ms(int ms);

#endif
