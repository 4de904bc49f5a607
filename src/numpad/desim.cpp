#include "numpad/desim.h"

#include "values/number_text.h"
#include "platform/errors.h"
#include "platform/locale.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Exact for every count of decimals a register can hold (10^22 is the last exact power).
double pow10(int n)
{
    double p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

// The typed digits are kept in a signed 32-bit whole number while a digit is dropped.
double throughInt32(double wholeNumber)
{
    if (!(wholeNumber >= std::numeric_limits<std::int32_t>::min()
          && wholeNumber <= std::numeric_limits<std::int32_t>::max()))
        throw porvik::EInvalidOp();
    return static_cast<double>(static_cast<std::int32_t>(wholeNumber));
}

double checkedResult(double result)
{
    if (!std::isfinite(result))
        throw porvik::EOverflow();
    return result;
}

// Decimals needed depend only on the fraction; taking it first keeps large finished values
// (a product past two thousand million) displayable instead of failing in the conversion.
int decimalsNeeded(double value)
{
    if (!std::isfinite(value))
        return DecimalsNeeded(value); // raises the invalid operation error
    return DecimalsNeeded(value - std::trunc(value));
}

// The value cut to the given count of decimals the way the display writes it. The thousand
// separator is taken out before reading back, so that a locale whose thousand separator is
// not stripped by the number reader (such as a full stop) does not turn the value into 0.
double roundedAsShown(double value, int decimals)
{
    std::string text = DoubleToStr(value, decimals);
    const char thousand = porvik::thousandSeparator();
    if (thousand != porvik::decimalSeparator())
        std::erase(text, thousand);
    return StrToDouble(text);
}

// DoubleToStr of a zero must never carry a minus: the pending minus is drawn separately.
double withoutNegativeZero(double value)
{
    return value == 0 ? 0.0 : value;
}

} // namespace

cDesim::cDesim(int minDecimals, double value, double lowLimit, double highLimit, int maxDecimals)
    : FMinDecimals(minDecimals)
    , FMaxDecimals(maxDecimals)
    , FLowLimit(lowLimit)
    , FHighLimit(highLimit)
{
    SetValue(value);
}

void cDesim::SetValue(double value)
{
    FNumber = value;
    FDecimals = kFinished;
    FSign = 1;
}

void cDesim::SetValueKeepSign(double value)
{
    if (AsFloat() < 0)
        FSign = -1;
    FNumber = withoutNegativeZero(value);
    if (value != 0)
        FSign = 1;
}

void cDesim::AssignValue(const cDesim &source)
{
    SetValue(source.AsFloat());
}

void cDesim::CopyValue(const cDesim &source)
{
    FNumber = source.AsFloat();
    FSign = 1;
}

void cDesim::Clear()
{
    FNumber = 0;
    FSign = 1;
    FDecimals = kEmpty;
}

void cDesim::AddDigit(int digit)
{
    double number = FNumber;
    int decimals = FDecimals;
    if (decimals == kFinished)
        number = 0; // a pending minus on a finished zero carries into the new number
    if (decimals < kInteger)
        decimals = kInteger;
    const double sign = number < 0 ? -1 : 1;
    double magnitude = std::fabs(number);
    if (decimals >= 0) {
        if (decimals >= FMaxDecimals)
            return;
        ++decimals;
        magnitude += digit / pow10(decimals);
    } else {
        magnitude = checkedResult(magnitude * 10 + digit);
    }
    FNumber = (FSign * sign) * magnitude;
    FDecimals = decimals;
    if (magnitude > 0)
        FSign = 1; // the pending minus now lives in FNumber
}

bool cDesim::Backspace()
{
    if (FDecimals == kEmpty) {
        if (FSign == 1)
            return false;
        FSign = 1;
        return true;
    }
    if (FDecimals == kFinished) {
        // The finished value becomes editable as it stands; no digit is removed.
        const int decimals = IMin(decimalsNeeded(AsFloat()), FMaxDecimals);
        const double value = roundedAsShown(AsFloat(), decimals);
        FDecimals = decimals;
        SetValueKeepSign(value);
        return true;
    }
    if (FDecimals == kInteger && FNumber == 0) {
        FDecimals = kEmpty;
        FSign = 1;
        return true;
    }
    if (FDecimals == 0) {
        FDecimals = kInteger;
        return true;
    }
    if (FDecimals == kInteger) {
        SetValueKeepSign(throughInt32(std::trunc(AsFloat() * 0.1)));
        if (FNumber == 0)
            FDecimals = kEmpty; // '-5' leaves '-', '5' leaves ''
        return true;
    }
    // Decimal part: drop the last typed digit without disturbing the others, which a plain
    // multiplication by 0.1 could do through binary rounding.
    const double scaled = std::round(AsFloat() * pow10(FDecimals));
    if (!(std::fabs(scaled) < 9e18))
        throw porvik::EInvalidOp();
    const auto digits = static_cast<std::int64_t>(scaled);
    const double kept = throughInt32(static_cast<double>(digits / 10));
    SetValueKeepSign(kept / pow10(FDecimals - 1));
    --FDecimals;
    return true;
}

void cDesim::DecimalPoint()
{
    if (FMaxDecimals > 0 && FDecimals < 0)
        FDecimals = 0;
}

void cDesim::ToggleSign()
{
    if (AsFloat() == 0)
        FSign = -FSign;
    else
        SetValueKeepSign(-AsFloat());
}

void cDesim::Increment(double delta)
{
    SetValueKeepSign(checkedResult(AsFloat() + delta));
}

void cDesim::SetSum(const cDesim &a, const cDesim &b)
{
    SetValue(checkedResult(a.AsFloat() + b.AsFloat()));
}

void cDesim::SetDifference(const cDesim &a, const cDesim &b)
{
    SetValue(checkedResult(a.AsFloat() - b.AsFloat()));
}

void cDesim::SetProduct(const cDesim &a, const cDesim &b)
{
    SetValue(checkedResult(a.AsFloat() * b.AsFloat()));
}

void cDesim::SetQuotient(const cDesim &a, const cDesim &b)
{
    const double dividend = a.AsFloat();
    const double divisor = b.AsFloat();
    if (divisor == 0)
        SetValue(dividend);
    else
        SetValue(checkedResult(dividend / divisor));
}

void cDesim::Calculate(char op, const cDesim &a, const cDesim &b)
{
    switch (op) {
    case '*':
    case 'x':
        SetProduct(a, b);
        break;
    case '+':
        SetSum(a, b);
        break;
    case '-':
        SetDifference(a, b);
        break;
    case '/':
        SetQuotient(a, b);
        break;
    default:
        break;
    }
}

bool cDesim::IsOperator(char c)
{
    return c == '*' || c == '+' || c == '-' || c == '/' || c == 'x';
}

std::string cDesim::DisplayText() const
{
    const double value = AsFloat();
    if (FDecimals == kFinished) {
        int n = decimalsNeeded(value);
        if (n < FMinDecimals)
            n = FMinDecimals;
        if (n > FMaxDecimals)
            n = FMaxDecimals;
        return DoubleToStr(withoutNegativeZero(value), n);
    }
    std::string text;
    if (FDecimals == kEmpty && value == 0)
        text.clear();
    else if (FDecimals == kInteger && value == 0)
        text = "0";
    else
        text = DoubleToStr(withoutNegativeZero(value), FDecimals);
    if (FDecimals == 0)
        text += '.'; // the point just typed; always a full stop
    if (FSign < 0 && value == 0)
        text.insert(text.begin(), '-');
    return text;
}
