// The entry register: key sequences against the texts the keypad shows and the values it
// hands on, the calculator operations, the limits, and the two arithmetic failures.
#include "numpad/desim.h"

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
void press(cDesim &r, char key)
{
    switch (key) {
    case '.':
        r.DecimalPoint();
        break;
    case '<':
        EXPECT_TRUE(r.Backspace());
        break;
    case 'B':
        EXPECT_FALSE(r.Backspace());
        break;
    case '~':
        r.ToggleSign();
        break;
    case '^':
        r.Increment(1);
        break;
    case 'v':
        r.Increment(-1);
        break;
    default:
        // Any other character must be a digit; the ASSERT leaves only press, so the case keeps
        // running but is marked failed.
        ASSERT_TRUE(key >= '0' && key <= '9') << key;
        r.AddDigit(key - '0');
    }
}

// A key-table row: minDecimals, start and maxDecimals build the register with limits of ±1e9, and
// keys are then pressed in order.
struct KeyCase
{
    const char *name;
    int minDecimals;
    double start; // NAN: a cleared register
    int maxDecimals;
    const char *keys;
    std::vector<std::string> texts; // before the first key, then after each key
    // Read with AsFloat after the last key and compared with EXPECT_DOUBLE_EQ, so tiny rounding
    // differences still match.
    double value;
};

// Only the name is printed, so a failing case is reported by name rather than as bytes.
std::ostream &operator<<(std::ostream &os, const KeyCase &c)
{
    return os << c.name;
}

class DesimKeys : public testing::TestWithParam<KeyCase>
{
protected:
    // '.' separates decimals and ',' groups thousands for every case, matching texts such as
    // 1,234.5.
    porvik::ScopedSeparators m_separators { '.', ',' };
};

TEST_P(DesimKeys, ShowsEachStepAndEndsWithTheValue)
{
    const KeyCase &c = GetParam();
    // NaN cannot serve as a start value, so the register is built at 0 and cleared at once.
    cDesim r(c.minDecimals, std::isnan(c.start) ? 0 : c.start, -1e9, 1e9, c.maxDecimals);
    if (std::isnan(c.start))
        r.Clear();
    const std::string keys = c.keys;
    // A row whose texts do not number one more than its keys fails before any key is pressed.
    ASSERT_EQ(c.texts.size(), keys.size() + 1) << "case table";
    EXPECT_EQ(r.DisplayText(), c.texts[0]) << "before any key";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        press(r, keys[i]);
        EXPECT_EQ(r.DisplayText(), c.texts[i + 1]) << "after key " << i << " '" << keys[i] << "'";
    }
    EXPECT_DOUBLE_EQ(r.AsFloat(), c.value);
}

// NaN stands for a cleared start; as NaN compares unequal to itself, std::isnan detects it.
const double kCleared = NAN;

// Case names serve as test names and must be unique identifiers. In FinishedThenPointAddsDecimals
// a finished 5 takes the point as 5. and the digit 3 then gives 5.3. In
// FinishedWholeBecomesEditable the first '<' on 7 only makes it editable, the second empties it,
// and 'B' then finds nothing to remove.
INSTANTIATE_TEST_SUITE_P(
    Sequences, DesimKeys,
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
        KeyCase { "FinishedThenPointAddsDecimals", 0, 5, 6, ".3", { "5", "5.", "5.3" }, 5.3 },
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

TEST(Desim, StatesFollowTheKeys)
{
    // Built with a value, the register is finished; Clear moves it to kEmpty.
    cDesim r(0, 7, 0, 100, 6);
    EXPECT_TRUE(r.IsFinished());
    r.Clear();
    EXPECT_EQ(r.Decimals(), cDesim::kEmpty);
    // A step of 1 on an empty register sets the value to 1 yet keeps kEmpty, so the next digit 2
    // appends to it and gives 12.
    r.Increment(1);
    EXPECT_EQ(r.Decimals(), cDesim::kEmpty) << "a step leaves the state";
    r.AddDigit(2);
    EXPECT_EQ(r.Decimals(), cDesim::kInteger);
    EXPECT_DOUBLE_EQ(r.AsFloat(), 12) << "an empty register goes on from its stepped value";
    // The point and one digit leave one decimal; setValue finishes the register again.
    r.DecimalPoint();
    r.AddDigit(5);
    EXPECT_EQ(r.Decimals(), 1);
    r.setValue(3);
    EXPECT_TRUE(r.IsFinished());
}

TEST(Desim, PendingMinusIsANegativeZero)
{
    // With limits 0 and 100, the negative zero is checked right at the lower bound.
    cDesim r(0, 0, 0, 100, 6);
    r.Clear();
    // The sign change on an empty register is a pending minus: Sign() is -1 and AsFloat() is -0.0,
    // equal to 0 for EXPECT_EQ and told apart only by signbit.
    r.ToggleSign();
    EXPECT_EQ(r.Sign(), -1);
    EXPECT_EQ(r.AsFloat(), 0);
    EXPECT_TRUE(std::signbit(r.AsFloat()));
    EXPECT_TRUE(r.InRange()) << "a negative zero lies within 0 .. 100";
    r.AddDigit(5);
    EXPECT_EQ(r.Sign(), 1) << "the minus moved into the number";
    EXPECT_DOUBLE_EQ(r.AsFloat(), -5);
}

TEST(Desim, LimitsAreInclusive)
{
    // Each value against limits 0 and 100: the bounds are in range, and 0.001 past either bound is
    // out.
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
        // Made from the value alone, so every check sees a finished register.
        const cDesim r(0, c.value, 0, 100, 6);
        EXPECT_EQ(r.IsOver(), c.over) << c.value;
        EXPECT_EQ(r.IsUnder(), c.under) << c.value;
        EXPECT_EQ(r.InRange(), !c.over && !c.under) << c.value;
    }
}

TEST(Desim, CalculateAppliesTheOperatorAndFinishes)
{
    porvik::ScopedSeparators separators('.', ',');
    struct
    {
        char op;
        double a, b, result;
    } const cases[] = { { '+', 12, 5, 17 }, { '-', 12, 5, 7 },   { '*', 12, 5, 60 },
                        { 'x', 12, 5, 60 }, { '/', 12, 5, 2.4 }, { '/', 12, 0, 12 },
                        { 'X', 12, 5, 99 }, { '=', 12, 5, 99 },  { '-', 5, 12, -7 } };
    // Each case puts a op b into r. a is finished, b is emptied and stepped to its value, and r
    // (one decimal, limits 0 to 50) is stepped to 99 first; 99 is no real result, so it shows that
    // 'X' and '=' left r untouched.
    for (const auto &c : cases) {
        const cDesim a(0, c.a, -1e9, 1e9, 3);
        cDesim b(0, c.b, -1e9, 1e9, 6);
        b.Clear();
        b.Increment(c.b); // an operand in the middle of typing counts by its value
        cDesim r(1, 0, 0, 50, 1);
        r.Clear();
        r.Increment(99);
        r.Calculate(c.op, a, b);
        // 12 / 0 is expected to give 12, and 5 - 12 gives -7, under r's lower limit.
        EXPECT_DOUBLE_EQ(r.AsFloat(), c.result) << c.a << ' ' << c.op << ' ' << c.b;
        if (c.result != 99) {
            EXPECT_TRUE(r.IsFinished()) << c.op;
            // Out-of-range results such as 60 and -7 are still stored; InRange only reports them.
            EXPECT_EQ(r.InRange(), c.result >= 0 && c.result <= 50) << "own limits kept";
        } else {
            EXPECT_EQ(r.Decimals(), cDesim::kEmpty) << "unknown operator changes nothing";
        }
    }
    // One decimal shows 2.44 as 2.4, yet r + r uses 2.44 twice and gives 4.88, with r serving as
    // both operands and the result.
    cDesim r(1, 2.44, 0, 50, 1);
    EXPECT_EQ(r.DisplayText(), "2.4") << "own decimal counts kept";
    r.Calculate('+', r, r);
    EXPECT_DOUBLE_EQ(r.AsFloat(), 4.88) << "operands read before the result is written";
}

TEST(Desim, OnlyTheFiveOperatorCharacters)
{
    // Only '*', '+', '-', '/' and lower-case 'x' are operators; 'X', '=', '.', space and '0' are
    // not.
    for (char c : std::string("*+-/x"))
        EXPECT_TRUE(cDesim::IsOperator(c)) << c;
    for (char c : std::string("X=. 0"))
        EXPECT_FALSE(cDesim::IsOperator(c)) << c;
}

// The point just typed is a full stop whatever the locale; the other texts follow it.
TEST(Desim, CommaLocale)
{
    // ',' is now the decimal point and '.' the group separator, so typing 1234.5 shows 1.234,5.
    porvik::ScopedSeparators separators(',', '.');
    cDesim r(0, 0, -1e9, 1e9, 6);
    r.Clear();
    for (char k : std::string("1234.5"))
        press(r, k);
    EXPECT_EQ(r.DisplayText(), "1.234,5");
    cDesim typed(0, 0, -1e9, 1e9, 6);
    typed.Clear();
    typed.AddDigit(1);
    typed.DecimalPoint();
    EXPECT_EQ(typed.DisplayText(), "1.");

    // A finished value made editable keeps its value although the full stop groups thousands.
    cDesim finished(0, 1234.5, -1e9, 1e9, 6);
    // Backspace on the finished 1234.5 removes nothing and returns true, and the value survives
    // although its text uses '.' to group thousands.
    EXPECT_TRUE(finished.Backspace());
    EXPECT_DOUBLE_EQ(finished.AsFloat(), 1234.5);
    EXPECT_EQ(finished.DisplayText(), "1.234,5");
}

// Large finished values, such as a product, still display.
TEST(Desim, LargeFinishedValueDisplays)
{
    porvik::ScopedSeparators separators('.', ',');
    // 1e10 + 0.5 is exactly representable, and with three decimals allowed it shows its .5.
    const cDesim r(0, 1e10 + 0.5, 0, 1e12, 3);
    EXPECT_EQ(r.DisplayText(), "10,000,000,000.5");
}

// Clear comes first, so every sequence starts empty.
void typeInto(cDesim &r, const std::string &keys)
{
    r.Clear();
    for (char k : keys)
        press(r, k);
}

// Saves text, value and decimals, expects InvalidOperation from Backspace, then requires all three
// unchanged.
void expectBackspaceFailsUnchanged(cDesim &r)
{
    const std::string text = r.DisplayText();
    const double value = r.AsFloat();
    const int decimals = r.Decimals();
    EXPECT_THROW(r.Backspace(), porvik::InvalidOperation) << text;
    EXPECT_EQ(r.DisplayText(), text);
    EXPECT_EQ(r.AsFloat(), value);
    EXPECT_EQ(r.Decimals(), decimals);
}

TEST(Desim, BackspaceBeyondThe32BitRangeFails)
{
    porvik::ScopedSeparators separators('.', ',');
    // Limits of ±1e12 are far wider than 32 bits, so any failure below comes from that range.
    cDesim r(0, 0, -1e12, 1e12, 6);

    // An eleven-digit entry is accepted; Backspace drops its last digit and leaves 2147483647, the
    // top of the 32-bit range.
    typeInto(r, "21474836479");
    EXPECT_TRUE(r.Backspace());
    EXPECT_EQ(r.DisplayText(), "2,147,483,647") << "the largest whole number still works";
    // Dropping the final 9 from the negative entry leaves -2147483648, the bottom of that range.
    typeInto(r, "~21474836489");
    EXPECT_TRUE(r.Backspace());
    EXPECT_DOUBLE_EQ(r.AsFloat(), -2147483648.0) << "and the smallest";

    // Backspace here would leave 2147483648 and then -2147483649, each one step outside the 32-bit
    // range, so both throw.
    typeInto(r, "21474836480");
    expectBackspaceFailsUnchanged(r);
    typeInto(r, "~21474836499");
    expectBackspaceFailsUnchanged(r);

    // Removing the decimal digit works while the whole part fits; 2147483648.5 and 99999999999.25
    // refuse it because theirs does not.
    typeInto(r, "2147483647.5");
    EXPECT_TRUE(r.Backspace());
    EXPECT_EQ(r.DisplayText(), "2,147,483,647.");
    typeInto(r, "2147483648.5");
    expectBackspaceFailsUnchanged(r);
    typeInto(r, "99999999999.25");
    expectBackspaceFailsUnchanged(r);
}

TEST(Desim, ResultBeyondADoubleOverflows)
{
    // 1e200 times 1e200, and 1e200 divided by 1e-200, both reach 1e400, past the largest double of
    // about 1.8e308.
    const cDesim huge(0, 1e200, -1e300, 1e300, 3);
    const cDesim tiny(0, 1e-200, -1e300, 1e300, 3);
    cDesim r(0, 42, -1e9, 1e9, 3);
    // r holds a typed 4 before the failing calls, so the checks afterwards prove that nothing was
    // written.
    r.Clear();
    r.AddDigit(4);
    EXPECT_THROW(r.SetProduct(huge, huge), porvik::OverflowError);
    EXPECT_THROW(r.Calculate('x', huge, huge), porvik::OverflowError);
    EXPECT_THROW(r.SetQuotient(huge, tiny), porvik::OverflowError);
    EXPECT_DOUBLE_EQ(r.AsFloat(), 4) << "value kept";
    EXPECT_EQ(r.Decimals(), cDesim::kInteger) << "state kept";

    cDesim big(0, 0, -1e300, 1e300, 3);
    big.Clear();
    // Appending a digit to 1.7e308 would give about 1.7e309, past the largest double, so AddDigit
    // throws and the register keeps kEmpty and its stepped value.
    big.Increment(1.7e308);
    EXPECT_THROW(big.AddDigit(1), porvik::OverflowError) << "a digit past the largest double";
    EXPECT_DOUBLE_EQ(big.AsFloat(), 1.7e308);
    EXPECT_EQ(big.Decimals(), cDesim::kEmpty);
}

} // namespace
