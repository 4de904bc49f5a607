/*
 * Checks how numbers turn into text and back under the decimal and thousand separators that
 * ScopedSeparators sets for the length of its scope. Reading is covered by cleanNumberText,
 * parseNumber and parseNumberOr, writing by formatNumber, and decimalsNeeded picks the decimal
 * count for a round trip. Most tests pass a table to checkReads or checkWrites, which set one
 * separator pair for the whole table and trace each row. The no-break space is shown as "<nbsp>"
 * so that failures can be read.
 */
#include "platform/errors.h"
#include "platform/locale.h"
#include "values/number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace porvik;

using porvik::ScopedSeparators;

namespace {

// A std::string rather than a char, so that "9" + NBSP + "600" joins strings; two literals cannot
// be joined with + alone.
const std::string NBSP = "\xA0";

// The two separator pairs the program meets: "." and ",", and "," with the no-break space.
struct Pair
{
    char decimal;
    char thousand;
};
constexpr Pair kPoint { '.', ',' };
// The second pair groups with the no-break space, so a comma never means both a decimal and a
// thousand separator.
constexpr Pair kComma { ',', '\xA0' };

// Replaces each no-break space byte with "<nbsp>" so that traces and failed comparisons show it,
// e.g. "9\xA0600" becomes "9<nbsp>600"; every other byte is copied unchanged.
std::string visible(const std::string &s)
{
    std::string out;
    for (char c : s)
        out += c == '\xA0' ? std::string("<nbsp>") : std::string(1, c);
    return out;
}

struct ReadCase
{
    std::string text;
    double expected;
};

// Reads every row with the same fallback def. The fallback is 7, so a text that is not a number is
// told apart from one that reads as 0.
void checkReads(Pair pair, const std::vector<ReadCase> &cases, double def)
{
    ScopedSeparators seps(pair.decimal, pair.thousand);
    for (const ReadCase &c : cases) {
        SCOPED_TRACE("text \"" + visible(c.text) + "\" with decimal '" + pair.decimal + "'");
        const double got = parseNumberOr(c.text, def);
        EXPECT_DOUBLE_EQ(got, c.expected);
        // -0 compares equal to 0, so the comparison above cannot catch a negative zero, e.g. from
        // "-" or "-.e5"; the sign bit is checked on its own.
        EXPECT_FALSE(std::signbit(got) && got == 0) << "negative zero";
    }
}

struct WriteCase
{
    double value;
    int decimals;
    std::string expected;
};

void checkWrites(Pair pair, const std::vector<WriteCase> &cases)
{
    ScopedSeparators seps(pair.decimal, pair.thousand);
    for (const WriteCase &c : cases) {
        SCOPED_TRACE("DoubleToStr(" + std::to_string(c.value) + ", " + std::to_string(c.decimals)
                     + ")");
        // Both sides pass through visible() so that a mismatch shows where the no-break spaces
        // are.
        EXPECT_EQ(visible(formatNumber(c.value, c.decimals)), visible(c.expected));
    }
}

} // namespace

// Only the current thousand separator, the no-break space and plain spaces are removed. Tabs,
// apostrophes and the other pair's grouping point stay, and under the comma pair the decimal comma
// stays.
TEST(NumberText, CleanStripsThousandSeparatorsAndBlanksOnly)
{
    {
        ScopedSeparators seps(kPoint.decimal, kPoint.thousand);
        EXPECT_EQ(cleanNumberText("1,234.5"), "1234.5");
        EXPECT_EQ(cleanNumberText("9" + NBSP + "600"), "9600");
        EXPECT_EQ(cleanNumberText(" 1 2\t3 "), "12\t3"); // tabs are not blanks
        EXPECT_EQ(cleanNumberText("1'000.5"), "1'000.5");
        EXPECT_EQ(cleanNumberText(""), "");
    }
    {
        ScopedSeparators seps(kComma.decimal, kComma.thousand);
        EXPECT_EQ(cleanNumberText("1" + NBSP + "234,5"), "1234,5");
        EXPECT_EQ(cleanNumberText("1.234,5"), "1.234,5");
        EXPECT_EQ(cleanNumberText(" - 1 , 5 "), "-1,5");
    }
}

// With "." as the decimal, a comma is always a thousand separator, so "1,5" reads as 15. A text
// that stops being a number reads as its longest valid beginning, e.g. "1.2.3" gives 1.2. An
// exponent too small for a double gives 0, and one too large gives the fallback.
TEST(NumberText, ReadsFixedFormWhenDecimalIsNotComma)
{
    const double def = 7;
    checkReads(kPoint,
               {
                   { "9,600", 9600 },
                   { "9" + NBSP + "600", 9600 },
                   { "9 600", 9600 },
                   { "1,5", 15 }, // the comma is taken for a thousand separator
                   { "12.5", 12.5 },
                   { "-2.25", -2.25 },
                   { "+.5", 0.5 },
                   { "5.", 5 },
                   { ".", 0 },
                   { "E5", 0 },
                   { "e5", 0 },
                   { "-.e5", 0 },
                   { "1e3", 1000 },
                   { "2.5E-3", 0.0025 },
                   { "1E+2", 100 },
                   { "1e-400", 0 }, // too small for a double: zero
                   { "0.1", 0.1 },
                   { "000123", 123 },
                   { "123456789012345678901234567890", 1.2345678901234568e29 },
                   { "1.7976931348623157e308", 1.7976931348623157e308 },
                   { "0.00000000000000000000000000000000000000001e41", 1 },
                   // not a number: the default
                   { "", def },
                   { "   ", def },
                   { NBSP + NBSP, def },
                   { "abc", def },
                   { "x12", def },
                   { "E", def },
                   { "E5x", def },
                   { "e+", def },
                   { "1E400", def },
                   { "-1E400", def },
                   { "1E99999999999999999999", def },
                   { "1E400x", def }, // its valid beginning does not fit either
                   // stops being a number after its first character: the value of the
                   // longest valid beginning
                   { "12x", 12 },
                   { "-5x", -5 },
                   { "1.5x", 1.5 },
                   { "-", 0 },
                   { "+", 0 },
                   { "-x", 0 },
                   { "1.5E", 1.5 },
                   { "1.5E+", 1.5 },
                   { "2E3x", 2000 },
                   { "1.2.3", 1.2 },
                   { "1.234,5", 1.2345 }, // comma stripped first
               },
               def);
    // parseNumber is the variant without a fallback: a text that is not a number reads as 0.
    EXPECT_EQ(parseNumber("abc"), 0);
    EXPECT_EQ(parseNumber(""), 0);
    EXPECT_EQ(parseNumber("12x"), 12);
}

// With the comma as decimal the reading is stricter. Trailing garbage ("12x", "1E5x") or a lone
// sign gives the fallback, where the point pair would read 12 or 0. An exponent marker with no
// digits ("1E") is still accepted.
TEST(NumberText, ReadsLocaleFormWhenDecimalIsComma)
{
    const double def = 7;
    checkReads(kComma,
               {
                   { "9" + NBSP + "600", 9600 },
                   { "1" + NBSP + "234" + NBSP + "567,89", 1234567.89 },
                   { "1 234,5", 1234.5 },
                   { "-2,25", -2.25 },
                   { ",", 0 },
                   { "1,", 1 },
                   { ",5", 0.5 },
                   { "-,5", -0.5 },
                   { "1E", 1 },
                   { "1E+", 1 },
                   { "1,5E2", 150 },
                   { "1,5e-2", 0.015 },
                   { "+3", 3 },
                   // not a number: the default
                   { "", def },
                   { "  ", def },
                   { "12.5", def },
                   { "1.234,5", def }, // only commas, no-break spaces and blanks go
                   { "E5", def },
                   { "-", def },
                   { "+", def },
                   { "12x", def },
                   { "1,5,5", def },
                   { "1E400", def },
                   { "1E5x", def },
               },
               def);
    ScopedSeparators seps(kComma.decimal, kComma.thousand);
    // A point is not this pair's decimal, so "12.5" is not a number and parseNumber gives 0.
    EXPECT_EQ(parseNumber("12.5"), 0);
}

// Halves round away from zero. A decimal count above 18 becomes 2, and a negative count becomes 0.
// At most 18 significant digits are written, so 0.1 at 18 decimals shows the double's error. From
// 19 integer digits on the form is scientific, with "E" and no "+": 1e18 gives "1E18".
TEST(NumberText, WritesWithPointAndComma)
{
    checkWrites(kPoint,
                {
                    { 1234567.891, 2, "1,234,567.89" },
                    { 9600, 0, "9,600" },
                    { 0.125, 2, "0.13" }, // halves away from zero
                    { 2.5, 0, "3" },
                    { -2.5, 0, "-3" },
                    { 0.375, 2, "0.38" },
                    { 3.14159, 2, "3.14" },
                    { 1.5, 19, "1.50" }, // a count above 18 gives 2 decimals
                    { 1.5, 18, "1.500000000000000000" },
                    { 1.5, -1, "2" },
                    { 1.5, INT_MIN, "2" },
                    { 0, 0, "0" },
                    { 0, 3, "0.000" },
                    { 999.5, 0, "1,000" }, // the carry makes a new group
                    { 9.9999, 2, "10.00" },
                    { 0.4, 0, "0" },
                    { -0.001, 2, "-0.00" }, // "-" for any negative value
                    { 1.005, 2, "1.00" }, // the double lies below 1.005
                    { 0.0005, 3, "0.001" },
                    { 0.1, 18, "0.100000000000000006" }, // 18 significant digits
                    { 1.0 / 3, 15, "0.333333333333333" },
                    { 123456, 0, "123,456" },
                    { 1234, 0, "1,234" },
                    { 123, 1, "123.0" },
                    { 123456789012345678.0, 0, "123,456,789,012,345,680" },
                    { 1e17, 1, "100,000,000,000,000,000.0" },
                    { 5e-324, 2, "0.00" },
                    // more than 18 integer digits: scientific
                    { 1e18, 0, "1E18" },
                    { 1e20, 0, "1E20" },
                    { 1.5e20, 2, "1.5E20" },
                    { -1e20, 0, "-1E20" },
                    { 1.7976931348623157e308, 0, "1.79769313486231571E308" },
                });
}

// The comma pair groups with no-break spaces and also writes its comma inside a scientific
// mantissa ("1,5E20").
TEST(NumberText, WritesWithCommaAndNoBreakSpace)
{
    checkWrites(kComma,
                {
                    { 1234567.891, 2, "1" + NBSP + "234" + NBSP + "567,89" },
                    { 9600, 0, "9" + NBSP + "600" },
                    { 0.125, 2, "0,13" },
                    { -2.5, 0, "-3" },
                    { 1.5, 19, "1,50" },
                    { 1.5e20, 0, "1,5E20" },
                    { 1e20, 0, "1E20" },
                });
}

// Formatting groups with the point here, but reading strips only commas, no-break spaces and
// blanks. "1.234,5" therefore does not read back and gives the fallback 7.
TEST(NumberText, GroupingByPointIsNotReadBack)
{
    ScopedSeparators seps(',', '.');
    EXPECT_EQ(formatNumber(1234.5, 1), "1.234,5");
    EXPECT_EQ(parseNumberOr("1.234,5", 7), 7);
}

TEST(NumberText, WrittenTextReadsBackUnderBothPairs)
{
    for (Pair pair : { kPoint, kComma }) {
        ScopedSeparators seps(pair.decimal, pair.thousand);
        for (double v : { 0.0, 1.0, 2.5, -2.25, 9600.0, 1234.5, 0.1, 1e-5, -1234567.125,
                          2147483647.0, 0.333333333333333 }) {
            SCOPED_TRACE(std::to_string(v) + " with decimal '" + pair.decimal + "'");
            // A whole value gets -1 from decimalsNeeded, which formatNumber writes with no
            // decimals, so integers come back exactly.
            const std::string text = formatNumber(v, decimalsNeeded(v));
            EXPECT_EQ(parseNumber(text), v) << visible(text);
        }
    }
}

// -1 means no fraction is left after rounding to 15 significant digits, so 0.1 + 0.2 needs just 1
// decimal. Below 0.0001 the count is the size of the decimal exponent and leaves out the
// mantissa's digits: 0.000015 (1.5E-5) gives 5, not 6. The results do not change with the
// separator pair.
TEST(NumberText, decimalsNeeded)
{
    const struct
    {
        double value;
        int expected;
    } cases[] = {
        { 3, -1 },
        { 9600, -1 },
        { 0, -1 },
        { 0.9999999999999999, -1 }, // the fraction rounds to 1 at 15 digits
        { 2.5, 1 },
        { 1.1, 1 },
        { -0.5, 1 },
        { 0.1 + 0.2, 1 },
        { -2.25, 2 },
        { 0.125, 3 },
        { 1.0 / 3, 15 },
        { 0.0001, 4 },
        { 0.00009999999999999999, 4 }, // rounds up to 0.0001: fixed notation
        { 0.00012, 5 },
        { 0.00005, 5 },
        { 0.000015, 5 },
        { 0.000099, 5 },
        { 2 + 1e-10, 10 },
        { 1e-20, 20 },
        { 5e-324, 324 },
        { 2147483647.5, 1 },
        { -2147483648.25, 2 },
    };
    for (Pair pair : { kPoint, kComma }) {
        ScopedSeparators seps(pair.decimal, pair.thousand);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(c.value) + " with decimal '" + pair.decimal + "'");
            EXPECT_EQ(decimalsNeeded(c.value), c.expected);
        }
    }
}

// The worked bounds: 2147483647.5 and -2147483648.25 pass in the test above, while 2147483648.0,
// -2147483649.0, infinities and NaN all raise InvalidOperation with this message.
TEST(NumberText, DecimalsNeededFailsOutsideThe32BitRange)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : { 3e9, -3e9, 2147483648.0, -2147483649.0, 1e300, inf, -inf,
                      std::numeric_limits<double>::quiet_NaN() }) {
        SCOPED_TRACE(v);
        try {
            decimalsNeeded(v);
            ADD_FAILURE() << "no error";
        } catch (const porvik::InvalidOperation &e) {
            EXPECT_STREQ(e.what(), "Invalid floating point operation");
        }
    }
}
