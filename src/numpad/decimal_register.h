// DecimalRegister, the number register of the keypad dialog. One register holds one value
// together with how far the user has typed it: key presses (digit, decimal point, backspace,
// sign change, step) change it, displayText is what the dialog shows for it, and two registers
// combine in the four calculator operations. Plain C++: no window, no resource.
#pragma once

#include <string>

namespace porvik {

class DecimalRegister
{
public:
    // Entry states kept in m_decimals; 0 and above count the decimal digits typed so far.
    static constexpr int kFinished = -3; // set as a whole; the next digit starts a new number
    static constexpr int kEmpty = -2; // nothing typed, or everything typed was removed
    static constexpr int kInteger = -1; // digits before the decimal point are being typed

    DecimalRegister(int minDecimals, double value, double lowLimit, double highLimit,
                    int maxDecimals);

    void setValue(double value);
    // Sets the value without touching the entry state; a negative register that becomes zero
    // keeps its minus as a pending minus.
    void setValueKeepSign(double value);
    void assignValue(const DecimalRegister &source);
    void copyValue(const DecimalRegister &source);
    void clear();

    void addDigit(int digit);
    // Removes the last typed thing; false when there was nothing to remove. Raises
    // InvalidOperation, leaving the register as it was, when the whole number that remains does not
    // fit a signed 32-bit integer.
    bool backspace();
    // Starts the decimal part; on a finished value it starts a new number "0.", as a digit
    // would. Refused when no decimals may be typed.
    void decimalPoint();
    void toggleSign();
    void increment(double delta);

    // The result is finished. A result beyond the range of a double raises OverflowError and the
    // register keeps its value. Division by zero gives the dividend.
    void setSum(const DecimalRegister &a, const DecimalRegister &b);
    void setDifference(const DecimalRegister &a, const DecimalRegister &b);
    void setProduct(const DecimalRegister &a, const DecimalRegister &b);
    void setQuotient(const DecimalRegister &a, const DecimalRegister &b);
    // "*" and "x" multiply, "+", "-" and "/" as written; any other character does nothing.
    void calculate(char op, const DecimalRegister &a, const DecimalRegister &b);
    static bool isOperator(char c);

    std::string displayText() const;

    double value() const { return m_sign * m_number; }
    bool isFinished() const { return m_decimals == kFinished; }
    bool isOver() const { return value() > m_highLimit; }
    bool isUnder() const { return value() < m_lowLimit; }
    bool inRange() const { return !isOver() && !isUnder(); }

    // The entry state and the pending minus, for the dialog's tests and diagnostics.
    int decimals() const { return m_decimals; }
    int sign() const { return m_sign; }
    int minDecimals() const { return m_minDecimals; }
    int maxDecimals() const { return m_maxDecimals; }
    double lowLimit() const { return m_lowLimit; }
    double highLimit() const { return m_highLimit; }

private:
    double m_number = 0;
    int m_decimals = kFinished;
    int m_sign = 1; // -1 only for a pending minus on a zero m_number
    int m_minDecimals;
    int m_maxDecimals;
    double m_lowLimit;
    double m_highLimit;
};

} // namespace porvik
