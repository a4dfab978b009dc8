// The UTF-8/UTF-16 conversions and the long-path rule of the Windows layer,
// run on every system: they make no system call.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "platform/win32/utf16.h"

namespace {

// Takes the count from the caller and does not stop at a zero, so it can read output that is
// measured only by its count, as the display conversion's is here. The cast through uint16_t keeps
// 16 bits whatever the width and sign of utf16_unit.
std::u16string as_u16(const utf16_unit* text, size_t n)
{
    std::u16string result;
    for (size_t i = 0; i < n; i++)
        result += (char16_t)(uint16_t)text[i];
    return result;
}

// The terminator is the only bound: a buffer without a zero unit would be read past its end.
std::u16string terminated_u16(const utf16_unit* text)
{
    size_t n = 0;
    while (text[n] != 0)
        n++;
    return as_u16(text, n);
}

// The result is one unit longer than the text, for the terminator; an empty text gives a single
// zero. The pointer from data() lasts only as long as the vector, so a temporary serves only
// within the call it is passed to.
std::vector<utf16_unit> units_of(const std::u16string& text)
{
    std::vector<utf16_unit> units;
    for (char16_t c : text)
        units.push_back((utf16_unit)c);
    units.push_back(0);
    return units;
}

// Both texts end at their first zero, so no row can hold U+0000 itself.
struct pair_case {
    const char* utf8;
    const char16_t* utf16;
};

// Each encoding length at its edges, and the scripts users name files in.
const pair_case well_formed[] = {
    {"", u""},
    {"C:\\data\\x y.txt", u"C:\\data\\x y.txt"},
    {"\xc2\x80", u"\u0080"},
    {"\xdf\xbf", u"\u07ff"},
    {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", u"\u041f\u0440\u0438\u0432\u0435\u0442"},
    {"\xe0\xa0\x80", u"\u0800"},
    {"\xed\x9f\xbf", u"\ud7ff"},
    {"\xee\x80\x80", u"\ue000"},
    {"\xef\xbf\xbf", u"\uffff"},
    {"\xe4\xb8\xad\xe6\x96\x87", u"\u4e2d\u6587"},
    {"\xf0\x90\x80\x80", u"\xd800\xdc00"},
    {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
    {"\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},
    {"a\xf0\x9f\x98\x80z", u"a\xd83d\xde00z"},
};

TEST(Utf16, WellFormedTextsConvertBothWays)
{
    for (const pair_case& c : well_formed) {
        utf16_unit wide[64];
        // Starts at a wrong value, so that a conversion that never wrote its count would fail,
        // even for the empty text, whose right count is 0.
        size_t units = 99;
        ASSERT_EQ(utf_ok, utf8_to_utf16(c.utf8, wide, 64, &units)) << c.utf8;
        EXPECT_EQ(std::u16string(c.utf16), as_u16(wide, units)) << c.utf8;
        // The count leaves out the terminator, which must stand right after the last unit; the way
        // back below reads up to it.
        EXPECT_EQ(0, (int)wide[units]);
        char narrow[64];
        size_t bytes = 99;
        ASSERT_EQ(utf_ok, utf16_to_utf8(wide, narrow, sizeof narrow, &bytes)) << c.utf8;
        EXPECT_EQ(strlen(c.utf8), bytes);
        EXPECT_STREQ(c.utf8, narrow);
    }
}

// Overlong forms, surrogates, values past U+10FFFF, cut sequences, lone
// continuation bytes and bytes that never occur.
const char* const ill_formed[] = {
    "\xc0\xaf",         "\xc1\xbf",         "\xe0\x80\xaf",     "\xe0\x9f\xbf",
    "\xf0\x80\x80\xaf", "\xf0\x8f\xbf\xbf", "\xe4\xb8",         "a\xe4",
    "\xf0\x9f\x98",     "\xf0\x9f\x98z",    "\x80",             "ab\xbfzz",
    "\xed\xa0\x80",     "\xed\xbf\xbf",     "\xed\xa0\xbd\xed\xb8\x80",
    "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf8\x88\x80\x80\x80",
    "\xfe",             "\xff",             "ok/\xd0",
};

TEST(Utf16, IllFormedUtf8IsRefusedAndNothingIsLeft)
{
    for (const char* text : ill_formed) {
        utf16_unit wide[16];
        for (utf16_unit& unit : wide)
            unit = 'x';
        size_t units = 99;
        // The size given is 15 of the 16 units, so wide[15] lies just outside and must keep its
        // 'x'. Texts such as "ok/\xd0" go wrong only after good characters, so a zero in wide[0]
        // shows that units already converted do not remain as a text. The count stays at 99: a
        // refusal does not write it.
        EXPECT_EQ(utf_invalid, utf8_to_utf16(text, wide, 15, &units)) << text;
        EXPECT_EQ(0, (int)wide[0]) << text;
        EXPECT_EQ('x', (int)wide[15]) << text;
        EXPECT_EQ(99u, units);
    }
}

// The result is the number of bytes the character takes, 0 when more bytes could still complete
// it, and -1 when none could. The display conversion depends on this difference: it waits for the
// one and replaces the other.
TEST(Utf16, DecodeTellsAnIncompleteStartFromAnIllFormedOne)
{
    uint32_t code = 0;
    EXPECT_EQ(0, utf8_decode("\xe4\xb8", 2, &code));
    EXPECT_EQ(0, utf8_decode("\xf0", 1, &code));
    EXPECT_EQ(-1, utf8_decode("\xe0\x80", 2, &code));  // overlong shows at its second byte
    EXPECT_EQ(-1, utf8_decode("\xed\xa0", 2, &code));  // so does a surrogate
    EXPECT_EQ(-1, utf8_decode("\xf4\x90", 2, &code));  // and a value past U+10FFFF
    EXPECT_EQ(3, utf8_decode("\xe4\xb8\xad", 3, &code));
    // The three bytes carry 4, 0x38 and 0x2d: 0x4000 + 0xe00 + 0x2d = 0x4e2d.
    EXPECT_EQ(0x4e2du, code);
}

// Kept apart from pair_case because these rows hold one way only: the replacement character does
// not turn back into the surrogate it stands for.
struct unpaired_case {
    const char16_t* utf16;
    const char* utf8;
};

TEST(Utf16, UnpairedSurrogatesBecomeTheReplacementCharacter)
{
    // Each unpaired half gives its own three bytes, ef bf bd. In the last row the first d83d is
    // replaced alone, and the second must still be free to pair with de00.
    const unpaired_case cases[] = {
        {u"a\xd800z", "a\xef\xbf\xbdz"},
        {u"\xdc00", "\xef\xbf\xbd"},
        {u"x\xd83d", "x\xef\xbf\xbd"},
        {u"\xde00\xd83d", "\xef\xbf\xbd\xef\xbf\xbd"},
        {u"\xd83d\xd83d\xde00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
    };
    for (const unpaired_case& c : cases) {
        std::vector<utf16_unit> wide = units_of(c.utf16);
        char narrow[32];
        size_t bytes = 0;
        ASSERT_EQ(utf_ok, utf16_to_utf8(wide.data(), narrow, sizeof narrow, &bytes));
        EXPECT_STREQ(c.utf8, narrow);
    }
}

// At exactly the room needed a text converts; one unit or byte less and
// the status says so, the buffer is left empty and nothing lies past it.
TEST(Utf16, BufferEdges)
{
    const pair_case cases[] = {
        {"abc", u"abc"},
        {"\xd0\x96x", u"\u0416x"},
        {"\xe4\xb8\xad", u"\u4e2d"},
        {"a\xf0\x9f\x98\x80", u"a\xd83d\xde00"},
        {"", u""},
    };
    for (const pair_case& c : cases) {
        // One more for the terminator: "a" and a surrogate pair need 1 + 2 + 1 = 4 units, and on
        // the way back 1 + 4 + 1 = 6 bytes.
        size_t units_needed = std::u16string(c.utf16).size() + 1;
        utf16_unit wide[16];
        for (size_t size = units_needed - 1; size <= units_needed; size++) {
            // Filled anew for each size, so that what the shorter try wrote cannot satisfy the
            // checks of the exact one.
            for (utf16_unit& unit : wide)
                unit = 'x';
            size_t units = 0;
            int status = utf8_to_utf16(c.utf8, wide, size, &units);
            if (size == units_needed) {
                EXPECT_EQ(utf_ok, status) << c.utf8;
                EXPECT_EQ(std::u16string(c.utf16), terminated_u16(wide));
            } else {
                EXPECT_EQ(utf_no_room, status) << c.utf8 << " in " << size;
                // The empty text is also tried with size 0, where there is no room even for a
                // terminator; the check of wide[size] below then demands that wide[0] is
                // untouched.
                if (size > 0) {
                    EXPECT_EQ(0, (int)wide[0]);
                }
            }
            EXPECT_EQ('x', (int)wide[size]) << c.utf8 << " in " << size;
        }

        std::vector<utf16_unit> source = units_of(c.utf16);
        size_t bytes_needed = strlen(c.utf8) + 1;
        char narrow[16];
        for (size_t size = bytes_needed - 1; size <= bytes_needed; size++) {
            memset(narrow, 'x', sizeof narrow);
            size_t bytes = 0;
            int status = utf16_to_utf8(source.data(), narrow, size, &bytes);
            EXPECT_EQ(size == bytes_needed ? utf_ok : utf_no_room, status) << c.utf8 << " in " << size;
            if (size > 0) {
                EXPECT_STREQ(size == bytes_needed ? c.utf8 : "", narrow);
            }
            EXPECT_EQ('x', narrow[size]);
        }
    }
}

// A stream may split a character between two writes: what a write leaves
// unused comes first in the next, and the whole reads as one conversion.
TEST(Utf16, DisplayConversionCarriesASplitCharacter)
{
    const std::string text = "\xd0\x96 \xe4\xb8\xad \xf0\x9f\x98\x80!";
    const std::u16string expected = u"\u0416 \u4e2d \xd83d\xde00!";
    // Includes both ends, where one of the two pieces is empty, and every place inside a
    // character. Split at 1, the first piece is the lone byte d0, which stays in pending until 96
    // joins it to make U+0416.
    for (size_t split = 0; split <= text.size(); split++) {
        std::u16string shown;
        std::string pending;
        for (const std::string& piece : {text.substr(0, split), text.substr(split)}) {
            pending += piece;
            size_t start = 0;
            for (;;) {
                // It must hold at least two units: a surrogate pair would never fit in one, and
                // the loop would stop with the character unused.
                utf16_unit out[3];  // small, so that a full buffer also stops the conversion
                size_t units = 0;
                size_t used = utf8_to_utf16_display(pending.data() + start, pending.size() - start, out, 3, &units);
                shown += as_u16(out, units);
                start += used;
                // Nothing used means that pending is exhausted or holds only the start of a
                // character; a full buffer alone just leads to another round.
                if (used == 0)
                    break;
            }
            pending.erase(0, start);
        }
        EXPECT_EQ(expected, shown) << "split at " << split;
        EXPECT_EQ("", pending);
    }
}

TEST(Utf16, DisplayConversionShowsIllFormedBytesAsReplacements)
{
    // c0 can begin no character, so af after it stands alone and is replaced too: three bad bytes
    // give three replacements. The length passed is 5, which leaves out the terminator.
    const char text[] = "a\xff\xc0\xafz";
    utf16_unit out[16];
    size_t units = 0;
    EXPECT_EQ(5u, utf8_to_utf16_display(text, 5, out, 16, &units));
    EXPECT_EQ(std::u16string(u"a\ufffd\ufffd\ufffdz"), as_u16(out, units));
    // An incomplete character at the end waits for the next piece.
    EXPECT_EQ(1u, utf8_to_utf16_display("a\xe4\xb8", 3, out, 16, &units));
    // The count still held 5 from the call before, so it must be set anew, not added to.
    EXPECT_EQ(std::u16string(u"a"), as_u16(out, units));
}

struct long_path_case {
    std::u16string full;
    std::u16string expected;
};

// The length counts the whole path, start included, and must not be less than the start's own: the
// subtraction is unsigned and would wrap.
std::u16string padded(const std::u16string& start, size_t length)
{
    return start + std::u16string(length - start.size(), u'd');
}

TEST(Utf16, LongPathsTakeTheVerbatimForm)
{
    const std::u16string drive = u"C:\\data\\";
    const std::u16string unc = u"\\\\server\\share\\";
    const long_path_case cases[] = {
        {padded(drive, 259), padded(drive, 259)},
        {padded(drive, 260), u"\\\\?\\" + padded(drive, 260)},
        {padded(drive, 261), u"\\\\?\\" + padded(drive, 261)},
        {padded(unc, 259), padded(unc, 259)},
        {padded(unc, 260), u"\\\\?\\UNC" + padded(unc, 260).substr(1)},
        {padded(u"\\\\?\\C:\\", 300), padded(u"\\\\?\\C:\\", 300)},
        {padded(u"\\\\.\\C:\\", 300), padded(u"\\\\.\\C:\\", 300)},
        {u"C:\\", u"C:\\"},
    };
    for (const long_path_case& c : cases) {
        std::vector<utf16_unit> full = units_of(c.full);
        // Room for the text, its terminator and one unit beyond, which must keep its 'x'.
        std::vector<utf16_unit> out(c.expected.size() + 2, (utf16_unit)'x');
        ASSERT_EQ(utf_ok, utf16_long_path_form(full.data(), out.data(), c.expected.size() + 1)) << c.full.size();
        EXPECT_EQ(c.expected, terminated_u16(out.data()));
        EXPECT_EQ('x', (int)out[c.expected.size() + 1]);
        // One unit short: refused, empty, nothing past the buffer.
        std::fill(out.begin(), out.end(), (utf16_unit)'x');
        ASSERT_EQ(utf_no_room, utf16_long_path_form(full.data(), out.data(), c.expected.size()));
        EXPECT_EQ(0, (int)out[0]);
        EXPECT_EQ('x', (int)out[c.expected.size()]);
    }
}

TEST(Utf16, VerbatimPathsAreRecognised)
{
    EXPECT_TRUE(utf16_is_verbatim(units_of(u"\\\\?\\C:\\x").data()));
    EXPECT_TRUE(utf16_is_verbatim(units_of(u"\\\\?\\UNC\\s\\x").data()));
    EXPECT_FALSE(utf16_is_verbatim(units_of(u"\\\\server\\share").data()));
    // Only three units long: the comparison must end at the terminator instead of reading on for a
    // fourth.
    EXPECT_FALSE(utf16_is_verbatim(units_of(u"\\\\?").data()));
    EXPECT_FALSE(utf16_is_verbatim(units_of(u"").data()));
}

}  // namespace
