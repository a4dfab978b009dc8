// Console services, the pager and the help text over the fake console.
#include <gtest/gtest.h>

#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/fake/fake.h"
#include "platform/platform.h"
#include "program_run.h"

namespace {

const char* const more_prompt = "-- More (PgUp, PgDn, Home, End, Esc quits) --";
// The two prompts differ in length, 45 characters against 24. A shorter text written over the page
// prompt therefore leaves a visible tail, which several pager tests below have to allow for.
const char* const end_prompt = "-- End - ESC to Close --";

// Scripted keys: one initializer list per group, as the user types them.
const std::vector<int> pg_up = {224, 73};
// An extended key arrives as two values, the prefix 224 and then a scan code. Both must sit in one
// group so that the code is already waiting once the prefix has been read.
const std::vector<int> pg_down = {224, 81};
const std::vector<int> up = {224, 72};
const std::vector<int> down = {224, 80};
const std::vector<int> home = {224, 71};
const std::vector<int> end = {224, 79};
const std::vector<int> esc = {27};
const std::vector<int> enter = {13};

// Groups are numbered from 0 in the order queued, and a later call adds to the earlier ones. The
// same numbers select the screen in fake_screen_seen. An empty group stands for one look at the
// keyboard that finds nothing.
void script(std::initializer_list<std::vector<int>> groups)
{
    for (const std::vector<int>& group : groups) {
        fake_queue_keys(group.data(), (int)group.size());
        // The value -1 closes a group. It needs a variable because fake_queue_keys takes a pointer
        // and a count.
        int separator = -1;
        fake_queue_keys(&separator, 1);
    }
}

std::string trimmed(const std::string& text)
{
    // The result is npos for an empty string as well as for one made of blanks, and both give "".
    size_t n = text.find_last_not_of(' ');
    return n == std::string::npos ? "" : text.substr(0, n + 1);
}

// What the program wrote to standard output, with the stream flushed as
// it is when the process ends.
std::string output(void)
{
    out_flush();
    return std::string(fake_output(), fake_output_length());
}

// The tests ask for 79 blanks, one short of an 80-column row. That wipes a prompt without pushing
// the cursor onto the next row.
std::string blanks(int n)
{
    return std::string((size_t)n, ' ');
}

// The fake console is shared by the whole process, so a test starts from a reset one. Tests that
// loop over cases repeat the reset themselves, because SetUp runs once per test and not once per
// case.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        out_flush();  // leaves nothing of an earlier test in the stream
        out_flush();
        // The reset has to follow the flush. Text still buffered at this point would otherwise
        // reach the output that the coming test examines.
        fake_reset();
    }

    // A console window with a keyboard behind it.
    void interactive(int rows, int columns = 80)
    {
        // Paging needs both halves: with a keyboard but no console the pager lists everything and
        // asks nothing, as RedirectedOutputIsListedWholeEvenWithAKeyboard checks.
        fake_set_console(rows, columns);
        fake_set_keyboard(1);
    }

    // The last three arguments are the bar's attribute, the paging switch and the switch that
    // highlights the first line. The result is 27 when a key closes the listing and 0 when it was
    // written without prompts.
    int page_help(void) { return page_lines(help_line_list(), help_line_count, 0x10, 1, 1); }

    // The screen seen when key group `group` was typed shows help lines
    // first to last from the top row.
    void expect_lines_seen(int group, int first, int last)
    {
        for (int i = first; i <= last; i++)
            EXPECT_EQ(trimmed(help_lines[i]), fake_screen_seen(group, i - first))
                << "group " << group << ", line " << i;
    }

    // ... followed by the text prompt on the next row and nothing below.
    void expect_page_seen(int group, int first, int last, const char* prompt, int rows)
    {
        expect_lines_seen(group, first, last);
        int prompt_row = last - first + 1;
        EXPECT_EQ(prompt, std::string(fake_screen_seen(group, prompt_row))) << "group " << group;
        // Rows below the prompt must be blank, which shows that the screen was cleared before the
        // page was drawn and nothing of a longer page remains.
        for (int row = prompt_row + 1; row < rows; row++)
            EXPECT_EQ("", std::string(fake_screen_seen(group, row))) << "group " << group << ", row " << row;
    }
};

// ---- Window, cursor, colours ------------------------------------------------

TEST_F(ConsoleTest, WithoutConsoleHeightIs24AndWidthAndCursorAre0)
{
    EXPECT_EQ(24, get_window_rows());
    EXPECT_EQ(0, get_window_columns());
    EXPECT_EQ(0, get_cursor_column());
    EXPECT_EQ(0, get_cursor_row());
    window_metrics record;
    // The pattern 0xAA makes a write visible: if the failing call stored even a single zero, the
    // byte loop below would catch it.
    memset(&record, 0xAA, sizeof record);
    EXPECT_EQ(0, get_window_metrics(&record));
    for (size_t i = 0; i < sizeof record; i++)
        EXPECT_EQ(0xAA, ((const unsigned char*)&record)[i]) << "field " << i << " was touched";
    EXPECT_EQ(0, get_window_metrics(nullptr));
    // With no console these three calls must leave the log empty, so callers need not check for a
    // console first.
    clear_screen();
    set_text_attribute(0x1F);
    set_cursor(5, 3);
    EXPECT_STREQ("", fake_console_log());
}

TEST_F(ConsoleTest, MetricsFillAllElevenFields)
{
    fake_set_console(25, 80);
    set_text_attribute(0x1E);
    set_cursor(5, 3);
    window_metrics record;
    memset(&record, 0xAA, sizeof record);
    ASSERT_EQ(1, get_window_metrics(&record));
    // Right and bottom are inclusive cell numbers, 80 - 1 = 79 and 25 - 1 = 24, while the cursor
    // is one-based and comes back as the 5 and 3 set above.
    const int expected[] = {0, 0, 79, 24, 0x1E, 0, 255, 25, 80, 5, 3};
    const uint8_t actual[] = {record.left, record.top, record.right, record.bottom,
                              record.attribute, record.fixed_zero, record.fixed_255, record.rows,
                              record.columns, record.cursor_column, record.cursor_row};
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(expected[i], actual[i]) << "field " << i;
}

// The record's fields are single bytes, so larger values wrap. A top of 300 is stored as 44, and a
// bottom of 300 + 25 - 1 = 324 as 68. The separate getters return int and keep the full value.
TEST_F(ConsoleTest, MetricsKeepOnlyTheLowEightBits)
{
    fake_set_console(25, 300);
    fake_set_window_origin(0, 300);  // a window below row 255 of a tall buffer
    window_metrics record = {};
    ASSERT_EQ(1, get_window_metrics(&record));
    EXPECT_EQ(300 - 256, record.top);
    EXPECT_EQ(324 - 256, record.bottom);
    EXPECT_EQ(25, record.rows);
    EXPECT_EQ(300 - 256, record.columns);
    EXPECT_EQ(300, get_window_columns());
    EXPECT_EQ(301, get_cursor_row());  // rows count in the buffer, not the window
}

// The column and row are the one-based arguments; the cells are the zero-based position expected
// on the fake screen. Arguments below 1 are clamped to the first cell.
struct cursor_case {
    int column, row;
    int cell_x, cell_y;
};

TEST_F(ConsoleTest, SetCursorTakesOneBasedPositions)
{
    const cursor_case cases[] = {
        {0, 0, 0, 0},  // 0 counts as the first column and row
        {1, 1, 0, 0},
        {5, 3, 4, 2},
        {-7, 2, 0, 1},
        {80, 25, 79, 24},
    };
    fake_set_console(25, 80);
    for (const cursor_case& c : cases) {
        // Moves the cursor away first, so that a case expecting cell 0,0 cannot pass merely
        // because the cursor was already there.
        set_cursor(30, 10);
        set_cursor(c.column, c.row);
        EXPECT_EQ(c.cell_x, fake_cursor_x()) << c.column << "," << c.row;
        EXPECT_EQ(c.cell_y, fake_cursor_y()) << c.column << "," << c.row;
        // The getters are one-based too, so a clamped argument does not read back as given:
        // setting 0,0 returns 1,1.
        EXPECT_EQ(c.cell_x + 1, get_cursor_column());
        EXPECT_EQ(c.cell_y + 1, get_cursor_row());
    }
    // The log holds zero-based cells, column first, so this entry comes from the case with column
    // 5 and row 3.
    EXPECT_NE(nullptr, strstr(fake_console_log(), "[cursor 4,2]"));
}

TEST_F(ConsoleTest, SetCursorDoesNothingWithAnInvalidHandle)
{
    fake_set_console(25, 80);
    // The window still exists here and just the output handle is bad, which is a different failure
    // from having no console at all.
    fake_set_out_handle_valid(0);
    set_cursor(5, 3);
    set_console_title();
    EXPECT_STREQ("", fake_console_log());
}

TEST_F(ConsoleTest, ClearScreenBlanksEveryCellInTheAttributeInForce)
{
    fake_set_console(5, 20);
    // Puts text on two rows and moves the cursor off the origin, so that the clear has something
    // to undo.
    out_text("abc\ndef");
    // The order matters: clearing paints cells with the attribute set at that moment, so setting
    // it afterwards would leave the cells in the old colours.
    set_text_attribute(0x1F);
    clear_screen();
    EXPECT_EQ(0, fake_cursor_x());
    EXPECT_EQ(0, fake_cursor_y());
    for (int row = 0; row < 5; row++) {
        EXPECT_STREQ("", fake_screen_row(row));
        EXPECT_EQ(0x1F, fake_screen_attribute(row, 0));
        EXPECT_EQ(0x1F, fake_screen_attribute(row, 19));
    }
}

TEST_F(ConsoleTest, AttributesTakeTheLow16BitsAndResetGivesNormal)
{
    fake_set_console(25, 80);
    // Bit 16 lies above the attribute word and is dropped, so 0x1001E acts as 0x001E.
    set_text_attribute(0x1001E);
    out_char('x');
    EXPECT_EQ(0x1E, fake_screen_attribute(0, 0));
    reset_text_attribute();
    out_char('y');
    EXPECT_EQ(7, fake_screen_attribute(0, 1));
    EXPECT_STREQ("[attr 1E]x[attr 07]y", fake_console_log());
}

// ---- Filling a line -----------------------------------------------------------

struct fill_case {
    int rows, columns;  // rows 0: no console
    // The start column is one-based. On a console the expected count is the width less this
    // column: 80 - 30 = 50, and 80 - 80 = 0, which writes nothing.
    int start_column;
    // A fill character of 0 selects a blank.
    char ch;
    int expected_count;
    char expected_char;
};

TEST_F(ConsoleTest, FillToLineEndStopsBeforeTheLastColumn)
{
    const fill_case cases[] = {
        {25, 80, 1, 0, 79, ' '},
        {25, 80, 80, ' ', 0, ' '},
        {25, 80, 30, 'x', 50, 'x'},
        {25, 40, 10, 0, 30, ' '},
        {0, 0, 1, 0, 79, ' '},  // no console: counted from a window of 80
    };
    for (const fill_case& c : cases) {
        out_flush();
        fake_reset();
        fake_set_console(c.rows, c.columns);
        set_cursor(c.start_column, 1);
        fill_to_line_end(c.ch);
        std::string expected((size_t)c.expected_count, c.expected_char);
        EXPECT_EQ(expected, output()) << c.columns << " columns from column " << c.start_column;
    }
}

// Starting in the first column, 79 blanks leave the cursor on the last cell, number 79, of the
// same row. One more would carry it to the next row and upset the pager's row count.
TEST_F(ConsoleTest, FillFromTheFirstColumnStaysOnTheLine)
{
    fake_set_console(25, 80);
    set_cursor(1, 3);
    fill_to_line_end(0);
    EXPECT_EQ(79, fake_cursor_x());
    EXPECT_EQ(2, fake_cursor_y());
}

// ---- Keys ---------------------------------------------------------------------

TEST_F(ConsoleTest, WaitForKeyDiscardsKeysTypedBefore)
{
    fake_set_keyboard(1);
    const int typed_ahead[] = {'a', 224, 81};
    // Pressed keys are waiting at once, while a scripted group arrives during the wait. The
    // discard must also take both halves of the extended key, or 81 would be left to pass for an
    // answer.
    fake_press_keys(typed_ahead, 3);
    script({{'x'}});
    EXPECT_EQ('x', wait_for_key("Press a key...", 1));
    EXPECT_EQ(0, fake_keys_waiting());
    EXPECT_EQ("Press a key...\n", output());
}

// The wait hands back just the prefix. The scan code stays in the keyboard for the caller, who has
// to read it to tell one extended key from another.
TEST_F(ConsoleTest, PgDnGives224AndLeavesItsScanCode)
{
    fake_set_keyboard(1);
    script({pg_down});
    EXPECT_EQ(224, wait_for_key("", 1));
    EXPECT_EQ(81, plat_read_key());
}

struct prompt_case {
    const char* prompt;
    int line_end;
    // Given in the CR LF form; for the LF run the expectation goes through native_bytes first.
    const char* written;
};

TEST_F(ConsoleTest, WaitForKeyWritesPromptAndLineEnd)
{
    const prompt_case cases[] = {
        {"Press a key...", 1, "Press a key...\r\n"},
        {"Press a key...", 0, "Press a key..."},
        {"", 1, "\r\n"},
        {nullptr, 1, "\r\n"},
        {nullptr, 0, ""},
        {"100%s", 0, "100%s"},  // the prompt is text, not a format
    };
    for (const prompt_case& c : cases) {
        for (const char* line_end : {"\r\n", "\n"}) {
            out_flush();
            fake_reset();
            fake_set_line_end(line_end);
            fake_set_keyboard(1);
            script({{'k'}});
            EXPECT_EQ('k', wait_for_key(c.prompt, c.line_end));
            EXPECT_EQ(line_end[0] == '\r' ? c.written : native_bytes(c.written), output())
                << (c.prompt ? c.prompt : "(null)");
        }
    }
}

// A loop that polled without pausing would keep a processor busy while the user reads. At most two
// looks in a row may pass without a sleep.
TEST_F(ConsoleTest, WaitForKeySleepsBetweenLooks)
{
    fake_set_keyboard(1);
    script({{}, {}, {}, {'k'}});  // the key comes after three empty looks
    EXPECT_EQ('k', wait_for_key("?", 1));
    EXPECT_EQ(4, fake_groups_arrived());
    EXPECT_LE(fake_longest_unslept_polls(), 2);
}

// The prompt and its line end are still written and the result is 0. The scripted group stays
// untouched, since waiting for a key that cannot come would hang the program.
TEST_F(ConsoleTest, WaitForKeyWithoutKeyboardReturnsAtOnce)
{
    script({{'k'}});
    EXPECT_EQ(0, wait_for_key("Press a key...", 1));
    EXPECT_EQ("Press a key...\n", output());
    EXPECT_EQ(0, fake_groups_arrived());
}

TEST_F(ConsoleTest, TitleIsTheProductName)
{
    fake_set_console(25, 80);
    set_console_title();
    EXPECT_STREQ("[title Drovek]", fake_console_log());
}

// ---- The pager, 25 rows -------------------------------------------------------

TEST_F(ConsoleTest, FirstPageHasTheBarAndThePromptOnRow24)
{
    interactive(25);
    script({esc});
    EXPECT_EQ(27, page_help());
    expect_page_seen(0, 0, 22, more_prompt, 25);
    for (int column = 0; column < 79; column++)
        EXPECT_EQ(0x1F, fake_screen_attribute(0, column)) << column;
    EXPECT_EQ(7, fake_screen_attribute(0, 79));  // the line end is written in the normal attribute
    EXPECT_EQ(7, fake_screen_attribute(1, 1));
    EXPECT_EQ(7, fake_screen_attribute(23, 0));
}

TEST_F(ConsoleTest, PgDnWalksThePagesToTheEndPrompt)
{
    interactive(25);
    script({pg_down, pg_down, pg_down, pg_down, pg_down, pg_down, esc});
    EXPECT_EQ(27, page_help());
    ASSERT_EQ(7, fake_groups_arrived());
    for (int page = 1; page <= 5; page++)
        expect_page_seen(page, 23 * page, 23 * page + 22, more_prompt, 25);
    expect_page_seen(6, 138, 153, end_prompt, 25);
    std::string coloured = std::string("[attr 70]") + end_prompt + "[attr 07]";
    EXPECT_NE(std::string::npos, std::string(fake_console_log()).find(coloured));  // with no line end
}

TEST_F(ConsoleTest, QClosesTheListingAsEscDoes)
{
    // At a page prompt and at the end prompt, q and Q close the listing:
    // no key is waited for after them, and the prompt's line is blanked.
    const std::vector<int> q = {'q'}, big_q = {'Q'};
    struct {
        std::vector<std::vector<int>> keys;
        int last_line;  // the help line on the row above the blanked prompt
    } cases[] = {{{q}, 22}, {{big_q}, 22}, {{end, q}, 153}, {{end, big_q}, 153}, {{pg_down, esc}, 45}};
    for (const auto& c : cases) {
        fake_reset();
        interactive(25);
        for (const std::vector<int>& group : c.keys) {
            fake_queue_keys(group.data(), (int)group.size());
            int separator = -1;
            fake_queue_keys(&separator, 1);
        }
        EXPECT_EQ(27, page_help()) << c.last_line;
        EXPECT_EQ((int)c.keys.size(), fake_groups_arrived()) << c.last_line;
        EXPECT_STREQ("", fake_screen_row(fake_cursor_y())) << c.last_line;
        // The row above the blanked prompt must still hold the page's last line, so closing wipes
        // one row and not the page.
        EXPECT_EQ(trimmed(help_lines[c.last_line]), fake_screen_row(fake_cursor_y() - 1)) << c.last_line;
    }
}

struct move_case {
    const char* name;
    std::vector<std::vector<int>> keys;  // ends with the key whose result is checked
    int first, last;                     // the lines then on screen
    bool end_prompt;
};

// Each row types its keys, then Esc; the screen seen at the Esc is checked.
TEST_F(ConsoleTest, KeysAtThePromptsMoveThroughThePages)
{
    const move_case cases[] = {
        {"End at the first page prompt", {end}, 138, 153, true},
        {"End at a later page prompt", {pg_down, pg_down, end}, 138, 153, true},
        {"PgUp below lines 46 to 68", {pg_down, pg_down, pg_up}, 23, 45, false},
        {"Up below lines 46 to 68", {pg_down, pg_down, up}, 23, 45, false},
        {"PgUp at the first prompt", {pg_up}, 0, 22, false},
        {"Down", {down}, 23, 45, false},
        {"Home at the third prompt", {pg_down, pg_down, home}, 0, 22, false},
        {"an unknown scan code does nothing", {pg_down, {224, 82}, pg_down}, 69, 91, false},
        {"PgUp at the end prompt", {end, pg_up}, 115, 137, false},
        {"Up at the end prompt", {end, up}, 115, 137, false},
        {"then on to the end again", {end, pg_up, pg_down}, 138, 153, true},
        {"Home at the end prompt", {end, home}, 0, 22, false},
        {"Enter at the end prompt restarts the first pass", {end, enter}, 0, 22, false},
        {"PgDn at the end prompt restarts the first pass", {end, pg_down}, 0, 22, false},
        {"End at the end prompt restarts the first pass", {end, end}, 0, 22, false},
        {"a letter restarts the pass from 115", {end, pg_up, pg_down, {'x'}}, 115, 137, false},
        {"PgDn restarts the pass from 115", {end, pg_up, pg_down, pg_down}, 115, 137, false},
    };
    for (const move_case& c : cases) {
        SCOPED_TRACE(c.name);
        out_flush();
        fake_reset();
        interactive(25);
        for (const std::vector<int>& group : c.keys)
            script({group});
        script({esc});
        EXPECT_EQ(27, page_help());
        // Groups count from 0, so the number of keys typed before Esc is also the index of the Esc
        // group.
        int at_esc = (int)c.keys.size();
        ASSERT_EQ(at_esc + 1, fake_groups_arrived());
        expect_page_seen(at_esc, c.first, c.last, c.end_prompt ? end_prompt : more_prompt, 25);
    }
}

TEST_F(ConsoleTest, EscAtAPagePromptBlanksThePromptAndDrawsNoMore)
{
    interactive(25);
    script({pg_down, esc});
    EXPECT_EQ(27, page_help());
    std::string written = output();
    // The page prompt is followed by a line end, so the cursor must be moved back up before the
    // blanks are written. That move goes to the console and not into the stream, which is why the
    // bytes show just a line end and a carriage return.
    std::string ending = std::string(more_prompt) + "\n\r" + blanks(79);
    EXPECT_EQ(ending, written.substr(written.size() - ending.size()));
    EXPECT_EQ(std::string::npos, written.find(help_lines[46]));
    EXPECT_EQ(std::string(help_lines[45]), fake_screen_row(22));
    EXPECT_STREQ("", fake_screen_row(23));
    EXPECT_EQ(23, fake_cursor_y());
    EXPECT_EQ(79, fake_cursor_x());
}

TEST_F(ConsoleTest, EscAtTheEndPromptBlanksIt)
{
    interactive(25);
    script({end, esc});
    EXPECT_EQ(27, page_help());
    std::string written = output();
    // Unlike the page prompt, the end prompt has no line end after it, so a carriage return is
    // enough to reach its start.
    std::string ending = std::string(end_prompt) + "\r" + blanks(79);
    EXPECT_EQ(ending, written.substr(written.size() - ending.size()));
    EXPECT_STREQ("", fake_screen_row(16));
    EXPECT_EQ(7, fake_screen_attribute(16, 0));
}

TEST_F(ConsoleTest, EnterGoesOnOverThePromptLine)
{
    interactive(25);
    script({enter, esc});
    EXPECT_EQ(27, page_help());
    // 22 lines scrolled the screen up from where the prompt stood on row 23.
    std::string line23 = help_lines[23];
    EXPECT_EQ(trimmed(help_lines[22]), fake_screen_seen(1, 0));
    EXPECT_EQ(trimmed(line23 + std::string(more_prompt).substr(line23.size())), fake_screen_seen(1, 1));
    for (int row = 2; row <= 23; row++)
        EXPECT_EQ(trimmed(help_lines[22 + row]), fake_screen_seen(1, row)) << row;
    EXPECT_EQ(std::string(more_prompt), fake_screen_seen(1, 24));
}

TEST_F(ConsoleTest, KeypadKeyCountsAsAnyKeyAndItsScanCodeWaits)
{
    interactive(25);
    // At the last page prompt (after line 137), keypad Home without NumLock:
    // the listing goes on, and the end prompt takes the waiting 71 as its key.
    script({pg_down, pg_down, pg_down, pg_down, pg_down, {0, 71}, esc});
    EXPECT_EQ(27, page_help());
    ASSERT_EQ(7, fake_groups_arrived());
    expect_page_seen(6, 0, 22, more_prompt, 25);
}

// A page prompt discards what was typed before it, so 73 is dropped there and the second group is
// still needed to close the listing.
TEST_F(ConsoleTest, KeypadScanCodeIsDiscardedAtTheNextPagePrompt)
{
    interactive(25);
    script({{0, 73}, esc});  // 73 would be PgUp if it were read as a scan code
    EXPECT_EQ(27, page_help());
    ASSERT_EQ(2, fake_groups_arrived());
    EXPECT_EQ(std::string(more_prompt), fake_screen_seen(1, 24));
    EXPECT_EQ(0, fake_keys_waiting());
}

// ---- The pager, other windows ------------------------------------------------

TEST_F(ConsoleTest, On24RowsAPromptFollowsTheLastLine)
{
    interactive(24);
    script({pg_down, pg_down, pg_down, pg_down, pg_down, pg_down, pg_down, esc});
    EXPECT_EQ(27, page_help());
    ASSERT_EQ(8, fake_groups_arrived());
    for (int page = 0; page <= 6; page++)
        expect_page_seen(page, 22 * page, 22 * page + 21, more_prompt, 24);
    EXPECT_EQ(std::string(end_prompt), fake_screen_seen(7, 0));  // on a cleared screen
    EXPECT_STREQ("", fake_screen_seen(7, 1));
}

TEST_F(ConsoleTest, On24RowsEndGoesStraightToTheEndPrompt)
{
    interactive(24);
    script({end, pg_up, esc});
    EXPECT_EQ(27, page_help());
    ASSERT_EQ(3, fake_groups_arrived());
    EXPECT_EQ(std::string(end_prompt), fake_screen_seen(1, 0));
    for (int row = 1; row < 24; row++)
        EXPECT_STREQ("", fake_screen_seen(1, row)) << row;
    // Going back one page from the end gives 154 - 22 = 132 as the first line.
    expect_page_seen(2, 132, 153, more_prompt, 24);  // PgUp at the end prompt
}

// A page could hold 158 lines, so the whole listing fits, yet a page prompt still follows it. PgDn
// then clears the screen and the end prompt stands alone on row 0.
TEST_F(ConsoleTest, TallWindowShowsAllLinesThenBothPrompts)
{
    interactive(160);
    script({pg_down, esc});
    EXPECT_EQ(27, page_help());
    expect_page_seen(0, 0, 153, more_prompt, 160);
    EXPECT_EQ(std::string(end_prompt), fake_screen_seen(1, 0));
}

TEST_F(ConsoleTest, ResizedWindowMovesTheNextPromptAtOnce)
{
    interactive(25);
    fake_resize_at_group(0, 20);  // 18 lines a page from the first prompt on
    script({pg_down, esc});
    EXPECT_EQ(27, page_help());
    // Prompts fall where the count of lines from the start of the listing is a multiple of the
    // page size, not a fixed distance after the last prompt. The second page therefore stops after
    // 13 lines, 23 to 35.
    expect_page_seen(1, 23, 35, more_prompt, 20);  // 36 is a multiple of 18
}

TEST_F(ConsoleTest, TwoRowWindowPromptsAfterEveryLine)
{
    const char* const lines[] = {"one", "two", "three"};
    interactive(2);
    script({enter, enter, esc});
    EXPECT_EQ(27, page_lines(lines, 3, 0x10, 1, 0));
    ASSERT_EQ(3, fake_groups_arrived());
    EXPECT_EQ(std::string(more_prompt), fake_screen_seen(0, 1));  // after "two"
    // Enter draws over the old prompt without clearing, so the row holds "three" and then the rest
    // of the prompt. The comparison is cut to the 5 characters written.
    EXPECT_EQ("three", trimmed(fake_screen_seen(1, 0)).substr(0, 5));
    // Cut to 24, the length of the end prompt, because the longer page prompt may show behind it.
    EXPECT_EQ(std::string(end_prompt), trimmed(fake_screen_seen(2, 0)).substr(0, 24));
}

TEST_F(ConsoleTest, OneLineListingHasOnlyTheEndPrompt)
{
    const char* const one[] = {"only line"};
    interactive(25);
    script({esc});
    EXPECT_EQ(27, page_lines(one, 1, 0x10, 1, 1));
    EXPECT_STREQ("only line", fake_screen_seen(0, 0));
    EXPECT_EQ(std::string(end_prompt), fake_screen_seen(0, 1));
    EXPECT_EQ(std::string::npos, output().find(more_prompt));
}

// A null list and a list whose first entry is null are both refused before the screen is cleared,
// so what the user had on it survives.
TEST_F(ConsoleTest, NullListingDrawsNothing)
{
    const char* const null_first[] = {nullptr, "second"};
    interactive(25);
    EXPECT_EQ(0, page_lines(nullptr, 5, 0x10, 1, 1));
    EXPECT_EQ(0, page_lines(null_first, 2, 0x10, 1, 1));
    EXPECT_EQ("", output());
    EXPECT_STREQ("", fake_console_log());  // not even cleared
    EXPECT_EQ(0, fake_groups_arrived());
}

TEST_F(ConsoleTest, UnpagedListingClearsDrawsAllAndAsksNothing)
{
    interactive(25);
    EXPECT_EQ(0, page_lines(help_line_list(), help_line_count, 0x10, 0, 1));
    EXPECT_EQ(0, fake_groups_arrived());
    // The 25 characters compared cover the clear in the normal attribute followed by the switch to
    // the bar's attribute.
    EXPECT_EQ(0, strncmp(fake_console_log(), "[attr 07][clear][attr 1F]", 25)) << fake_console_log();
    // Both prompts begin with these three characters, so one search rules out either.
    EXPECT_EQ(std::string::npos, output().find("-- "));
    EXPECT_EQ(trimmed(help_lines[153]), fake_screen_row(23));  // scrolled: the last line above the cursor
}

struct bar_case {
    int attribute, highlight_first;
    const char* log_start;
};

TEST_F(ConsoleTest, BarAttribute)
{
    // A plain background gains a bright white foreground, 0x10 becoming 0x1F and 0x40 becoming
    // 0x4F. With the intensity bit 0x80 set, as in 0x90, nothing is added. With the highlight off,
    // the first line follows the clear with no attribute change.
    const bar_case cases[] = {
        {0x10, 1, "[attr 07][clear][attr 1F]"},
        {0x40, 1, "[attr 07][clear][attr 4F]"},
        {0x90, 1, "[attr 07][clear][attr 90]"},  // an intense background is used as given
        {0x10, 0, "[attr 07][clear]first\nsecond\n"},
    };
    const char* const lines[] = {"first", "second"};
    for (const bar_case& c : cases) {
        out_flush();
        fake_reset();
        fake_set_console(25, 80);
        page_lines(lines, 2, c.attribute, 0, c.highlight_first);
        EXPECT_EQ(0, strncmp(fake_console_log(), c.log_start, strlen(c.log_start))) << fake_console_log();
    }
}

// Without a console the height counts as 24 and the prompts go into the
// output; the final Esc writes a carriage return and 79 blanks.
TEST_F(ConsoleTest, RedirectedOutputIsListedWholeEvenWithAKeyboard)
{
    // Into a file or a pipe: no prompt in the text and no key waited for,
    // though a keyboard is at hand.
    fake_set_keyboard(1);
    // This key is bait: a pager that did prompt would take it and return 27 instead of 0.
    script({esc});
    EXPECT_EQ(0, page_help());
    EXPECT_EQ(unpaged_help(), output());
    EXPECT_EQ(0, fake_groups_arrived());
}

TEST_F(ConsoleTest, HelpWithoutKeyboardIsListedOnceByteForByte)
{
    // Drovek.exe ends the bar CR LF and every other line CR CR LF, as
    // batch files have always read it; drovek ends every line LF.
    for (const char* line_end : {"\r\n", "\n"}) {
        out_flush();
        fake_reset();
        fake_set_line_end(line_end);
        show_help();
        EXPECT_EQ(unpaged_help(line_end), output()) << line_end[0];
    }
}

// The title must be the last entry in the log, so it is set after the pager has returned. The 14
// is the length of the expected entry.
TEST_F(ConsoleTest, HelpOnAConsoleEndsWithTheTitle)
{
    interactive(25);
    script({esc});
    show_help();
    std::string log(fake_console_log());
    EXPECT_EQ("[title Drovek]", log.substr(log.size() - 14));
}

// ---- The help text --------------------------------------------------------------

TEST(HelpText, Has154LinesOfAtMost79Characters)
{
    // A line of 80 characters would fill an 80-column row and wrap, taking two rows and breaking
    // the one-row-per-line count behind the page size.
    for (int i = 0; i < help_line_count; i++) {
        // Stops the test at a null entry, because strlen on the next line would read through it.
        ASSERT_NE(nullptr, help_lines[i]) << i;
        EXPECT_LE(strlen(help_lines[i]), 79u) << i;
    }
    EXPECT_EQ(0, strncmp(help_lines[0], "           Drovek v1.07 ", 24));
    // The prefix compared above is 24 characters long, so index 24 is the first one after it and
    // must already be text.
    EXPECT_NE(' ', help_lines[0][24]);
    EXPECT_EQ(' ', help_lines[7][0]);
    EXPECT_NE(' ', help_lines[7][1]);
}

struct help_line_case {
    int index;
    const char* text;
};

TEST(HelpText, FixedLinesAreExact)
{
    // Indexes count from 0. The text is compared to the last character, blanks and spelling
    // included, so a change of wording in the help has to be made here too. Raw strings keep
    // backslashes and quotes as they appear on screen.
    const help_line_case cases[] = {
        {1, ""},
        {2, " Checks the amount of free disk space for a given drive in various ways"},
        {11, R"( Drovek.exe val [B|Kb|Mb|Gb|Tb|Pb] [free|on|in|drive] x:[\path] [switches])"},
        {28, R"( Drovek.exe 20496 Kb ON \\?\E:)"},
        {36, R"( Drovek.exe \\server\share)"},
        {39, " Where the following arguments are: "},  // keeps its trailing blank
        {41, " value           Is a numeric value (integer or real number with decimal point)"},
        {48, R"(                 UNC drive spec may be a full path as "\\?\x:\path\")"},
        {67, "                 May be used for CSV/Excel comaptible log analysis"},
        {108, R"(                 Drovek \path /s | unitmill.exe /gb)"},
        {114, R"( FOR /F "tokens=*" %%i in ('Drovek.exe c:\path') DO SET BYTESFREE=%%i)"},
        {120, R"( FOR /F "tokens=*" %%i in ('Drovek.exe c:\path /all ') DO SET STATS=%%i)"},
        {128, " 255             No, the space required is not available on that drive"},
        {131, " -----------------------------------------------------"},
        {148, " ECHO An unexpected error occured"},
        {150, " -----------------------------------------------------"},
        {151, ""},
        {153, ""},
    };
    for (const help_line_case& c : cases)
        EXPECT_STREQ(c.text, help_lines[c.index]) << c.index;
}

}  // namespace
