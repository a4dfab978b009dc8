// Texts, rounding, rendering, grouping and reading amounts.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <charconv>
#include <limits>
#include <random>
#include <string>

#include "format/format.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan_value = std::numeric_limits<double>::quiet_NaN();

// ---- Texts ------------------------------------------------------------------

struct position_case {
    const char* text;
    char c;
    int last, first;
};

TEST(Text, CharacterPositions)
{
    const position_case cases[] = {
        {"a\\b\\c", '\\', 4, 2},
        {"abc", 'x', 0, 0},
        {"abc", '\0', 4, 0},  // the terminator counts for the last, never for the first
        {"", '\0', 1, 0},
        {"", 'a', 0, 0},
        {"1.5", '.', 2, 2},
        {"a.b.c", '.', 4, 2},
    };
    for (const position_case& c : cases) {
        EXPECT_EQ(c.last, last_char_pos(c.text, c.c)) << c.text;
        EXPECT_EQ(c.first, first_char_pos(c.text, c.c)) << c.text;
    }
    EXPECT_EQ(0, last_char_pos(nullptr, 'a'));
    EXPECT_EQ(0, first_char_pos(nullptr, 'a'));
}

TEST(Text, FindText)
{
    struct {
        const char *text, *pattern;
        int expected;
    } cases[] = {
        {"c:\\data", ":", 2}, {"aab", "ab", 2}, {"ab", "abc", 0}, {"abc", "", 0},
        {"", "a", 0},         {"abcabc", "ca", 3}, {"aaa", "aaaa", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, find_text(c.text, c.pattern)) << c.text << " / " << c.pattern;
    EXPECT_EQ(0, find_text(nullptr, "a"));
    EXPECT_EQ(0, find_text("a", nullptr));
}

TEST(Text, CopyAndAppend)
{
    char buffer[16];
    EXPECT_STREQ("abc", copy_text(buffer, "abcdef", 3));
    EXPECT_STREQ("ab", copy_text(buffer, "ab", 10));
    EXPECT_STREQ("", copy_text(buffer, "ab", 0));
    EXPECT_STREQ("", copy_text(buffer, "ab", -5));
    strcpy(buffer, "keep");
    EXPECT_STREQ("keep", copy_text(buffer, nullptr, 3));
    EXPECT_EQ(nullptr, copy_text(nullptr, "ab", 3));

    strcpy(buffer, "ab");
    append_text(buffer, "cdef", 2);
    EXPECT_STREQ("abcd", buffer);
    append_text(buffer, "xyz", 0);
    EXPECT_STREQ("abcd", buffer);
    append_text(buffer, nullptr, 3);
    EXPECT_STREQ("abcd", buffer);
    EXPECT_STREQ("abcd\\", append_char(buffer, '\\'));
}

TEST(Text, UpperAscii)
{
    EXPECT_EQ('Q', upper_ascii('q'));
    EXPECT_EQ('A', upper_ascii('a'));
    EXPECT_EQ('Z', upper_ascii('z'));
    for (int c : {'1', 'Q', '{', '`', '@'})
        EXPECT_EQ((char)c, upper_ascii((char)c));
    for (int c = 128; c < 256; c++)
        EXPECT_EQ((char)c, upper_ascii((char)c)) << c;
}

TEST(Text, SameTextIgnoringAsciiCase)
{
    struct {
        const char *a, *b;
        int same;
    } cases[] = {
        {"all", "ALL", 1}, {"Crlf", "cRLF", 1}, {"", "", 1},        {"al", "all", 0},
        {"alll", "all", 0}, {"a", "", 0},       {"", "a", 0},        {"\xc3\xa9", "\xc3\x89", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.same, same_text_nocase(c.a, c.b)) << c.a << " / " << c.b;
}

TEST(Text, Strip)
{
    struct {
        const char* text;
        char c;
        const char *leading, *trailing;
    } cases[] = {
        {"   12", ' ', "12", "   12"},
        {"12  ", ' ', "12  ", "12"},
        {"   ", ' ', "", ""},
        {"\\\\", '\\', "", ""},
        {"", ' ', "", ""},
        {" a b ", ' ', "a b ", " a b"},
    };
    for (const auto& c : cases) {
        char a[16], b[16];
        strcpy(a, c.text);
        strcpy(b, c.text);
        EXPECT_STREQ(c.leading, strip_leading(a, c.c)) << "[" << c.text << "]";
        EXPECT_STREQ(c.trailing, strip_trailing(b, c.c)) << "[" << c.text << "]";
    }
    EXPECT_EQ(nullptr, strip_trailing(nullptr, ' '));
}

TEST(Text, CopyUntil)
{
    struct {
        const char *src, *set;
        int count;
        const char* expected;
    } cases[] = {
        {"812.5", ".", 0, "812"}, {"123456", "", 3, "123"}, {".5", ".", 0, ""},
        {"123", ".", -1, ""},     {"abc", nullptr, 0, "abc"}, {"12.5", ".", 1, "1"},
        {"123", "", 3, "123"},    // the bound lands on the terminator
    };
    for (const auto& c : cases) {
        char dst[16];
        memset(dst, 'x', sizeof dst);
        EXPECT_STREQ(c.expected, copy_until(dst, c.src, c.set, c.count)) << c.src;
    }
    char edge[4];
    memset(edge, 'x', sizeof edge);
    copy_until(edge, "abcdef", "", 3);  // exactly count + 1 bytes of room
    EXPECT_STREQ("abc", edge);
}

// ---- Rendering --------------------------------------------------------------

struct render_case {
    double x;
    int decimals;
    const char* expected;
};

std::string rendered(double x, int decimals)
{
    char out[512];
    render_fixed(x, decimals, out, sizeof out);
    return out;
}

TEST(Render, HalfUpAtSeventeenDigits)
{
    const render_case cases[] = {
        {0.5, 0, "1"},        // glibc rounds this half to even: 0
        {2.5, 0, "3"},        // and this one to 2
        {1.5, 0, "2"},
        {-2.5, 0, "-3"},
        {1.03125, 4, "1.0313"},
        {0.125, 2, "0.13"},
        {1234567.891, 10, "1234567.8910000001"},  // 17 significant digits, then zeros
        {0.1, 20, "0.10000000000000001000"},
        {1e22, 0, "10000000000000000000000"},
        {123456789012345678.0, 0, "123456789012345680"},
        {0.0, 2, "0.00"},
        {0.0, 0, "0"},
        {999.6, 0, "1000"},
        {9.9999, 2, "10.00"},
        {0.0049, 2, "0.00"},
        {0.005, 2, "0.01"},
        {24.691357800000001, 2, "24.69"},
        {-0.0001, 2, "-0.00"},
        {1e-300, 3, "0.000"},
        {5e-324, 0, "0"},
{nan_value, 2, "nan"},
        {inf, 2, "inf"},
        {-inf, 0, "-inf"},
    };
    for (const render_case& c : cases)
        EXPECT_EQ(c.expected, rendered(c.x, c.decimals)) << c.x << " with " << c.decimals;
    EXPECT_EQ("17976931348623157" + std::string(292, '0'), rendered(1.7976931348623157e308, 0));
    EXPECT_EQ("-17976931348623157" + std::string(292, '0') + ".00", rendered(-1.7976931348623157e308, 2));
}

// x (positive) as the rule renders it, worked out from the C++ library's
// digits: its 17 significant digits rounded half up, then the last decimal
// shown rounded half up. 60 digits are exact for every test value but one
// whose 19th to 60th digits are all nines.
std::string by_the_rule(double x, int decimals)
{
    char text[80];
    std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, x, std::chars_format::scientific, 59);
    *r.ptr = '\0';  // to_chars ends nothing: the exponent is read up to here, not into what lies after it
    std::string digits;
    for (const char* p = text; p < r.ptr && *p != 'e'; p++)
        if (*p != '.')
            digits += *p;
    int point = atoi(strchr(text, 'e') + 1) + 1;  // digits before the decimal point
    auto round_at = [](std::string* d, size_t keep) {  // half up on the digit after keep
        int up = d->size() > keep && (*d)[keep] >= '5';
        d->resize(keep, '0');
        for (size_t i = keep; up && i-- > 0;) {
            up = (*d)[i] == '9';
            (*d)[i] = up ? '0' : (char)((*d)[i] + 1);
        }
        return up;
    };
    if (round_at(&digits, 17)) {
        digits = "1" + digits.substr(0, 16);
        point++;
    }
    std::string shown = point > 0 ? digits : std::string((size_t)(1 - point), '0') + digits;
    int integer = point > 0 ? point : 1;
    shown.resize(std::max(shown.size(), (size_t)(integer + decimals + 1)), '0');
    if (round_at(&shown, (size_t)(integer + decimals)))
        shown = "1" + shown, integer++;
    std::string out = shown.substr(0, (size_t)integer);
    size_t lead = out.find_first_not_of('0');
    out = lead == std::string::npos ? "0" : out.substr(lead);
    return decimals > 0 ? out + "." + shown.substr((size_t)integer, (size_t)decimals) : out;
}

// Every double renders as the rule says, whatever its size: those worked
// out with 128-bit integers (below 2^64, with a fraction of at most 120
// bits) and the others from their whole expansion, and the values that
// lie on a half at the last place kept.
TEST(Render, EveryKindOfValueAsTheRuleSays)
{
    std::mt19937_64 random(20261215);
    std::vector<double> values = {0.005, 0.125, 2.5, 99.995, 29.55, 74.462, 1023.9995, 18446744073709549568.0,
                                  ldexp(1, -120), ldexp(1, -121), ldexp(1, 63), ldexp(1, 64), ldexp(3, -122),
                                  0.0049999999999999999, 0.00499999999999999, 99.994999999999999, 99.99499999999,
                                  0.99999999999999989, 9.9999999999999982, 0.00099999999999999999, 1023.9994999999999};
    for (int i = 0; i < 20000; i++) {
        int exponent = (int)(random() % 220) - 140;  // 2^-140 to 2^80, across both ways
        double x = ldexp((double)(random() >> 11) / (double)(1ull << 53) + 0.5, exponent);
        values.push_back(x);
        values.push_back(round(x * 1000) / 1000);  // a figure of a few decimals, as amounts and shares are
    }
    for (double x : values)
        for (int decimals : {0, 2, 3, 6})
            ASSERT_EQ(by_the_rule(x, decimals), rendered(x, decimals)) << std::hexfloat << x << " with " << decimals;
}

// A text that does not fit is cut to what fits, and said so; one that fits
// exactly, its terminator in the last byte, is whole. Nothing is written
// past size.
TEST(Render, CutToTheBuffer)
{
    const std::string zeros(80, '0');
    const struct {
        double x;
        size_t size;
        std::string text;
        int result;
    } cases[] = {
        {1e308, 1, "", -1},
        {1e308, 2, "1", -1},
        {1e308, 5, "1000", -1},
        {1e308, 64, "1" + zeros.substr(0, 62), -1},
        {-1e308, 5, "-100", -1},
        {-1.7976931348623157e308, 64, "-17976931348623157" + zeros.substr(0, 45), -1},
        {0.5, 13, "0.5000000000", 0},  // exactly: 12 characters and the terminator
        {0.5, 12, "0.500000000", -1},  // one byte short
        {5e-324, 13, "0.0000000000", 0},
        {5e-324, 5, "0.00", -1},
        {nan_value, 4, "nan", 0},
        {nan_value, 3, "na", -1},
        {inf, 4, "inf", 0},
        {inf, 2, "i", -1},
        {-inf, 5, "-inf", 0},
        {-inf, 4, "-in", -1},
    };
    for (const auto& c : cases) {
        char out[80];
        memset(out, '#', sizeof out);
        EXPECT_EQ(c.result, render_fixed(c.x, 10, out, c.size)) << c.x << " in " << c.size;
        EXPECT_EQ(c.text, std::string(out, strnlen(out, c.size))) << c.x << " in " << c.size;
        EXPECT_EQ('\0', out[c.text.size()]) << c.x << " in " << c.size;
        EXPECT_EQ('#', out[c.size]) << c.x << " in " << c.size;
    }
}

TEST(Format, ConversionsAndBounds)
{
    char out[64];
    EXPECT_EQ(0, format_text(out, sizeof out, "%i|%s|%c|%lu|%lld", -42, "ab", 'Z', 7ul, -9223372036854775807LL - 1));
    EXPECT_STREQ("-42|ab|Z|7|-9223372036854775808", out);
    format_text(out, sizeof out, "[%-6s][%10.f][%.0f][%f][%5s][%%]", "ab", 2.5, 0.5, 1.5, "x");
    EXPECT_STREQ("[ab    ][         3][1][1.500000][    x][%]", out);
    char small[6];
    memset(small, '#', sizeof small);
    EXPECT_EQ(-1, format_text(small, 5, "%s", "abcdefgh"));
    EXPECT_STREQ("abcd", small);
    EXPECT_EQ('#', small[5]);
}

// Every count of digits, and the edges where one more digit begins.
TEST(Format, UnsignedTextOfEveryLength)
{
    unsigned long long value = 1;
    for (int digits = 1; digits <= 20; digits++, value *= 10) {
        for (unsigned long long v : {value - 1, value, value + 1, value * 9 / 10 * 10 + value / 10 * 7}) {
            char out[24];
            memset(out, '#', sizeof out);
            size_t n = unsigned_text(v, out);
            EXPECT_EQ(std::to_string(v), std::string(out, n)) << v;
            EXPECT_EQ('#', out[n]) << v;
        }
    }
    char out[24];
    EXPECT_EQ("18446744073709551615", std::string(out, unsigned_text(~0ull, out)));
}

// ---- Rounding and numbers ------------------------------------------------------

TEST(Number, RoundPlaces)
{
    struct {
        double x;
        int places;
        double expected;
    } cases[] = {
        {2.0005, 3, 2.001}, {1.5, 0, 2.0},  {-1.5, 0, -1.0}, {2.5, -1, 3.0},
        {1.005, 2, 1.0},  // 1.005 * 100 is 100.49999999999999 as a double
        {1.5, 3, 1.5},      {0.0, 2, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, round_places(c.x, (int16_t)c.places)) << c.x << " " << c.places;
}

TEST(Number, PlainNumber)
{
    struct {
        double x;
        const char* expected;
    } cases[] = {
        {2048.0, "2048"},
        {0.5, "0.500000"},
        {-3.0, "-3"},
        {1234567.891, "1234567.891000"},
        {1e62, "100000000000000000000000000000000000000000000000000000000000000"},
        {1e63, "1.0000000000000001e+63"},  // 64 digits would not fit: exponent form
        {-1e62, "-1.0000000000000000e+62"},
        {1e308, "1.0000000000000000e+308"},
        {nan_value, "nan"},
        {-inf, "-inf"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.expected, plain_number(c.x)) << c.x;
}

TEST(Number, GroupDigits)
{
    struct {
        const char* text;
        int places, group_size;
        const char* expected;
    } cases[] = {
        {"1234567.891000", 3, 3, "1,234,567.891"},
        {"2048", 3, 3, "2,048"},
        {"0.500000", 3, 3, "0.500"},
        {"999.250000", 3, 3, "999.250"},
        {"12", 3, 3, "12"},
        {"123", 3, 3, "123"},
        {"1234", 3, 3, "1,234"},
        {"-123456", 3, 3, "-123,456"},  // no separator after the sign
        {"-1234567", 3, 3, "-1,234,567"},
        {"1234567.5", 4, 3, "1,234,567.5"},
        {"", 3, 3, ""},
        {"   ", 3, 3, ""},
        {"1234", 3, 0, ""},
        {"12345", 0, 2, "1,23,45"},
        {"123.4567", 2, 3, "123.45"},
        {"123.4", 0, 3, "123."},
    };
    for (const auto& c : cases) {
        const char* result = group_digits(c.text, c.places, ',', c.group_size);
        ASSERT_NE(nullptr, result) << c.text;
        EXPECT_STREQ(c.expected, result) << c.text;
    }
}

TEST(Number, GroupDigitsLimit)
{
    std::string digits75(75, '9'), digits76(76, '9');
    const char* grouped = group_digits(digits75.c_str(), 3, ',', 3);
    ASSERT_NE(nullptr, grouped);
    EXPECT_EQ(99u, strlen(grouped));
    EXPECT_EQ(nullptr, group_digits(digits76.c_str(), 3, ',', 3));
    // A text far beyond every buffer is cut at the buffers, never overrun.
    std::string huge = std::string(300, '1') + "." + std::string(300, '2');
    EXPECT_EQ(nullptr, group_digits(huge.c_str(), 3, ',', 3));
    std::string fraction = "1." + std::string(600, '2');
    const char* cut = group_digits(fraction.c_str(), 400, ',', 3);
    ASSERT_NE(nullptr, cut);
    EXPECT_EQ(256u, strlen(cut));
}

TEST(Number, FormatNumberTable)
{
    struct {
        double x;
        const char *p0, *p2, *p3, *p5;
    } cases[] = {
        {0, "0", "0.00", "0.000", "0.00000"},
        {999, "999", "999.00", "999.000", "999.00000"},
        {999.6, "1,000", "999.60", "999.600", "999.60000"},
        {2.999, "3", "2.99", "2.999", "2.99900"},
        {123456, "123,456", "123,456.00", "123,456.000", "123,456.00000"},
        {1234567.891, "1,234,568", "1,234,567.89", "1,234,567.891", "1,234,567.89100"},
        {-123456, "-123,456", "-123,456.00", "-123,456.000", "-123,456.00000"},
        {1099511627776.0, "1,099,511,627,776", "1,099,511,627,776.00", "1,099,511,627,776.000",
         "1,099,511,627,776.00000"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.p0, format_number(c.x, 0, ',', 3)) << c.x;
        EXPECT_STREQ(c.p2, format_number(c.x, 2, ',', 3)) << c.x;
        EXPECT_STREQ(c.p3, format_number(c.x, 3, ',', 3)) << c.x;
        EXPECT_STREQ(c.p5, format_number(c.x, 5, ',', 3)) << c.x;
    }
    EXPECT_STREQ("1.0000000000", format_number(1.0, 12, ',', 3));  // ten decimals at most
    EXPECT_STREQ("0", format_number(0.4, -3, ',', 3));
}

TEST(Number, FormatNumberExtremesStayBounded)
{
    for (double x : {1e308, -1e308, nan_value, inf, -inf, 1e-308}) {
        for (int places : {0, 2, 5}) {
            const char* text = format_number(x, (int16_t)places, ',', 3);
            ASSERT_NE(nullptr, text) << x;
            EXPECT_LE(strlen(text), 41u) << x;  // 31 characters grouped
        }
    }
    EXPECT_STREQ("inf", format_number(inf, 2, ',', 3));
    EXPECT_STREQ("-inf", format_number(-inf, 0, ',', 3));
}

// ---- Reading amounts -------------------------------------------------------------

TEST(Amount, Grammar)
{
    struct {
        const char* text;
        double expected;
    } cases[] = {
        {"100", 100},          {"  \t42", 42},        {"+7", 7},
        {"-5", -5},            {"12abc", 12},         {".5", 0.5},
        {"5.", 5},             {"1e3", 1000},         {"1E+3", 1000},
        {"2.5e-1", 0.25},      {"1e", 1},             {"1e+", 1},
        {"abc", 0},            {"", 0},               {".", 0},
        {"nan", 0},            {"inf", 0},            {"infinity", 0},
        {"0x10", 0},           {"1,5", 1},            {"1e-400", 0},
        {"0.1", 0.1},          {"3.2", 3.2},          {"000123.4500", 123.45},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"109951162777600", 109951162777600.0},
        {"0.000000000000000000000000000001", 1e-30},
        {"1e99999999999999999999", inf},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, read_amount(c.text)) << c.text;
    EXPECT_TRUE(isinf(read_amount("1e400")));
    EXPECT_TRUE(read_amount("-1e400") < 0 && isinf(read_amount("-1e400")));
}

TEST(Amount, LongDigitStringsRoundCorrectly)
{
    // 0.1 written out with 1000 digits of zeros and a tail still reads as 0.1.
    std::string text = "0.1" + std::string(1000, '0') + "1";
    EXPECT_EQ(0.1, read_amount(text.c_str()));
    std::string big = "1" + std::string(400, '0');
    EXPECT_TRUE(isinf(read_amount(big.c_str())));
    std::string many = std::string(5000, '9') + "e-4990";
    EXPECT_EQ(1e10, read_amount(many.c_str()));
}

TEST(Number, SharesInExactArithmetic)
{
    struct {
        uint64_t part, whole, ceiling;
    } rows[] = {
        {7, 100, 7},            // 7 / 100 * 100 is 7.000000000000001 as a double
        {28672, 409600, 7},
        {28673, 409600, 8},     // a true fraction still rounds up
        {0, 5, 0},
        {5, 5, 100},
        {1, 20000, 1},
        {UINT64_MAX, UINT64_MAX, 100},  // 100 × part needs more than 64 bits
        {1ULL << 63, 0 - 4096ULL, 51},
        {(0 - 4096ULL) / 2, 0 - 4096ULL, 50},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.ceiling, share_percent_ceiling(r.part, r.whole)) << r.part << " of " << r.whole;
    EXPECT_EQ(50.0, share_percent(1ULL << 63, UINT64_MAX));  // no sign trouble past 2^63
}

TEST(Number, CountsAreHeldBelow2To63)
{
    EXPECT_EQ(0, held_count(0));
    EXPECT_EQ(INT64_MAX, held_count((uint64_t)INT64_MAX));
    EXPECT_EQ(INT64_MAX, held_count(1ULL << 63));
    EXPECT_EQ(INT64_MAX, held_count(UINT64_MAX));
}

// Shell wildcards as /OMIT and /ONLY take them, matched against a whole
// mount point: '*' runs over separators too, a class may be negated or hold
// ranges, and a '[' with no ']' stands for itself.
TEST(Text, WildcardsMatchWholeTexts)
{
    struct {
        const char* pattern;
        const char* text;
        int fold_case;
        int matches;
    } rows[] = {
        {"/snap/*", "/snap/core/123", 0, 1},
        {"/snap/*", "/snap", 0, 0},
        {"/snap*", "/snap", 0, 1},
        {"/snap/*", "/snapshots/x", 0, 0},
        {"*/noinodes", "/srv/noinodes", 0, 1},
        {"/srv/v?at", "/srv/vfat", 0, 1},
        {"/srv/v?at", "/srv/vat", 0, 0},
        {"/srv/[fn]*", "/srv/full", 0, 1},
        {"/srv/[fn]*", "/srv/small", 0, 0},
        {"/srv/[!fn]*", "/srv/small", 0, 1},
        {"/srv/[^fn]*", "/srv/full", 0, 0},
        {"/d[0-9]", "/d7", 0, 1},
        {"/d[0-9]", "/dx", 0, 0},
        {"/d[]]", "/d]", 0, 1},
        {"/d[", "/d[", 0, 1},
        {"C:\\*", "c:\\data", 1, 1},
        {"C:\\*", "c:\\data", 0, 0},
        {"/SRV/[A-C]", "/srv/b", 1, 1},
        {"*a*b*c", "xaybzc", 0, 1},
        {"*a*b*c", "xaybzcd", 0, 0},
        {"**", "", 0, 1},
        {"?", "", 0, 0},
        {"", "", 0, 1},
        {"", "x", 0, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.matches, wildcard_match(row.pattern, strlen(row.pattern), row.text, row.fold_case))
            << row.pattern << " ~ " << row.text;
    // A pattern is its length's bytes, as a comma list hands it over.
    EXPECT_EQ(1, wildcard_match("/a,/b", 2, "/a", 0));
}

}  // namespace

// ---- What the listing writes -------------------------------------------------------

// As df -h writes sizes: rounded up, one decimal below 10, and a unit
// reached by rounding written as 1.0 of the next.
TEST(Human, SizesAsDfWritesThem)
{
    struct {
        uint64_t bytes;
        const char* text;
    } rows[] = {
        {0, "0"},
        {1023, "1023"},
        {1024, "1.0K"},
        {1025, "1.1K"},                   // any remainder rounds up
        {4096, "4.0K"},
        {10239, "10K"},                   // 9.999 rounds up to the next whole
        {10240, "10K"},
        {10241, "11K"},
        {1023 * 1024, "1023K"},
        {1023 * 1024 + 1, "1.0M"},        // 1023.001 K reaches 1024 K
        {10485760000ull, "9.8G"},         // 9.77 G
        {100ull << 30, "100G"},
        {(1ull << 63) - 1, "8.0E"},
        {UINT64_MAX, "16E"},
    };
    for (const auto& row : rows) {
        char out[8];
        size_t n = human_size(row.bytes, out);
        EXPECT_STREQ(row.text, out) << row.bytes;
        EXPECT_EQ(strlen(row.text), n) << row.bytes;
    }
}

TEST(Time, UtcTextOfSeconds)
{
    struct {
        int64_t seconds;
        const char* text;
    } rows[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1797597296, "2026-12-18T12:34:56Z"},
        {951782400, "2000-02-29T00:00:00Z"},   // a leap day of a year that divides by 400
        {4107542399, "2100-02-28T23:59:59Z"},  // 2100 has none
        {4107542400, "2100-03-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& row : rows) {
        char out[21];
        EXPECT_EQ(0, utc_text(row.seconds, out, sizeof out)) << row.seconds;
        EXPECT_STREQ(row.text, out) << row.seconds;
    }
    char short_room[20];
    EXPECT_EQ(-1, utc_text(0, short_room, sizeof short_room));
}

// Bytes that are no character stand for one replacement character as
// long as they start one (the longest such start), at least one byte.
TEST(Text, Utf8Characters)
{
    struct {
        const char* bytes;
        size_t length;
        uint32_t code;
    } rows[] = {
        {"A", 1, 'A'},
        {"\xc3\xa9x", 2, 0xe9},
        {"\xe2\x82\xac", 3, 0x20ac},
        {"\xf0\x9f\x98\x80", 4, 0x1f600},
        {"\xf4\x8f\xbf\xbf", 4, 0x10ffff},
        {"\xff", 1, utf8_invalid},
        {"\x80", 1, utf8_invalid},              // a continuation byte alone
        {"\xc0\xaf", 1, utf8_invalid},          // an overlong '/'
        {"\xe0\x80\xaf", 1, utf8_invalid},      // overlong in three bytes
        {"\xed\xa0\x80", 1, utf8_invalid},      // a surrogate
        {"\xf4\x90\x80\x80", 1, utf8_invalid},  // past U+10FFFF
        {"\xe2\x82", 2, utf8_invalid},          // cut short by the end
        {"\xe2\x82" "A", 2, utf8_invalid},      // cut short by another character
        {"\xf0\x9f\x98", 3, utf8_invalid},
    };
    for (const auto& row : rows) {
        uint32_t code = 0;
        EXPECT_EQ(row.length, utf8_character(row.bytes, &code)) << row.bytes;
        EXPECT_EQ(row.code, code) << row.bytes;
    }
}
