#include "values/number_text.h"

#include "platform/errors.h"
#include "platform/locale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

// Every conversion here goes through std::to_chars/from_chars: the C library's printf and
// strtod follow LC_NUMERIC, which the Qt application sets from the environment.

namespace porvik {

namespace {

constexpr char kNoBreakSpace = '\xA0';

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The pieces of a number text, without its separators.
struct NumberParts
{
    bool negative = false;
    std::string_view intDigits;
    std::string_view fracDigits;
    bool expNegative = false;
    std::string_view expDigits;
};

enum class Conversion { Value, Overflow };

// Value of sign, digits and exponent, correctly rounded. Magnitudes too small for a double
// become zero; too large ones are an overflow.
Conversion partsToDouble(const NumberParts &p, double &out)
{
    // Normalise to 0.DDDD x 10^exp10 so that neither leading zeros nor a long exponent can
    // push the text passed to from_chars out of its range.
    std::string digits;
    digits.reserve(p.intDigits.size() + p.fracDigits.size());
    digits.append(p.intDigits);
    digits.append(p.fracDigits);
    std::int64_t pointPos = static_cast<std::int64_t>(p.intDigits.size());
    std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        out = 0;
        return Conversion::Value;
    }
    digits.erase(0, first);
    pointPos -= static_cast<std::int64_t>(first);

    constexpr std::int64_t kExpCap = 1'000'000'000; // far beyond any double, no overflow
    std::int64_t exp = 0;
    for (char c : p.expDigits) {
        exp = exp * 10 + (c - '0');
        if (exp > kExpCap) {
            exp = kExpCap;
            break;
        }
    }
    if (p.expNegative)
        exp = -exp;
    const std::int64_t exp10 = pointPos + exp; // value = 0.digits x 10^exp10
    if (exp10 > 400)
        return Conversion::Overflow;
    if (exp10 < -400) {
        out = 0;
        return Conversion::Value;
    }

    std::string text = "0." + digits + "e" + std::to_string(exp10);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        if (exp10 > 0)
            return Conversion::Overflow;
        value = 0;
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
        return Conversion::Overflow; // cannot happen for the text built above
    }
    out = p.negative && value != 0 ? -value : value; // no -0 from text
    return Conversion::Value;
}

std::string_view takeDigits(std::string_view t, std::size_t &pos)
{
    const std::size_t start = pos;
    while (pos < t.size() && isDigit(t[pos]))
        ++pos;
    return t.substr(start, pos - start);
}

// Locale form (decimal comma): [sign] digits [, digits] [E|e [sign] digits], with at least a
// digit or the comma before any exponent. The exponent digits may be missing (1E reads as 1).
double readLocaleForm(std::string_view t, double def)
{
    NumberParts p;
    std::size_t pos = 0;
    if (pos < t.size() && (t[pos] == '+' || t[pos] == '-'))
        p.negative = t[pos++] == '-';
    p.intDigits = takeDigits(t, pos);
    bool comma = false;
    if (pos < t.size() && t[pos] == ',') {
        comma = true;
        ++pos;
        p.fracDigits = takeDigits(t, pos);
    }
    if (p.intDigits.empty() && p.fracDigits.empty() && !comma)
        return def;
    if (pos < t.size() && (t[pos] == 'E' || t[pos] == 'e')) {
        ++pos;
        if (pos < t.size() && (t[pos] == '+' || t[pos] == '-'))
            p.expNegative = t[pos++] == '-';
        p.expDigits = takeDigits(t, pos);
    }
    if (pos != t.size())
        return def;
    double value = 0;
    return partsToDouble(p, value) == Conversion::Value ? value : def;
}

// Fixed form (decimal point "."): [sign] digits [. digits] [E|e [sign] digits], where every
// digit run but the exponent's may be empty. Text that stops being a number after its first
// character gives the value of its longest valid beginning (12x gives 12, 1.5E gives 1.5,
// a lone sign gives 0); reading on as if the text were whole would invent digits.
double readFixedForm(std::string_view t, double def)
{
    if (t.empty())
        return def;
    const char c0 = t[0];
    const bool startsWithExp = c0 == 'E' || c0 == 'e';
    if (!(c0 == '+' || c0 == '-' || c0 == '.' || isDigit(c0) || startsWithExp))
        return def;

    NumberParts p;
    std::size_t pos = 0;
    if (t[pos] == '+' || t[pos] == '-')
        p.negative = t[pos++] == '-';
    p.intDigits = takeDigits(t, pos);
    if (pos < t.size() && t[pos] == '.') {
        ++pos;
        p.fracDigits = takeDigits(t, pos);
    }
    if (pos < t.size() && (t[pos] == 'E' || t[pos] == 'e')) {
        std::size_t expPos = pos + 1;
        bool expNegative = false;
        if (expPos < t.size() && (t[expPos] == '+' || t[expPos] == '-'))
            expNegative = t[expPos++] == '-';
        std::string_view expDigits = takeDigits(t, expPos);
        if (!expDigits.empty()) { // an exponent without digits is not part of the number
            p.expNegative = expNegative;
            p.expDigits = expDigits;
            pos = expPos;
        }
    }
    const bool whole = pos == t.size();
    if (!whole && startsWithExp)
        return def;
    double value = 0;
    if (partsToDouble(p, value) != Conversion::Value)
        return def;
    return value;
}

// The magnitude as 18 significant digits, correctly rounded from the binary value.
struct Expansion
{
    std::string digits; // exactly 18
    int exp10 = 0; // value = d.ddd... x 10^exp10
};

Expansion expand18(double magnitude)
{
    char buf[64];
    const auto [end, ec]
        = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 17);
    (void)ec; // 64 bytes always suffice for 18 digits and a 3-digit exponent
    const std::string_view s(buf, static_cast<std::size_t>(end - buf));
    Expansion e;
    e.digits.reserve(18);
    std::size_t pos = 0;
    for (; pos < s.size() && s[pos] != 'e'; ++pos)
        if (isDigit(s[pos]))
            e.digits += s[pos];
    int exp = 0;
    std::from_chars(s.data() + pos + 1 + (s[pos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    e.exp10 = exp;
    return e;
}

void appendGrouped(std::string &out, std::string_view intDigits)
{
    const char sep = thousandSeparator();
    for (std::size_t i = 0; i < intDigits.size(); ++i) {
        if (i > 0 && (intDigits.size() - i) % 3 == 0)
            out += sep;
        out += intDigits[i];
    }
}

} // namespace

std::string cleanNumberText(const std::string &text)
{
    const bool dropCommas = decimalSeparator() != ',';
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == kNoBreakSpace || (dropCommas && c == ','))
            continue;
        out += c;
    }
    return out;
}

double parseNumberOr(const std::string &text, double def)
{
    const std::string t = cleanNumberText(text);
    if (decimalSeparator() == ',')
        return readLocaleForm(t, def);
    return readFixedForm(t, def);
}

double parseNumber(const std::string &text)
{
    return parseNumberOr(text, 0);
}

std::string formatNumber(double value, int decimals, Grouping grouping)
{
    int d = std::max(decimals, 0);
    if (d > 18)
        d = 2;

    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";

    std::string out;
    if (value < 0)
        out += '-';
    Expansion e = expand18(std::fabs(value));
    if (value == 0)
        e.exp10 = 0;

    if (e.exp10 >= 18) {
        // More than 18 integer digits: scientific, trailing zeros dropped.
        std::string_view digits = e.digits;
        digits = digits.substr(0, digits.find_last_not_of('0') + 1);
        out += digits[0];
        if (digits.size() > 1) {
            out += decimalSeparator();
            out.append(digits.substr(1));
        }
        out += 'E';
        out += std::to_string(e.exp10);
        return out;
    }

    // Place the 18 digits on a fixed grid: intCount integer digits, then the decimals.
    // Small values get leading zeros so that the digit string starts at 10^0.
    std::string grid = e.digits;
    int intCount = e.exp10 + 1;
    if (intCount < 1) {
        grid.insert(0, static_cast<std::size_t>(1 - intCount), '0');
        intCount = 1;
    }
    const std::size_t keep = static_cast<std::size_t>(intCount + d);
    if (keep < grid.size()) {
        const bool roundUp = grid[keep] >= '5';
        grid.resize(keep);
        if (roundUp) {
            std::size_t i = keep;
            while (i > 0 && grid[i - 1] == '9')
                grid[--i] = '0';
            if (i == 0) {
                grid.insert(grid.begin(), '1');
                ++intCount;
            } else {
                ++grid[i - 1];
            }
        }
    } else {
        grid.append(keep - grid.size(), '0');
    }

    std::string_view intDigits
        = std::string_view(grid).substr(0, static_cast<std::size_t>(intCount));
    while (intDigits.size() > 1 && intDigits.front() == '0')
        intDigits.remove_prefix(1);
    if (grouping == Grouping::Thousands)
        appendGrouped(out, intDigits);
    else
        out.append(intDigits);
    if (d > 0) {
        out += decimalSeparator();
        out.append(grid, static_cast<std::size_t>(intCount), static_cast<std::size_t>(d));
    }
    return out;
}

int decimalsNeeded(double value)
{
    const double whole = std::trunc(value);
    if (!std::isfinite(value)
        || whole < static_cast<double>(std::numeric_limits<std::int32_t>::min())
        || whole > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        throw InvalidOperation();
    const auto i = static_cast<std::int32_t>(whole);
    const double f = std::fabs(value - i); // exact: the fraction's bits are the value's
    if (f == 0)
        return -1;

    // f in the general format with 15 significant digits.
    char buf[64];
    const auto [end, ec]
        = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific, 14);
    (void)ec;
    const std::string_view s(buf, static_cast<std::size_t>(end - buf));
    const std::size_t ePos = s.find('e');
    int exp = 0;
    std::from_chars(s.data() + ePos + 1 + (s[ePos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    if (exp >= 0)
        return -1; // rounded up to 1
    if (exp < -4)
        return -exp; // scientific: the exponent's magnitude
    std::string digits;
    for (char c : s.substr(0, ePos))
        if (isDigit(c))
            digits += c;
    digits.erase(digits.find_last_not_of('0') + 1);
    return (-exp - 1) + static_cast<int>(digits.size());
}

} // namespace porvik
