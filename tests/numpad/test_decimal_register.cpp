// The entry register: key sequences against the texts the keypad shows and the values it
// hands on, the calculator operations, the limits, and the two arithmetic failures.
#include "numpad/decimal_register.h"

#include "platform/errors.h"
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace porvik;

namespace {

// Keys: digits, '.' decimal point, '<' backspace that removes something, 'B' backspace that
// has nothing to remove, '~' sign change, '^' and 'v' step by +1 and -1.
void press(DecimalRegister &r, char key)
{
    switch (key) {
    case '.':
        r.decimalPoint();
        break;
    case '<':
        EXPECT_TRUE(r.backspace());
        break;
    case 'B':
        EXPECT_FALSE(r.backspace());
        break;
    case '~':
        r.toggleSign();
        break;
    case '^':
        r.increment(1);
        break;
    case 'v':
        r.increment(-1);
        break;
    default:
        // Any other character must be a digit; ASSERT returns only from press, so the rest of the
        // case still runs but the test fails.
        ASSERT_TRUE(key >= '0' && key <= '9') << key;
        r.addDigit(key - '0');
    }
}

// One row of the key table: the register is built from minDecimals, start and maxDecimals with
// limits of ±1e9, then the keys are pressed one by one.
struct KeyCase
{
    const char *name;
    int minDecimals;
    double start; // NAN: a cleared register
    int maxDecimals;
    const char *keys;
    std::vector<std::string> texts; // before the first key, then after each key
    // Compared with EXPECT_DOUBLE_EQ, so a value such as 1.123456 matches within a few units in
    // the last place.
    double value;
};

// Prints only the name, so a failing case shows by name and not as raw bytes.
std::ostream &operator<<(std::ostream &os, const KeyCase &c)
{
    return os << c.name;
}

class DecimalRegisterKeys : public testing::TestWithParam<KeyCase>
{
protected:
    // For every case '.' is the decimal point and ',' the group separator, as in the text 1,234.5.
    porvik::ScopedSeparators m_separators { '.', ',' };
};

TEST_P(DecimalRegisterKeys, ShowsEachStepAndEndsWithTheValue)
{
    const KeyCase &c = GetParam();
    // A NaN start cannot be passed as a value, so 0 is used and the register is cleared right
    // after.
    DecimalRegister r(c.minDecimals, std::isnan(c.start) ? 0 : c.start, -1e9, 1e9, c.maxDecimals);
    if (std::isnan(c.start))
        r.clear();
    const std::string keys = c.keys;
    // A table row with the wrong number of texts fails here, before any key is pressed.
    ASSERT_EQ(c.texts.size(), keys.size() + 1) << "case table";
    EXPECT_EQ(r.displayText(), c.texts[0]) << "before any key";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        press(r, keys[i]);
        EXPECT_EQ(r.displayText(), c.texts[i + 1]) << "after key " << i << " '" << keys[i] << "'";
    }
    EXPECT_DOUBLE_EQ(r.value(), c.value);
}

// NaN marks a cleared start; NaN never equals itself, so it is tested with std::isnan.
const double kCleared = NAN;

// Each case's name becomes its test name, so names must be unique identifiers. In
// FinishedThirdCutToMaxDecimals, 1/3 shows as 0.333333 with six decimals; the first '<' only makes
// it editable and changes no text, the second removes a digit, leaving 0.33333 as the value. In
// TypeThenEraseEverything nine keys give ten texts, and the final 'B' finds the register empty.
INSTANTIATE_TEST_SUITE_P(
    Sequences, DecimalRegisterKeys,
    testing::Values(
        KeyCase { "TypeThenEraseEverything",
                  0,
                  kCleared,
                  6,
                  "12.5<<<<B",
                  { "", "1", "12", "12.", "12.5", "12.", "12", "1", "", "" },
                  0 },
        KeyCase { "ThousandsGrouped",
                  0,
                  kCleared,
                  6,
                  "1234.5",
                  { "", "1", "12", "123", "1,234", "1,234.", "1,234.5" },
                  1234.5 },
        KeyCase {
            "SeventhDecimalIgnored",
            0,
            kCleared,
            6,
            "1.1234567",
            { "", "1", "1.", "1.1", "1.12", "1.123", "1.1234", "1.12345", "1.123456", "1.123456" },
            1.123456 },
        KeyCase {
            "PointRefusedWithoutDecimals", 0, kCleared, 0, "5.3", { "", "5", "5", "53" }, 53 },
        KeyCase { "TrailingZeroShownThenRemoved",
                  0,
                  kCleared,
                  6,
                  "1.70<<",
                  { "", "1", "1.", "1.7", "1.70", "1.7", "1." },
                  1 },
        KeyCase { "ZeroPointSeventy",
                  0,
                  kCleared,
                  6,
                  "0.70<",
                  { "", "0", "0.", "0.7", "0.70", "0.7" },
                  0.7 },
        KeyCase { "PendingMinusThenDigit", 0, kCleared, 6, "~5", { "", "-", "-5" }, -5 },
        KeyCase {
            "PendingMinusErased", 0, kCleared, 6, "~5<<B", { "", "-", "-5", "-", "", "" }, 0 },
        KeyCase { "MinusZeroEmptiesAtOnce", 0, kCleared, 6, "~0<", { "", "-", "-0", "" }, 0 },
        KeyCase { "MinusZeroThenSeven", 0, kCleared, 6, "~07", { "", "-", "-0", "-7" }, -7 },
        KeyCase { "NegativeDecimalsCutTowardZero",
                  0,
                  kCleared,
                  6,
                  "~0.35<",
                  { "", "-", "-0", "-0.", "-0.3", "-0.35", "-0.3" },
                  -0.3 },
        KeyCase { "NegativeHalfKeepsPendingMinus",
                  0,
                  kCleared,
                  6,
                  "~0.5<<<",
                  { "", "-", "-0", "-0.", "-0.5", "-0.", "-0", "" },
                  0 },
        KeyCase { "FinishedWholeBecomesEditable", 0, 7, 6, "<<B", { "7", "7", "", "" }, 0 },
        KeyCase { "FinishedFractionBecomesEditable", 0, 2.5, 6, "<<", { "2.5", "2.5", "2." }, 2 },
        KeyCase { "FinishedThirdCutToMaxDecimals",
                  0,
                  1.0 / 3,
                  6,
                  "<<",
                  { "0.333333", "0.333333", "0.33333" },
                  0.33333 },
        // A finished value is replaced by what is typed next, the point included, so the
        // text shown is always the value.
        KeyCase { "FinishedThenPointStartsNew", 0, 5, 6, ".3", { "5", "0.", "0.3" }, 0.3 },
        KeyCase {
            "FinishedFractionThenPointStartsNew", 0, 12.5, 6, ".7", { "12.5", "0.", "0.7" }, 0.7 },
        KeyCase { "FinishedFractionThenPointErased", 0, 12.5, 6, ".<", { "12.5", "0.", "0" }, 0 },
        KeyCase { "FinishedZeroMinusCarriesIntoPoint",
                  0,
                  0,
                  6,
                  "~.5",
                  { "0", "0", "-0.", "-0.5" },
                  -0.5 },
        KeyCase { "FinishedPointRefusedWithoutDecimals", 0, 5, 0, ".", { "5", "5" }, 5 },
        KeyCase { "FinishedThenDigitStartsNew", 0, 5, 6, "3", { "5", "3" }, 3 },
        KeyCase { "FinishedWithTwoDecimals", 2, 2, 2, "", { "2.00" }, 2 },
        KeyCase { "FinishedShowsOnlyNeededDecimals", 0, 1.5, 3, "", { "1.5" }, 1.5 },
        KeyCase { "FinishedZeroMinusCarriesIntoDigit", 0, 0, 6, "~4", { "0", "0", "-4" }, -4 },
        KeyCase { "NegativeValueSignToggled", 0, -12, 6, "~~", { "-12", "12", "-12" }, -12 },
        KeyCase { "StepOnEmptyStaysEmpty", 0, kCleared, 6, "^B", { "", "1", "1" }, 1 },
        KeyCase { "StepUpFromMinusOneLeavesMinusZero",
                  0,
                  kCleared,
                  6,
                  "~1^5",
                  { "", "-", "-1", "-0", "-5" },
                  -5 }),
    [](const testing::TestParamInfo<KeyCase> &p) { return std::string(p.param.name); });

TEST(DecimalRegister, StatesFollowTheKeys)
{
    // A register built with a value starts finished; clear() empties it to the kEmpty state.
    DecimalRegister r(0, 7, 0, 100, 6);
    EXPECT_TRUE(r.isFinished());
    r.clear();
    EXPECT_EQ(r.decimals(), DecimalRegister::kEmpty);
    // Stepping an empty register by 1 gives it the value 1 but keeps kEmpty, and the digit 2 then
    // appends to that value: 1 followed by 2 is 12.
    r.increment(1);
    EXPECT_EQ(r.decimals(), DecimalRegister::kEmpty) << "a step leaves the state";
    r.addDigit(2);
    EXPECT_EQ(r.decimals(), DecimalRegister::kInteger);
    EXPECT_DOUBLE_EQ(r.value(), 12) << "an empty register goes on from its stepped value";
    // After the point and one digit, decimals() counts one decimal; setValue makes the register
    // finished again.
    r.decimalPoint();
    r.addDigit(5);
    EXPECT_EQ(r.decimals(), 1);
    r.setValue(3);
    EXPECT_TRUE(r.isFinished());
}

TEST(DecimalRegister, PendingMinusIsANegativeZero)
{
    // Limits of 0 and 100 put the negative zero's range check right at the lower bound.
    DecimalRegister r(0, 0, 0, 100, 6);
    r.clear();
    // On an empty register the sign change gives a pending minus: sign() is -1 and value() is
    // -0.0, which EXPECT_EQ takes as 0 and only signbit tells apart.
    r.toggleSign();
    EXPECT_EQ(r.sign(), -1);
    EXPECT_EQ(r.value(), 0);
    EXPECT_TRUE(std::signbit(r.value()));
    EXPECT_TRUE(r.inRange()) << "a negative zero lies within 0 .. 100";
    r.addDigit(5);
    EXPECT_EQ(r.sign(), 1) << "the minus moved into the number";
    EXPECT_DOUBLE_EQ(r.value(), -5);
}

TEST(DecimalRegister, LimitsAreInclusive)
{
    // Each value is checked against limits 0 and 100: both bounds themselves are in range, while
    // 0.001 beyond either is out.
    struct
    {
        double value;
        bool over, under;
    } const cases[] = { { 100, false, false },
                        { 0, false, false },
                        { 100.001, true, false },
                        { -0.001, false, true },
                        { 50, false, false } };
    for (const auto &c : cases) {
        // Built with the value alone, so each check reads a finished register.
        const DecimalRegister r(0, c.value, 0, 100, 6);
        EXPECT_EQ(r.isOver(), c.over) << c.value;
        EXPECT_EQ(r.isUnder(), c.under) << c.value;
        EXPECT_EQ(r.inRange(), !c.over && !c.under) << c.value;
    }
}

TEST(DecimalRegister, CalculateAppliesTheOperatorAndFinishes)
{
    porvik::ScopedSeparators separators('.', ',');
    struct
    {
        char op;
        double a, b, result;
    } const cases[] = { { '+', 12, 5, 17 }, { '-', 12, 5, 7 },   { '*', 12, 5, 60 },
                        { 'x', 12, 5, 60 }, { '/', 12, 5, 2.4 }, { '/', 12, 0, 12 },
                        { 'X', 12, 5, 99 }, { '=', 12, 5, 99 },  { '-', 5, 12, -7 } };
    // Each case computes a op b into r. a is finished with 3 decimals, b is an empty register
    // stepped to its value, so both kinds of operand are read by value. r allows one decimal,
    // limits 0 to 50, and is preset to 99 by stepping; 99 is no real result, so it marks an
    // operator that changed nothing, as for 'X' and '='.
    for (const auto &c : cases) {
        const DecimalRegister a(0, c.a, -1e9, 1e9, 3);
        DecimalRegister b(0, c.b, -1e9, 1e9, 6);
        b.clear();
        b.increment(c.b); // an operand in the middle of typing counts by its value
        DecimalRegister r(1, 0, 0, 50, 1);
        r.clear();
        r.increment(99);
        r.calculate(c.op, a, b);
        // Dividing 12 by 0 is expected to give 12, and 5 - 12 gives -7, below r's lower limit of
        // 0.
        EXPECT_DOUBLE_EQ(r.value(), c.result) << c.a << ' ' << c.op << ' ' << c.b;
        if (c.result != 99) {
            EXPECT_TRUE(r.isFinished()) << c.op;
            // Results such as 60 and -7 are stored although they lie outside 0 to 50; inRange only
            // reports it.
            EXPECT_EQ(r.inRange(), c.result >= 0 && c.result <= 50) << "own limits kept";
        } else {
            EXPECT_EQ(r.decimals(), DecimalRegister::kEmpty) << "unknown operator changes nothing";
        }
    }
    // With one decimal 2.44 shows as 2.4, but the sum uses the full 2.44 twice, giving 4.88 rather
    // than 4.8, with r as both operands and the result.
    DecimalRegister r(1, 2.44, 0, 50, 1);
    EXPECT_EQ(r.displayText(), "2.4") << "own decimal counts kept";
    r.calculate('+', r, r);
    EXPECT_DOUBLE_EQ(r.value(), 4.88) << "operands read before the result is written";
}

TEST(DecimalRegister, OnlyTheFiveOperatorCharacters)
{
    // Exactly '*', '+', '-', '/' and lower-case 'x' count as operators; 'X', '=', '.', space and
    // digits do not.
    for (char c : std::string("*+-/x"))
        EXPECT_TRUE(DecimalRegister::isOperator(c)) << c;
    for (char c : std::string("X=. 0"))
        EXPECT_FALSE(DecimalRegister::isOperator(c)) << c;
}

// The point just typed is a full stop whatever the locale; the other texts follow it.
TEST(DecimalRegister, CommaLocale)
{
    // Here ',' is the decimal point and '.' groups thousands, so 1234.5 typed shows as 1.234,5.
    porvik::ScopedSeparators separators(',', '.');
    DecimalRegister r(0, 0, -1e9, 1e9, 6);
    r.clear();
    for (char k : std::string("1234.5"))
        press(r, k);
    EXPECT_EQ(r.displayText(), "1.234,5");
    DecimalRegister typed(0, 0, -1e9, 1e9, 6);
    typed.clear();
    typed.addDigit(1);
    typed.decimalPoint();
    EXPECT_EQ(typed.displayText(), "1.");

    // A finished value made editable keeps its value although the full stop groups thousands.
    DecimalRegister finished(0, 1234.5, -1e9, 1e9, 6);
    // The first backspace on a finished value removes nothing, returns true and keeps 1234.5, even
    // though its text holds a '.' that here groups thousands.
    EXPECT_TRUE(finished.backspace());
    EXPECT_DOUBLE_EQ(finished.value(), 1234.5);
    EXPECT_EQ(finished.displayText(), "1.234,5");
}

// Large finished values, such as a product, still display.
TEST(DecimalRegister, LargeFinishedValueDisplays)
{
    porvik::ScopedSeparators separators('.', ',');
    // 1e10 + 0.5 is exact in a double, and with three decimals allowed it shows as .5 after eleven
    // whole digits.
    const DecimalRegister r(0, 1e10 + 0.5, 0, 1e12, 3);
    EXPECT_EQ(r.displayText(), "10,000,000,000.5");
}

// Clears first, so each sequence starts from an empty register.
void typeInto(DecimalRegister &r, const std::string &keys)
{
    r.clear();
    for (char k : keys)
        press(r, k);
}

// Records text, value and decimals, expects backspace to throw InvalidOperation, then checks that
// all three are unchanged.
void expectBackspaceFailsUnchanged(DecimalRegister &r)
{
    const std::string text = r.displayText();
    const double value = r.value();
    const int decimals = r.decimals();
    EXPECT_THROW(r.backspace(), porvik::InvalidOperation) << text;
    EXPECT_EQ(r.displayText(), text);
    EXPECT_EQ(r.value(), value);
    EXPECT_EQ(r.decimals(), decimals);
}

TEST(DecimalRegister, BackspaceBeyondThe32BitRangeFails)
{
    porvik::ScopedSeparators separators('.', ',');
    // Limits of ±1e12 lie far outside the 32-bit range, so the failures below come from that range
    // and not from the limits.
    DecimalRegister r(0, 0, -1e12, 1e12, 6);

    // Eleven digits type without error; backspace then drops the last one, leaving 2147483647, the
    // largest 32-bit int.
    typeInto(r, "21474836479");
    EXPECT_TRUE(r.backspace());
    EXPECT_EQ(r.displayText(), "2,147,483,647") << "the largest whole number still works";
    // With the minus, dropping the final 9 leaves -2147483648, the smallest 32-bit int.
    typeInto(r, "~21474836489");
    EXPECT_TRUE(r.backspace());
    EXPECT_DOUBLE_EQ(r.value(), -2147483648.0) << "and the smallest";

    // Dropping the 0 would leave 2147483648, one past the largest, and dropping the final 9 of the
    // next sequence would leave -2147483649, one past the smallest; both throw.
    typeInto(r, "21474836480");
    expectBackspaceFailsUnchanged(r);
    typeInto(r, "~21474836499");
    expectBackspaceFailsUnchanged(r);

    // A decimal digit can be removed while the whole part fits, but 2147483648.5 and
    // 99999999999.25 refuse even that, because their whole parts do not.
    typeInto(r, "2147483647.5");
    EXPECT_TRUE(r.backspace());
    EXPECT_EQ(r.displayText(), "2,147,483,647.");
    typeInto(r, "2147483648.5");
    expectBackspaceFailsUnchanged(r);
    typeInto(r, "99999999999.25");
    expectBackspaceFailsUnchanged(r);
}

TEST(DecimalRegister, ResultBeyondADoubleOverflows)
{
    // 1e200 squared and 1e200 / 1e-200 both come to 1e400, beyond the largest double of about
    // 1.8e308.
    const DecimalRegister huge(0, 1e200, -1e300, 1e300, 3);
    const DecimalRegister tiny(0, 1e-200, -1e300, 1e300, 3);
    DecimalRegister r(0, 42, -1e9, 1e9, 3);
    // r is typing with value 4 before the failing operations, so the checks after them show that
    // nothing was written.
    r.clear();
    r.addDigit(4);
    EXPECT_THROW(r.setProduct(huge, huge), porvik::OverflowError);
    EXPECT_THROW(r.calculate('x', huge, huge), porvik::OverflowError);
    EXPECT_THROW(r.setQuotient(huge, tiny), porvik::OverflowError);
    EXPECT_DOUBLE_EQ(r.value(), 4) << "value kept";
    EXPECT_EQ(r.decimals(), DecimalRegister::kInteger) << "state kept";

    DecimalRegister big(0, 0, -1e300, 1e300, 3);
    big.clear();
    // 1.7e308 with one more digit would be about 1.7e309, past the largest double, so addDigit
    // throws and the register stays empty with its stepped value.
    big.increment(1.7e308);
    EXPECT_THROW(big.addDigit(1), porvik::OverflowError) << "a digit past the largest double";
    EXPECT_DOUBLE_EQ(big.value(), 1.7e308);
    EXPECT_EQ(big.decimals(), DecimalRegister::kEmpty);
}

} // namespace
