#include "numpad/decimal_register.h"

#include "platform/errors.h"
#include "platform/locale.h"
#include "values/number_text.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace porvik {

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
        throw InvalidOperation();
    return static_cast<double>(static_cast<std::int32_t>(wholeNumber));
}

double checkedResult(double result)
{
    if (!std::isfinite(result))
        throw OverflowError();
    return result;
}

// Decimals needed depend only on the fraction; taking it first keeps large finished values
// (a product past two thousand million) displayable instead of failing in the conversion.
int fractionDecimals(double value)
{
    if (!std::isfinite(value))
        return decimalsNeeded(value); // raises the invalid operation error
    return decimalsNeeded(value - std::trunc(value));
}

// The value cut to the given count of decimals the way the display writes it. The thousand
// separator is taken out before reading back, so that a locale whose thousand separator is
// not stripped by the number reader (such as a full stop) does not turn the value into 0.
double roundedAsShown(double value, int decimals)
{
    std::string text = formatNumber(value, decimals);
    const char thousand = thousandSeparator();
    if (thousand != decimalSeparator())
        std::erase(text, thousand);
    return parseNumber(text);
}

// formatNumber of a zero must never carry a minus: the pending minus is drawn separately.
double withoutNegativeZero(double value)
{
    return value == 0 ? 0.0 : value;
}

} // namespace

DecimalRegister::DecimalRegister(int minDecimals, double value, double lowLimit, double highLimit,
                                 int maxDecimals)
    : m_minDecimals(minDecimals)
    , m_maxDecimals(maxDecimals)
    , m_lowLimit(lowLimit)
    , m_highLimit(highLimit)
{
    setValue(value);
}

void DecimalRegister::setValue(double value)
{
    m_number = value;
    m_decimals = kFinished;
    m_sign = 1;
}

void DecimalRegister::setValueKeepSign(double number)
{
    if (value() < 0)
        m_sign = -1;
    m_number = withoutNegativeZero(number);
    if (number != 0)
        m_sign = 1;
}

void DecimalRegister::assignValue(const DecimalRegister &source)
{
    setValue(source.value());
}

void DecimalRegister::copyValue(const DecimalRegister &source)
{
    m_number = source.value();
    m_sign = 1;
}

void DecimalRegister::clear()
{
    m_number = 0;
    m_sign = 1;
    m_decimals = kEmpty;
}

void DecimalRegister::addDigit(int digit)
{
    double number = m_number;
    int decimals = m_decimals;
    if (decimals == kFinished)
        number = 0; // a pending minus on a finished zero carries into the new number
    if (decimals < kInteger)
        decimals = kInteger;
    const double sign = number < 0 ? -1 : 1;
    double magnitude = std::fabs(number);
    if (decimals >= 0) {
        if (decimals >= m_maxDecimals)
            return;
        ++decimals;
        magnitude += digit / pow10(decimals);
    } else {
        magnitude = checkedResult(magnitude * 10 + digit);
    }
    m_number = (m_sign * sign) * magnitude;
    m_decimals = decimals;
    if (magnitude > 0)
        m_sign = 1; // the pending minus now lives in m_number
}

bool DecimalRegister::backspace()
{
    if (m_decimals == kEmpty) {
        if (m_sign == 1)
            return false;
        m_sign = 1;
        return true;
    }
    if (m_decimals == kFinished) {
        // The finished value becomes editable as it stands; no digit is removed.
        const int decimals = std::min(fractionDecimals(value()), m_maxDecimals);
        const double rounded = roundedAsShown(value(), decimals);
        m_decimals = decimals;
        setValueKeepSign(rounded);
        return true;
    }
    if (m_decimals == kInteger && m_number == 0) {
        m_decimals = kEmpty;
        m_sign = 1;
        return true;
    }
    if (m_decimals == 0) {
        m_decimals = kInteger;
        return true;
    }
    if (m_decimals == kInteger) {
        setValueKeepSign(throughInt32(std::trunc(value() * 0.1)));
        if (m_number == 0)
            m_decimals = kEmpty; // '-5' leaves '-', '5' leaves ''
        return true;
    }
    // Decimal part: drop the last typed digit without disturbing the others, which a plain
    // multiplication by 0.1 could do through binary rounding.
    const double scaled = std::round(value() * pow10(m_decimals));
    if (!(std::fabs(scaled) < 9e18))
        throw InvalidOperation();
    const auto digits = static_cast<std::int64_t>(scaled);
    const double kept = throughInt32(static_cast<double>(digits / 10));
    setValueKeepSign(kept / pow10(m_decimals - 1));
    --m_decimals;
    return true;
}

void DecimalRegister::decimalPoint()
{
    if (m_maxDecimals <= 0 || m_decimals >= 0)
        return;
    // A finished value shows highlighted, to be replaced by what is typed next, and the point
    // is typed like a digit: a new number "0." starts. Kept, the value's fraction would be
    // hidden behind the point ('12.5' shown as '13.') and extended unseen.
    if (m_decimals == kFinished)
        m_number = 0; // a pending minus on a finished zero carries into the new number
    m_decimals = 0;
}

void DecimalRegister::toggleSign()
{
    if (value() == 0)
        m_sign = -m_sign;
    else
        setValueKeepSign(-value());
}

void DecimalRegister::increment(double delta)
{
    setValueKeepSign(checkedResult(value() + delta));
}

void DecimalRegister::setSum(const DecimalRegister &a, const DecimalRegister &b)
{
    setValue(checkedResult(a.value() + b.value()));
}

void DecimalRegister::setDifference(const DecimalRegister &a, const DecimalRegister &b)
{
    setValue(checkedResult(a.value() - b.value()));
}

void DecimalRegister::setProduct(const DecimalRegister &a, const DecimalRegister &b)
{
    setValue(checkedResult(a.value() * b.value()));
}

void DecimalRegister::setQuotient(const DecimalRegister &a, const DecimalRegister &b)
{
    const double dividend = a.value();
    const double divisor = b.value();
    if (divisor == 0)
        setValue(dividend);
    else
        setValue(checkedResult(dividend / divisor));
}

void DecimalRegister::calculate(char op, const DecimalRegister &a, const DecimalRegister &b)
{
    switch (op) {
    case '*':
    case 'x':
        setProduct(a, b);
        break;
    case '+':
        setSum(a, b);
        break;
    case '-':
        setDifference(a, b);
        break;
    case '/':
        setQuotient(a, b);
        break;
    default:
        break;
    }
}

bool DecimalRegister::isOperator(char c)
{
    return c == '*' || c == '+' || c == '-' || c == '/' || c == 'x';
}

std::string DecimalRegister::displayText() const
{
    const double shown = value();
    if (m_decimals == kFinished) {
        int n = fractionDecimals(shown);
        if (n < m_minDecimals)
            n = m_minDecimals;
        if (n > m_maxDecimals)
            n = m_maxDecimals;
        return formatNumber(withoutNegativeZero(shown), n);
    }
    std::string text;
    if (m_decimals == kEmpty && shown == 0)
        text.clear();
    else if (m_decimals == kInteger && shown == 0)
        text = "0";
    else
        text = formatNumber(withoutNegativeZero(shown), m_decimals);
    if (m_decimals == 0)
        text += '.'; // the point just typed; always a full stop
    if (m_sign < 0 && shown == 0)
        text.insert(text.begin(), '-');
    return text;
}

} // namespace porvik
