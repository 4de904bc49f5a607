// cDesim, the number register of the keypad dialog. One register holds one value together
// with how far the user has typed it: key presses (digit, decimal point, backspace, sign
// change, step) change it, DisplayText is what the dialog shows for it, and two registers
// combine in the four calculator operations. Plain C++: no window, no resource.
#pragma once

#include <string>

namespace porvik {

class cDesim
{
public:
    // Entry states kept in m_decimals; 0 and above count the decimal digits typed so far.
    static constexpr int kFinished = -3; // set as a whole; the next digit starts a new number
    static constexpr int kEmpty = -2; // nothing typed, or everything typed was removed
    static constexpr int kInteger = -1; // digits before the decimal point are being typed

    cDesim(int minDecimals, double value, double lowLimit, double highLimit, int maxDecimals);

    void setValue(double value);
    // Sets the value without touching the entry state; a negative register that becomes zero
    // keeps its minus as a pending minus.
    void SetValueKeepSign(double value);
    void AssignValue(const cDesim &source);
    void CopyValue(const cDesim &source);
    void Clear();

    void AddDigit(int digit);
    // Removes the last typed thing; false when there was nothing to remove. Raises InvalidOperation,
    // leaving the register as it was, when the whole number that remains does not fit a
    // signed 32-bit integer.
    bool Backspace();
    void DecimalPoint();
    void ToggleSign();
    void Increment(double delta);

    // The result is finished. A result beyond the range of a double raises OverflowError and the
    // register keeps its value. Division by zero gives the dividend.
    void SetSum(const cDesim &a, const cDesim &b);
    void SetDifference(const cDesim &a, const cDesim &b);
    void SetProduct(const cDesim &a, const cDesim &b);
    void SetQuotient(const cDesim &a, const cDesim &b);
    // "*" and "x" multiply, "+", "-" and "/" as written; any other character does nothing.
    void Calculate(char op, const cDesim &a, const cDesim &b);
    static bool IsOperator(char c);

    std::string DisplayText() const;

    double AsFloat() const { return m_sign * m_number; }
    bool IsFinished() const { return m_decimals == kFinished; }
    bool IsOver() const { return AsFloat() > m_highLimit; }
    bool IsUnder() const { return AsFloat() < m_lowLimit; }
    bool InRange() const { return !IsOver() && !IsUnder(); }

    // The entry state and the pending minus, for the dialog's tests and diagnostics.
    int Decimals() const { return m_decimals; }
    int Sign() const { return m_sign; }
    int MinDecimals() const { return m_minDecimals; }
    int MaxDecimals() const { return m_maxDecimals; }
    double LowLimit() const { return m_lowLimit; }
    double HighLimit() const { return m_highLimit; }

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
