// The console and keyboard on a POSIX terminal.
//
// The screen is the terminal behind standard output, driven with ANSI
// sequences written through standard output so that they stay in order
// with the text; the keyboard is the controlling terminal (/dev/tty) while
// standard input is a terminal, read without line editing and echo, its
// keys decoded into the codes of the console keyboard (a cursor-block key
// as 224 and its scan code). When
// standard output is no terminal no sequence is ever written.
//
// The terminal is never asked where its cursor is: over ssh, or on a
// terminal that answers late or not at all, the answer would be lost and
// the screen drawn in the wrong place. The program drew every character
// itself, so the cursor is followed through what it writes, and moved with
// relative steps from there.
#include "platform/posix/posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

const int normal_attribute = 7;

// How long a lone Esc waits for the rest of an escape sequence.
const int escape_wait_ms = 40;

int out_console = -1;  // whether standard output is a terminal; -1 not yet asked
uint16_t attribute_in_force = normal_attribute;

// The cursor cell as followed through the output, 0-based. A character
// written in the last column leaves the cursor there with the wrap pending,
// as terminals do; the next character starts the next row.
int cursor_x = 0;
int cursor_y = 0;
int wrap_pending = 0;

int line_feed_returns = -1;  // whether the terminal starts a new line at column 0; -1 not yet asked
int keyboard_state = 0;  // 1 open, -1 none or gone, 0 not yet opened
int tty_fd = -1;
struct termios saved_mode;
volatile sig_atomic_t mode_changed = 0;

// Bytes read from the terminal and not yet decoded, and decoded codes not
// yet read.
unsigned char pending[256];
int pending_count = 0;
int codes[64];
int code_count = 0;

// ---- Output -----------------------------------------------------------------

// Writes a control sequence as it is: it moves no cursor by itself, and a
// terminal that is gone needs no more sequences.
void write_sequence(const char* text)
{
    if (plat_out_is_console())
        posix_write_all(STDOUT_FILENO, text, strlen(text));
}

int window_size(struct winsize* size)
{
    return plat_out_is_console() && ioctl(STDOUT_FILENO, TIOCGWINSZ, size) == 0 && size->ws_row > 0 &&
           size->ws_col > 0;
}

// Whether a line feed written to the terminal also returns the carriage:
// its output processing turns LF into CR LF (onlcr, as terminals are set by
// default and the program never changes).
int feed_returns(void)
{
    if (line_feed_returns < 0) {
        struct termios mode;
        line_feed_returns = tcgetattr(STDOUT_FILENO, &mode) == 0 && (mode.c_oflag & OPOST) != 0 &&
                            (mode.c_oflag & ONLCR) != 0;
    }
    return line_feed_returns;
}

// Moves the followed cursor over one byte of text on a terminal of rows x
// columns. Bytes that continue a UTF-8 character and other control bytes
// take no cell.
void follow_byte(unsigned char c, int rows, int columns)
{
    if (c == '\r') {
        cursor_x = 0;
        wrap_pending = 0;
    } else if (c == '\n') {
        if (feed_returns())
            cursor_x = 0;
        cursor_y = cursor_y + 1 < rows ? cursor_y + 1 : rows - 1;
        wrap_pending = 0;
    } else if (c == '\b') {
        cursor_x = cursor_x > 0 ? cursor_x - 1 : 0;
        wrap_pending = 0;
    } else if (c == '\t') {
        cursor_x = (cursor_x / 8 + 1) * 8 < columns ? (cursor_x / 8 + 1) * 8 : columns - 1;
    } else if (c >= 0x20 && (c < 0x80 || c >= 0xc0)) {
        if (wrap_pending) {
            cursor_x = 0;
            cursor_y = cursor_y + 1 < rows ? cursor_y + 1 : rows - 1;
            wrap_pending = 0;
        }
        if (cursor_x + 1 < columns)
            cursor_x++;
        else
            wrap_pending = 1;
    }
}

// Console colour bits are blue 1, green 2, red 4; ANSI's are red 1,
// green 2, blue 4.
int ansi_colour(int console_colour)
{
    static const int swapped[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return swapped[console_colour & 7];
}

// The normal attribute is the terminal's own normal colours, so that a
// light-on-dark or dark-on-light terminal looks as it did before; so is a
// black background, which the console's normal text stands on, so that a
// coloured figure keeps the terminal's own background.
void attribute_sequence(uint16_t attribute, char* out, size_t size)
{
    if (attribute == normal_attribute) {
        snprintf(out, size, "\x1b[0m");
        return;
    }
    int foreground = (attribute & 0x08 ? 90 : 30) + ansi_colour(attribute);
    if ((attribute & 0xf0) == 0) {
        snprintf(out, size, "\x1b[0;%dm", foreground);
        return;
    }
    int background = (attribute & 0x80 ? 100 : 40) + ansi_colour(attribute >> 4);
    snprintf(out, size, "\x1b[0;%d;%dm", foreground, background);
}

// ---- Terminal mode ------------------------------------------------------------

}  // namespace

void posix_restore_terminal(void)
{
    if (mode_changed) {
        tcsetattr(tty_fd, TCSANOW, &saved_mode);
        mode_changed = 0;
    }
    if (out_console == 1 && attribute_in_force != normal_attribute) {
        ssize_t written = write(STDOUT_FILENO, "\x1b[0m", 4);
        (void)written;  // a terminal that is gone needs no colours reset
    }
}

namespace {

void restore_at_exit(void)
{
    posix_restore_terminal();
}

// Keys one at a time without echo; Enter gives a carriage return. Ctrl-C
// still raises SIGINT.
void enter_key_mode(void)
{
    struct termios mode = saved_mode;
    mode.c_lflag &= (tcflag_t) ~(ICANON | ECHO);
    mode.c_iflag &= (tcflag_t) ~(ICRNL | INLCR | IGNCR);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(tty_fd, TCSANOW, &mode) == 0)
        mode_changed = 1;
}

void on_ending_signal(int signal_number)
{
    int saved_errno = errno;
    posix_restore_terminal();
    signal(signal_number, SIG_DFL);
    raise(signal_number);  // delivered with the default action on return
    errno = saved_errno;
}

void install_handler(int signal_number, void (*handler)(int))
{
    struct sigaction action;
    if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
        return;  // a signal the caller chose to ignore stays ignored
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// Ctrl-Z: the shell gets its terminal mode back while the program is
// stopped, and the key mode returns when it is continued.
void on_stop_signal(int signal_number)
{
    int saved_errno = errno;
    posix_restore_terminal();
    signal(signal_number, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, signal_number);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(signal_number);  // stops here until continued
    install_handler(signal_number, on_stop_signal);
    enter_key_mode();
    errno = saved_errno;
}

void install_handlers(void)
{
    atexit(restore_at_exit);
    install_handler(SIGINT, on_ending_signal);
    install_handler(SIGTERM, on_ending_signal);
    install_handler(SIGHUP, on_ending_signal);
    install_handler(SIGQUIT, on_ending_signal);
    // A reader that went away ('drovek /? | head -3') ends the program by
    // SIGPIPE, as it should, but not before the terminal is put back.
    install_handler(SIGPIPE, on_ending_signal);
    install_handler(SIGTSTP, on_stop_signal);
}

// Opens the controlling terminal on first use; nonzero while it serves.
// Standard input taken from elsewhere ('< /dev/null', a pipe) says that
// nobody types at the program, even where a terminal shows its output: no
// key is ever waited for then.
int open_keyboard(void)
{
    if (keyboard_state != 0)
        return keyboard_state > 0;
    keyboard_state = -1;
    if (!isatty(STDIN_FILENO))
        return 0;
    int fd = posix_clear_of_standard(open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd < 0)
        return 0;
    if (tcgetattr(fd, &saved_mode) != 0) {
        close(fd);
        return 0;
    }
    tty_fd = fd;
    keyboard_state = 1;
    install_handlers();
    enter_key_mode();
    return 1;
}

// ---- Reading keys --------------------------------------------------------------

// Reads what the terminal has, waiting up to timeout_ms (-1: until
// something comes). Returns nonzero when bytes arrived. A terminal that
// has gone away (end of input, an error) ends the keyboard.
int read_pending(int timeout_ms)
{
    if (pending_count == (int)sizeof pending)
        return 0;
    struct pollfd ready = {tty_fd, POLLIN, 0};
    int polled = poll(&ready, 1, timeout_ms);
    if (polled <= 0)
        return 0;
    ssize_t n = read(tty_fd, pending + pending_count, sizeof pending - (size_t)pending_count);
    if (n > 0) {
        pending_count += (int)n;
        return 1;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR))
        keyboard_state = -1;
    return 0;
}

void push_code(int code)
{
    if (code_count < (int)(sizeof codes / sizeof codes[0]))
        codes[code_count++] = code;
}

void push_pair(int first, int second)
{
    push_code(first);
    push_code(second);
}

void consume(int n)
{
    memmove(pending, pending + n, (size_t)(pending_count - n));
    pending_count -= n;
}

// A cursor-block or function key by the letter that ends its sequence
// (ESC [ A, ESC O H, ...); 0 for a letter that names none.
int push_lettered_key(unsigned char letter)
{
    switch (letter) {
    case 'A': push_pair(plat_key_extended, plat_scan_up); return 1;
    case 'B': push_pair(plat_key_extended, plat_scan_down); return 1;
    case 'C': push_pair(plat_key_extended, plat_scan_right); return 1;
    case 'D': push_pair(plat_key_extended, plat_scan_left); return 1;
    case 'H': push_pair(plat_key_extended, plat_scan_home); return 1;
    case 'F': push_pair(plat_key_extended, plat_scan_end); return 1;
    case 'P': push_pair(0, 59); return 1;
    case 'Q': push_pair(0, 60); return 1;
    case 'R': push_pair(0, 61); return 1;
    case 'S': push_pair(0, 62); return 1;
    default: return 0;
    }
}

// A key by the number of its ESC [ n ~ sequence.
void push_numbered_key(int number)
{
    static const int scan_of_number[] = {0,
                                         plat_scan_home,
                                         plat_scan_insert,
                                         plat_scan_delete,
                                         plat_scan_end,
                                         plat_scan_page_up,
                                         plat_scan_page_down,
                                         plat_scan_home,
                                         plat_scan_end};
    if (number >= 1 && number <= 8)
        push_pair(plat_key_extended, scan_of_number[number]);
    else if (number >= 11 && number <= 15)
        push_pair(0, 59 + number - 11);  // F1 to F5
    else if (number >= 17 && number <= 21)
        push_pair(0, 64 + number - 17);  // F6 to F10
    else if (number == 23 || number == 24)
        push_pair(plat_key_extended, 133 + number - 23);  // F11, F12
}

// Decodes ESC [ params final, length n.
void decode_control_sequence(int n)
{
    int params[2] = {0, 0};
    int count = 0;
    for (int i = 2; i < n - 1; i++) {
        if (pending[i] >= '0' && pending[i] <= '9' && count < 2)
            params[count] = params[count] * 10 + (pending[i] - '0');
        else if (pending[i] == ';')
            count++;
    }
    unsigned char final = pending[n - 1];
    if (final == '~') {
        push_numbered_key(params[0]);
    } else {
        push_lettered_key(final);
    }
}

// The length of the escape sequence at the start of pending; 0 while it
// is incomplete, 1 when the Esc starts no sequence.
int sequence_length(void)
{
    if (pending_count < 2)
        return 0;
    if (pending[1] == 'O')
        return pending_count < 3 ? 0 : 3;
    if (pending[1] != '[')
        return 1;
    for (int i = 2; i < pending_count; i++)
        if (pending[i] >= 0x40 && pending[i] <= 0x7e)
            return i + 1;
    return pending_count == (int)sizeof pending ? pending_count : 0;
}

// Decodes one key at the start of pending; 0 when it needs more bytes.
int decode_one(void)
{
    if (pending[0] != plat_key_escape) {
        push_code(pending[0] == 0x7f ? 8 : pending[0]);  // Backspace as 8
        return 1;
    }
    int n = sequence_length();
    if (n == 1)
        push_code(plat_key_escape);
    else if (n == 3 && pending[1] == 'O')
        push_lettered_key(pending[2]);
    else if (n > 0)
        decode_control_sequence(n);
    return n;
}

// Decodes everything pending. An Esc that is not followed by the rest of
// a sequence within a moment is the Esc key itself.
void decode_pending(void)
{
    while (pending_count > 0 && code_count + 2 <= (int)(sizeof codes / sizeof codes[0])) {
        int n = decode_one();
        if (n == 0 && read_pending(escape_wait_ms))
            continue;
        if (n == 0) {
            push_code(plat_key_escape);
            n = 1;
        }
        consume(n);
    }
}

int take_code(void)
{
    int code = codes[0];
    memmove(codes, codes + 1, sizeof codes[0] * (size_t)--code_count);
    return code;
}

}  // namespace

// ---- The seam -----------------------------------------------------------------------

int plat_out_is_console(void)
{
    if (out_console < 0)
        out_console = isatty(STDOUT_FILENO) ? 1 : 0;
    return out_console;
}

// A terminal that names no kind, or 'dumb' (an editor's shell buffer, a
// serial line), is not sent sequences it would show as text.
int plat_out_takes_colour(void)
{
    const char* kind = posix_env_value("TERM");
    return plat_out_is_console() && kind != nullptr && kind[0] != '\0' && strcmp(kind, "dumb") != 0;
}

void posix_follow_cursor(const char* bytes, size_t n)
{
    struct winsize size;
    if (!window_size(&size))
        return;
    for (size_t i = 0; i < n; i++)
        follow_byte((unsigned char)bytes[i], size.ws_row, size.ws_col);
}

// The terminal has no buffer beyond its window: the window is the whole
// screen, at (0, 0). The cursor is where the output left it.
int plat_screen_info(plat_screen* screen)
{
    struct winsize size;
    if (!window_size(&size))
        return PLAT_FAILED;
    screen->left = 0;
    screen->top = 0;
    screen->right = (int16_t)(size.ws_col - 1);
    screen->bottom = (int16_t)(size.ws_row - 1);
    screen->size_x = (int16_t)size.ws_col;
    screen->size_y = (int16_t)size.ws_row;
    screen->cursor_x = (int16_t)(cursor_x < size.ws_col ? cursor_x : size.ws_col - 1);
    screen->cursor_y = (int16_t)(cursor_y < size.ws_row ? cursor_y : size.ws_row - 1);
    screen->attributes = attribute_in_force;
    return PLAT_OK;
}

// A terminal cannot be made for the process; the one it has serves.
int plat_alloc_console(void)
{
    return 0;
}

int plat_out_handle_valid(void)
{
    return fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

// Erasing fills with the colours in force, as the console fills with its
// attribute; the terminal's scrollback is left alone.
void plat_clear_screen(void)
{
    write_sequence("\x1b[2J\x1b[H");
    cursor_x = cursor_y = 0;
    wrap_pending = 0;
}

void plat_set_attribute(uint16_t attribute)
{
    if (!plat_out_is_console())
        return;
    char sequence[32];
    attribute_sequence(attribute, sequence, sizeof sequence);
    attribute_in_force = attribute;
    write_sequence(sequence);
}

// Relative steps from where the output left the cursor: up or down, then
// to the line's start and right to the column.
void plat_set_cursor(int16_t x, int16_t y)
{
    if (!plat_out_is_console())
        return;
    char sequence[48];
    int up = cursor_y - y;
    int length = 0;
    if (up > 0)
        length = snprintf(sequence, sizeof sequence, "\x1b[%dA", up);
    else if (up < 0)
        length = snprintf(sequence, sizeof sequence, "\x1b[%dB", -up);
    length += snprintf(sequence + length, sizeof sequence - (size_t)length, "\r");
    if (x > 0)
        snprintf(sequence + length, sizeof sequence - (size_t)length, "\x1b[%dC", x);
    write_sequence(sequence);
    cursor_x = x > 0 ? x : 0;
    cursor_y = y > 0 ? y : 0;
    wrap_pending = 0;
}

// A terminal's title cannot be read back, so a title set here would stay
// after the program, on the shell's window: it is left as the user had it.
void plat_set_title(const char*)
{
}

void plat_listing_closed(void)
{
    if (!plat_out_is_console())
        return;
    write_sequence("\r");
    cursor_x = 0;
    wrap_pending = 0;
}

int plat_keyboard_present(void)
{
    return open_keyboard();
}

int plat_key_waiting(void)
{
    if (code_count > 0)
        return 1;
    if (!open_keyboard())
        return 0;
    read_pending(0);
    decode_pending();
    return code_count > 0;
}

// Blocks until a key comes. With no terminal to read from (or once it has
// gone away) the answer is Esc, so that no prompt waits forever.
int plat_read_key(void)
{
    while (code_count == 0) {
        if (!open_keyboard())
            return plat_key_escape;
        if (pending_count == 0)
            read_pending(-1);
        decode_pending();
    }
    return take_code();
}

void plat_sleep_ms(int ms)
{
    struct timespec left = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
